/*
 * Checks nibble-mode reverse transfer, first with bytes queued on the printer's byte link and then
 * with the device ID. The link tests watch control and status to tell data available from reverse
 * idle. The device ID tests go through read_id, which plays a driver's whole exchange, and vary
 * the length field, the buffer size and a pause in the middle.
 */
#include "SimFixture.h"

#include <gtest/gtest.h>

namespace qvr::sim::testing {
namespace {

class PrinterNibbleTest : public SimTest {
protected:
    // The device-ID read a driver makes: negotiate 0x04, read the length,
    // then as much of the text as the length says and the buffer holds,
    // waiting up to 10 s whenever the printer has no data; then terminate.
    struct IdRead {
        int result = 0; // 0, 0x200 (stopped or termination failed), 0x400 (negotiation failed)
        std::vector<uint8_t> bytes;
    };
    // Reads the two length bytes first, then cuts the remaining room to what they announce. A
    // length of 60 over 36 bytes of text leaves room at 58; after 36 bytes the printer has no
    // more, the wait runs out and the result is 0x200 with 38 bytes kept.
    IdRead read_id(size_t buffer) {
        IdRead r;
        uint8_t status = 0;
        if (host->negotiate(0x04, {}, &status) != 0) {
            // The result stays 0x400 whatever the termination returns.
            r.result = 0x400;
            (void)host->terminate();
            return r;
        }
        // Bytes still to be read: at first the whole buffer, later no more than the announced
        // text.
        size_t room = buffer;
        while (room > 0) {
            // A high nDataAvail (0x08) means that the printer has nothing to send yet.
            if (host->status() & 0x08) {
                if (host->wait(0x08, 0x00, 10'000) != Wait::Met) {
                    // Leaving the loop, not the function, so that the link is still terminated
                    // after a time-out.
                    r.result = 0x200;
                    break;
                }
            }
            size_t chunk = room;
            // Stops at the length field even if it arrives one byte at a time; after one byte the
            // next chunk is 1.
            if (r.bytes.size() < 2)
                chunk = std::min(room, 2 - r.bytes.size());
            else if (r.bytes.size() == 2) {
                // The length is sent high byte first and counts its own two bytes, so 0x00 0x26 is
                // 38 and leaves 36 of text. Values below 2 would wrap round in the unsigned
                // subtraction and are taken as no text.
                size_t length = size_t(r.bytes[0] << 8 | r.bytes[1]);
                size_t text = length >= 2 ? length - 2 : 0;
                if (text <= room)
                    room = text;
                chunk = room;
                if (chunk == 0)
                    break;
            }
            size_t before = r.bytes.size();
            if (host->nibble_read(r.bytes, chunk) != 0) {
                r.result = 0x200;
                return r;
            }
            // A read may bring fewer bytes than asked for when the printer runs dry, so only what
            // was really appended is taken off.
            room -= r.bytes.size() - before;
        }
        if (host->terminate() != 0)
            r.result = 0x200;
        return r;
    }
};

TEST_F(PrinterNibbleTest, ReverseBytesArriveLowNibbleFirstAndReverseIdleFollows) {
    make();
    // 0xA5, 0x5A and 0x81 change when their nibbles are swapped, so a wrong nibble order would
    // show; 0x00 and 0xFF cover the extremes.
    link().queue_reverse({0x00, 0xFF, 0xA5, 0x5A, 0x81});
    ASSERT_EQ(host->negotiate(0x00), 0);
    EXPECT_EQ(host->control(), 0x04) << "data available: HostBusy stays high";
    std::vector<uint8_t> got;
    EXPECT_EQ(host->nibble_read(got, 100), 0);
    EXPECT_EQ(got, (std::vector<uint8_t>{0x00, 0xFF, 0xA5, 0x5A, 0x81}));
    EXPECT_EQ(host->control(), 0x06);
    EXPECT_EQ(host->status() & 0x38, 0x28);
    got.clear();
    // Reading from reverse idle succeeds with no bytes; an empty result is not an error.
    EXPECT_EQ(host->nibble_read(got, 100), 0);
    EXPECT_TRUE(got.empty());
}

TEST_F(PrinterNibbleTest, CountRunningOutKeepsHostBusyHighAndTheNextReadGoesOn) {
    make();
    link().queue_reverse({1, 2, 3, 4});
    ASSERT_EQ(host->negotiate(0x00), 0);
    std::vector<uint8_t> got;
    EXPECT_EQ(host->nibble_read(got, 2), 0);
    EXPECT_EQ(host->control(), 0x04);
    // nDataAvail is still low because two bytes remain; the second read appends them to the same
    // vector.
    EXPECT_EQ(host->status() & 0x08, 0x00);
    EXPECT_EQ(host->nibble_read(got, 10), 0);
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(PrinterNibbleTest, DataArrivingInReverseIdleIsAnnouncedAndRead) {
    make();
    ASSERT_EQ(host->negotiate(0x00), 0);
    ASSERT_EQ(host->control(), 0x06);
    link().queue_reverse({0x42});
    EXPECT_EQ(host->status() & 0x08, 0x00);
    std::vector<uint8_t> got;
    EXPECT_EQ(host->nibble_read(got, 10), 0);
    EXPECT_EQ(got, std::vector<uint8_t>{0x42});
}

TEST_F(PrinterNibbleTest, DeviceIdLengthVariants) {
    const std::string text = "MFG:VH;MDL:Lumora Photo;CMD:PJL,MLC;"; // 36 bytes
    struct Case {
        std::optional<uint16_t> length;
        size_t buffer;
        int result;
        size_t count;
    } cases[] = {
        {std::nullopt, 1024, 0, 38},  // length 38 counts its two bytes
        {std::nullopt, 10, 0, 10},    // buffer smaller than the ID: its first bytes
        {12, 1024, 0, 12},            // length too short: the text is cut
        {1, 1024, 0, 2},              // length below 2: nothing after it
        {60, 1024, 0x200, 38},        // longer than the text: the printer runs dry
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length.value_or(0) * 10000 + c.buffer);
        PrinterConfig p;
        p.device_id = text;
        p.device_id_length = c.length;
        make(p);
        bus->clock().set_access_cost_ns(20'000); // 10 s of polling in 500,000 accesses
        IdRead r = read_id(c.buffer);
        EXPECT_EQ(r.result, c.result);
        // The checks below index the bytes, so a wrong count has to end the test here.
        ASSERT_EQ(r.bytes.size(), c.count);
        uint16_t length = c.length.value_or(uint16_t(text.size() + 2));
        EXPECT_EQ(r.bytes[0], length >> 8);
        if (c.count > 2) {
            EXPECT_EQ(std::string(r.bytes.begin() + 2, r.bytes.end()), text.substr(0, c.count - 2));
        }
        auto sent = log().of_kind(EventKind::DeviceIdSent);
        ASSERT_EQ(sent.size(), 1u);
        // The logged count includes the length field and covers only what was really sent: 10 for
        // the 10-byte buffer.
        EXPECT_EQ(size_t(sent[0].value), c.count);
    }
}

TEST_F(PrinterNibbleTest, DeviceIdPauseIsWaitedOutUnlessItOutlastsTenSeconds) {
    // The two pauses lie on either side of the 10 s that read_id waits for data.
    for (uint32_t pause_ms : {9'000u, 11'000u}) {
        SCOPED_TRACE(pause_ms);
        PrinterConfig p;
        p.device_id_pause_after = 20;
        p.device_id_pause_ms = pause_ms;
        make(p);
        bus->clock().set_access_cost_ns(20'000);
        IdRead r = read_id(1024);
        auto whole = p.device_id_bytes();
        if (pause_ms < 10'000) {
            EXPECT_EQ(r.result, 0);
            EXPECT_EQ(r.bytes, whole);
        } else {
            EXPECT_EQ(r.result, 0x200);
            EXPECT_EQ(r.bytes, std::vector<uint8_t>(whole.begin(), whole.begin() + 20));
        }
        auto f = log().of_kind(EventKind::FaultInjected);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_NE(f[0].detail.find("after 20 bytes"), std::string::npos);
    }
}

} // namespace
} // namespace qvr::sim::testing
