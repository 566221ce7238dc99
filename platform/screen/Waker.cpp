#include "platform/screen/Waker.h"

#include "platform/user/SharedTables.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace qvr::screen {

QtSleeper::QtSleeper(QAbstractEventDispatcher* dispatcher) : m_dispatcher(dispatcher), m_thread([this] { run(); }) {}

QtSleeper::~QtSleeper() {
    std::atomic<uint32_t>* word;
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
        word = m_word;
    }
    m_request_changed.notify_all();
    if (word)
        user::wake_all(*word);
    m_thread.join();
}

void QtSleeper::run() {
    uint64_t served = 0;
    for (;;) {
        std::atomic<uint32_t>* word;
        uint32_t expected;
        uint64_t request;
        {
            std::unique_lock lock(m_lock);
            m_request_changed.wait(lock, [&] { return m_stop || (m_armed && m_request != served); });
            if (m_stop)
                return;
            word = m_word;
            expected = m_expected;
            request = m_request;
        }
        // Blocks until the word changes or someone wakes it: a message for
        // the queue, or the pump itself when Qt woke it first.
        user::wait_on(*word, expected, std::nullopt);
        std::lock_guard guard(m_lock);
        served = request;
        if (m_armed && m_request == request) {
            m_armed = false;
            m_dispatcher->wakeUp();
        }
    }
}

void QtSleeper::sleep(std::atomic<uint32_t>& word, uint32_t expected,
                      std::optional<std::chrono::nanoseconds> timeout) {
    {
        std::lock_guard guard(m_lock);
        m_word = &word;
        m_expected = expected;
        ++m_request;
        m_armed = true;
    }
    m_request_changed.notify_one();
    QTimer timer;
    if (timeout) {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*timeout).count();
        timer.start(static_cast<int>(std::min<int64_t>(ms, 0x7FFFFFFF)));
    }
    // Waits for Qt's events (input, the timer, the waker's wake-up) and
    // handles them.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    bool waker_waiting;
    {
        std::lock_guard guard(m_lock);
        waker_waiting = m_armed;
        m_armed = false;
    }
    // Qt woke first: free the waker from the word it still waits on.
    if (waker_waiting)
        user::wake_all(word);
}

} // namespace qvr::screen
