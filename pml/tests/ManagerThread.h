#pragma once
// A thread that stands where the host program's thread stands for the PML
// manager: it owns the manager window and runs its message loop.

#include <cstdint>
#include <thread>

namespace qvr::pml::testing {

// The host program's thread: PMLActualInit, then a message loop until
// stop(), then PMLActualDeInit.
class ManagerThread {
public:
    ManagerThread() = default;
    ~ManagerThread() { stop(); }
    ManagerThread(const ManagerThread&) = delete;
    ManagerThread& operator=(const ManagerThread&) = delete;

    int32_t start();
    void stop();
    uint32_t thread_id() const { return m_tid; }

private:
    std::thread m_thread;
    uint32_t m_tid = 0;
};

} // namespace qvr::pml::testing
