// The MLC side under the IEEE 1284 lines: the link start and a transaction
// through ECP forward and reverse, as a host's driver moves them, and a
// condition change that the printer announces with nPeriphRequest.

#include "SimFixture.h"

#include "sim/MlcPacket.h"
#include "sim/PrinterControl.h"

#include <gtest/gtest.h>

namespace qvr::sim::testing {
namespace {

class PrinterMlcTest : public SimTest {
protected:
    void SetUp() override {
        // Programmed reverse reads need the bidirectional data lines without an ECR.
        make({}, ChipKind::Ps2);
        ASSERT_EQ(host->negotiate(0x10), 0) << log().dump();
        ASSERT_EQ(host->ecp_setup(), 0) << log().dump();
    }
    void write(const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes)
            ASSERT_EQ(host->ecp_write(b), 0) << log().dump();
    }
    // nPeriphRequest (nFault) low: the printer has reverse data.
    bool periph_request() { return (host->status() & 0x08) == 0; }
    std::vector<uint8_t> read_reverse(size_t n) {
        std::vector<uint8_t> out;
        EXPECT_EQ(host->ecp_to_reverse(), 0) << log().dump();
        for (size_t i = 0; i < n; ++i) {
            uint8_t b = 0;
            if (host->ecp_read(b) != 0)
                break;
            out.push_back(b);
        }
        EXPECT_EQ(host->ecp_to_forward(), 0) << log().dump();
        return out;
    }
};

TEST_F(PrinterMlcTest, LinkStartAndInitThroughEcpForwardAndReverse) {
    ASSERT_EQ(host->ecp_write(0x80 | 0x00, true), 0);
    write({0x00});
    ASSERT_EQ(host->ecp_write(0x80 | 0x4D, true), 0);
    // The byte layer's echo of the 0x00 is dropped once MLC runs.
    write(mlc::transaction({0x00, 0x03}));
    EXPECT_TRUE(periph_request());
    EXPECT_EQ(read_reverse(9), (std::vector<uint8_t>{0, 0, 0, 9, 0, 0, 0x80, 0, 3}));
    EXPECT_FALSE(periph_request());
    EXPECT_TRUE(bus->stack(0)->mlc.link_up());
    EXPECT_EQ(log().received(0x4D), 8u);
}

TEST_F(PrinterMlcTest, RepliesAreReadInNibbleModeToo) {
    ASSERT_EQ(host->ecp_write(0x80 | 0x00, true), 0);
    write({0x00});
    ASSERT_EQ(host->ecp_write(0x80 | 0x4D, true), 0);
    write(mlc::transaction({0x00, 0x03}));
    ASSERT_EQ(host->terminate(), 0) << log().dump();
    ASSERT_EQ(host->negotiate(0x00), 0) << log().dump();
    std::vector<uint8_t> got;
    ASSERT_EQ(host->nibble_read(got, 64), 0) << log().dump();
    EXPECT_EQ(got, (std::vector<uint8_t>{0, 0, 0, 9, 0, 0, 0x80, 0, 3}));
    EXPECT_EQ(host->terminate(), 0);
}

TEST_F(PrinterMlcTest, AConditionChangeRaisesPeriphRequestWithTheTrap) {
    ASSERT_EQ(host->ecp_write(0x80 | 0x00, true), 0);
    write({0x00});
    ASSERT_EQ(host->ecp_write(0x80 | 0x4D, true), 0);
    write(mlc::transaction({0x00, 0x03}));
    write(mlc::transaction({0x01, 0x80, 1, 0x00, 0x01}));
    EXPECT_EQ(read_reverse(9 + 10).size(), 19u);
    // Enable the trap on the condition bits, read the reply.
    const std::vector<uint8_t> enable{0x05, 0x00, 0x05, 1, 4, 1, 2, 1};
    write(mlc::packet(0x80, 1, 1, enable));
    EXPECT_EQ(read_reverse(6 + 11).size(), 17u);
    EXPECT_FALSE(periph_request());
    {
        auto guard = bus->lock();
        auto command = parse_printer_command({"door", "open"});
        ASSERT_TRUE(command.ok());
        (*command)(*bus->stack(0));
    }
    EXPECT_TRUE(periph_request());
    EXPECT_EQ(read_reverse(6 + 11),
              mlc::packet(0x80, 1, 1, std::vector<uint8_t>{0x07, 0x00, 0x05, 1, 4, 1, 2, 1, 0x20, 0x01, 0x01}));
}

} // namespace
} // namespace qvr::sim::testing
