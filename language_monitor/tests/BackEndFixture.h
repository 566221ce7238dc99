#pragma once
// The fixture of the back-end channel's tests: a fresh machine whose time runs
// 20 times faster (so the 500 ms steps and the 30 s wait for the Init answer
// pass quickly), and a watchdog so a hang fails the test.

#include "platform/testing/TestMachine.h"
#include "platform/user/tests/Watchdog.h"
#include "qvrbackend.h"

#include <cstddef>

namespace qvr::monitor::testing {

inline constexpr double kTimeScale = 20;

// The records waiting in the channel's queue.
inline size_t queued(const BackEndInfo* channel) {
    size_t count = 0;
    for (uint32_t node = channel->queue_head; node != 0; ++count)
        node = reinterpret_cast<const BackEndQueueNode*>(static_cast<uintptr_t>(node))->next;
    return count;
}

class BackEndTest : public qvr::testing::MachineTest {
protected:
    BackEndTest() { machine().set_time_scale(kTimeScale); }

private:
    user::testing::Watchdog m_watchdog{std::chrono::seconds(60)};
};

} // namespace qvr::monitor::testing
