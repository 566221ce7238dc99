// What the simulated printer cannot show, against the channel manager's
// scripted printer in the test's own process: the bytes of the forward job as
// the printer takes them, and a link that fails under a write. (A socket
// whose packets leave no payload, which would give no packet size, is refused
// by the channel manager at the open already.)

#include "cable_test/CableLink.h"
#include "cable_test/CableTests.h"
#include "mlc/tests/MlcFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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

// What the printer receives on socket 2: the job's head, 64 blocks of one
// packet each (the raster escape, its ten first data bytes, zeros), the end.
TEST_F(CableScriptedTest, TheForwardTestSendsItsJobAsWritten) {
    printer.echo = false;
    ASSERT_EQ(int(ForwardTest(linked_cable_link(), 0, 0)), kPassed);
    const std::string head = "\x1b%-12345X@PJL ENTER LANGUAGE = RAVL\n\x1b" "E";
    const std::string end = "\x1b" "E\x1b%-12345X";
    mlc::testing::Bytes block(4096, 0);
    const std::string escape = "\x1b*o4088W";
    std::copy(escape.begin(), escape.end(), block.begin());
    const uint8_t first[] = {0x09, 0x00, 0x00, 0x00, 0x0F, 0xF6, 0x00, 0xCA, 0xBB, 0xFF};
    std::copy(std::begin(first), std::end(first), block.begin() + 8);
    mlc::testing::Bytes job(head.begin(), head.end());
    for (int i = 0; i < kForwardBlocks; ++i)
        job.insert(job.end(), block.begin(), block.end());
    job.insert(job.end(), end.begin(), end.end());
    EXPECT_EQ(printer.data(2), job);
}

} // namespace
} // namespace qvr::cable
