#pragma once
// A test machine with the channel manager attached in the test's process,
// talking to a ScriptedPrinter; the test's thread stands in for the host (its
// window is registered with MLCSetup), so it sees every poll-control message.

#include "mlc/Manager.h"
#include "mlc/tests/ScriptedPrinter.h"
#include "platform/testing/TestMachine.h"
#include "platform/user/User.h"
#include "qvrchan.h"

#include <gtest/gtest.h>
#include <vector>

namespace qvr::mlc::testing {

class MlcTest : public qvr::testing::MachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    Manager& manager() { return *Manager::instance(); }
    // Shorter reply time-outs, for tests of the time-outs.
    void use_short_timeouts();
    // Opens a channel with no window or callback: the handle, or the error
    // as a failed assertion.
    MlcChannelHandle open(uint8_t socket, uint8_t type, uint16_t size, int32_t* result = nullptr);
    // Polls as a client until the printer has nothing more for the host.
    void poll_until_quiet(int limit = 200);
    // The messages posted to the host window since the last call.
    std::vector<MSG> host_messages();
    // The messages posted to a window of the test's thread.
    static std::vector<MSG> messages_of(HWND hwnd);

    ScriptedPrinter printer;
    HWND host = 0;
};

} // namespace qvr::mlc::testing
