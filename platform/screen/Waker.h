#pragma once
// The thread sleeper of a screen: the pump sleeps in Qt's event loop, and a
// waker thread that waits on the queue's futex word wakes that loop when the
// word changes. Nothing polls: both threads block until something happens.

#include "platform/user/ThreadSleeper.h"

#include <condition_variable>
#include <mutex>
#include <thread>

class QAbstractEventDispatcher;

namespace qvr::screen {

class QtSleeper final : public user::ThreadSleeper {
public:
    explicit QtSleeper(QAbstractEventDispatcher* dispatcher);
    ~QtSleeper() override;
    QtSleeper(const QtSleeper&) = delete;
    QtSleeper& operator=(const QtSleeper&) = delete;

    void sleep(std::atomic<uint32_t>& word, uint32_t expected,
               std::optional<std::chrono::nanoseconds> timeout) override;

private:
    void run();

    QAbstractEventDispatcher* m_dispatcher;
    std::mutex m_lock;
    std::condition_variable m_request_changed;
    std::atomic<uint32_t>* m_word = nullptr;
    uint32_t m_expected = 0;
    uint64_t m_request = 0;  // grows with each sleep
    bool m_armed = false;    // the current sleep still wants a wake-up
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace qvr::screen
