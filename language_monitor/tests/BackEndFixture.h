#pragma once
// The fixture of the back-end channel's tests: a fresh machine whose time runs
// 20 times faster (so the 500 ms steps and the 30 s wait for the Init answer
// pass quickly), and a watchdog so a hang fails the test.

#include "platform/testing/TestMachine.h"
#include "platform/user/tests/Watchdog.h"

namespace qvr::monitor::testing {

inline constexpr double kTimeScale = 20;

class BackEndTest : public qvr::testing::MachineTest {
protected:
    BackEndTest() { machine().set_time_scale(kTimeScale); }

private:
    user::testing::Watchdog m_watchdog{std::chrono::seconds(60)};
};

} // namespace qvr::monitor::testing
