// The loopback's results that the simulated printer cannot show, against the
// channel manager's scripted printer in the test's own process: a link that
// fails under a write. (A socket whose packets leave no payload,
// which would give no packet size, is refused by the channel manager at the
// open already.)

#include "cable_test/CableLink.h"
#include "cable_test/CableTests.h"
#include "mlc/tests/MlcFixture.h"

#include <gtest/gtest.h>

namespace qvr::cable {
namespace {

class CableScriptedTest : public mlc::testing::MlcTest {
protected:
    int loopback() {
        auto shared = make_loopback_shared(0);
        EXPECT_TRUE(shared);
        return int(LoopbackWorker(linked_cable_link(), *shared));
    }
};

TEST_F(CableScriptedTest, TheEchoThroughTheScriptedPrinterPasses) { EXPECT_EQ(loopback(), kPassed); }

TEST_F(CableScriptedTest, ASocketWithoutRoomForAPayloadOpensNoChannel) {
    printer.to_printer_packet = 6; // the header alone
    EXPECT_EQ(loopback(), kNoChannel);
}

TEST_F(CableScriptedTest, ALinkThatFailsUnderTheExchangeGivesAWriteFailure) {
    use_short_timeouts();
    // The first data packet to the echo socket does not go out.
    printer.wire = [](const uint8_t* data, int32_t length) { return !(length > 0 && data[0] >= 0x80); };
    EXPECT_EQ(loopback(), kWriteFailed);
}

} // namespace
} // namespace qvr::cable
