#pragma once
// Ends the test process with a failure when a test runs longer than it may:
// a thread stuck in a send or a wait must fail the test, not hang it.

#include "platform/testing/TestMachine.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace qvr::user::testing {

class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(60))
        : m_thread([this, limit] {
              std::unique_lock lock(m_lock);
              if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
                  std::fprintf(stderr, "watchdog: the test hung for %lld s\n", static_cast<long long>(limit.count()));
                  std::_Exit(1);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard guard(m_lock);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

// The fixture of the window and message tests: a fresh machine and a
// watchdog.
class UserTest : public qvr::testing::MachineTest {
private:
    Watchdog m_watchdog;
};

} // namespace qvr::user::testing
