// The records' bytes as the receiver gets them, the raster-row conversion and
// the paper table.

#include "language_monitor/backend/BackEndRecords.h"
#include "language_monitor/tests/BackEndFixture.h"
#include "language_monitor/tests/LocalReceiver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace qvr::monitor::testing {
namespace {

using namespace backend;
using Bytes = std::vector<uint8_t>;

// A record's bytes with both ticks blanked (they are checked apart).
Bytes without_ticks(Bytes bytes) {
    // The tick of queuing lies in bytes 4 to 7 and the tick of delivery in bytes 8 to 11. The
    // record must have at least 12 bytes, which is why callers compare the size first.
    std::fill(bytes.begin() + 4, bytes.begin() + 12, 0);
    return bytes;
}

// Builds the expected 12-byte header: the kind, a zero byte, the payload length with its low byte
// first, and both ticks as zeros to match without_ticks. A payload of 20 gives the length bytes
// 0x14, 0x00.
Bytes header(uint8_t kind, uint16_t payload) {
    return {kind, 0, static_cast<uint8_t>(payload), static_cast<uint8_t>(payload >> 8), 0, 0, 0, 0, 0, 0, 0, 0};
}

// The left side is taken by value and grown, so a chain such as header(...) + u32(...) + u32(...)
// leaves its operands unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Low byte first: 620 is 0x026C and becomes 6C 02 00 00.
Bytes u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

class RecordsTest : public BackEndTest {
protected:
    void SetUp() override {
        sender = InitSendBackEnd(0);
        ASSERT_NE(sender, nullptr);
        ASSERT_TRUE(receiver.start(0));
        ASSERT_TRUE(IsReceiverRegistered(sender));
        SenderPostInit(sender);
        // The Init is dealt with before any test sends, so that a first record does not run into
        // the long wait for its answer.
        ASSERT_TRUE(receiver.pump_until([&] { return !receiver.posted_kinds.empty(); }));
    }
    void TearDown() override {
        receiver.end();
        EndSendBackEnd(sender);
    }
    // The bytes of the one record that the send produced.
    Bytes sent(const std::function<int()>& send) {
        // The count is taken before sending, so records left from earlier calls can't pass for the
        // new one.
        const size_t before = receiver.records.size();
        EXPECT_EQ(send(), 0);
        EXPECT_TRUE(receiver.pump_until([&] { return receiver.records.size() > before; }));
        // The EXPECT above does not stop the function. Returning no bytes makes the caller's size
        // check fail, where back() would hand out an older record or read an empty vector.
        if (receiver.records.size() <= before)
            return {};
        return receiver.records.back();
    }

    BackEndInfo* sender = nullptr;
    LocalReceiver receiver;
};

TEST_F(RecordsTest, EveryKindArrivesByteForByteWithBothTicksSet) {
    struct Case {
        const char* name;
        std::function<int(BackEndInfo*)> send;
        Bytes expected;
    };
    // The expected payload length and the bytes that follow can differ: job end declares 1 byte
    // but is followed by 4, the status and three zeros. Progress carries a second word that is 0,
    // and switching generating off sends zeros for the paper size.
    const std::vector<Case> cases = {
        {"page start", [](BackEndInfo* c) { return SendPageStart(c, 2, 26, 1, 2); },
         header(0x7F, 20) + u32(2) + u32(1) + u32(3507) + u32(620) + u32(2)},
        {"page end", [](BackEndInfo* c) { return SendPageEnd(c, 5); }, header(0x80, 4) + u32(5)},
        {"progress", [](BackEndInfo* c) { return SendProgress(c, 120); }, header(0x81, 8) + u32(120) + u32(0)},
        {"job end", [](BackEndInfo* c) { return SendJobEnd(c, 3); }, header(0x83, 1) + Bytes{3, 0, 0, 0}},
        {"generating on", [](BackEndInfo* c) { return SendGenerating(c, true, 2); },
         header(0x84, 12) + u32(1) + u32(3300) + u32(637)},
        {"generating off", [](BackEndInfo* c) { return SendGenerating(c, false, 0); },
         header(0x84, 12) + u32(0) + u32(0) + u32(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes got = sent([&] { return c.send(sender); });
        ASSERT_EQ(got.size(), c.expected.size());
        EXPECT_EQ(without_ticks(got), c.expected);
        uint32_t queued = 0, delivered = 0;
        std::memcpy(&queued, got.data() + 4, 4);
        std::memcpy(&delivered, got.data() + 8, 4);
        // The ticks were blanked for the comparison above, so that they were set at all is checked
        // here.
        EXPECT_NE(queued, 0u);
        EXPECT_NE(delivered, 0u);
        EXPECT_GE(delivered - queued, 0u);
    }
}

TEST_F(RecordsTest, RasterRowIsTheWholeRecordWithItsHeaderFields) {
    // One row of 2550 pixels at 3 bytes each, 7650 bytes; just the first pixel is not black.
    std::vector<uint8_t> source(2550 * 3);
    source[0] = 10, source[1] = 20, source[2] = 30;
    const Bytes got = sent([&] { return SendRasterRow(sender, 803, 40, source, 2550, 0); });
    ASSERT_EQ(got.size(), 7680u);
    // The length bytes F4 1D are 0x1DF4, or 7668: the whole 7680-byte record less its 12-byte
    // header. The record is sent at full size even though the row fills only part of the pixels.
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), (Bytes{0x82, 0, 0xF4, 0x1D}));
    // The fields are pixel count, row, start, bits per pixel and divisor. 2550 pixels hold 159
    // whole groups of 16 with four taken from each, which gives 636; the start is 803 / 4 = 200.
    // The one-byte divisor puts the pixels at offset 29.
    EXPECT_EQ(Bytes(got.begin() + 12, got.begin() + 29), u32(636) + u32(40) + u32(200) + u32(24) + Bytes{1});
    EXPECT_EQ(Bytes(got.begin() + 29, got.begin() + 32), (Bytes{30, 20, 10}));
}

TEST_F(RecordsTest, RasterFormatAboveTwoSendsNothing) {
    std::vector<uint8_t> source(64 * 3);
    EXPECT_EQ(SendRasterRow(sender, 0, 0, source, 64, 3), 0);
    // The page end serves as a marker: records arrive in order, so a raster record, had one been
    // sent, would be at the front instead.
    EXPECT_EQ(SendPageEnd(sender, 1), 0);
    ASSERT_TRUE(receiver.pump_until([&] { return !receiver.records.empty(); }));
    EXPECT_EQ(receiver.records.front()[0], RecordKindPageEnd);
}

TEST(RasterRowTest, PixelCountsStartAndDivisorPerFormat) {
    struct Case {
        uint32_t format;
        int32_t x;
        uint32_t pixels;
        int32_t start;
        uint8_t divisor;
    };
    std::vector<uint8_t> source(2550 * 3, 0x55);
    // Format 1 gives 2550 / 4 = 637 pixels, and its start of -6 / 4 is -1 because the division
    // rounds toward zero. Format 2 halves: 2550 / 2 = 1275, cut to whole groups of four is 1272,
    // and 803 / 2 = 401.
    for (const Case c : {Case{0, 803, 636, 200, 1}, Case{1, -6, 637, -1, 1}, Case{2, 803, 1272, 401, 2}}) {
        SCOPED_TRACE(c.format);
        BackEndRasterRowRecord record;
        ASSERT_TRUE(BuildRasterRow(record, c.x, 7, source, 2550, c.format));
        EXPECT_EQ(record.pixel_count, c.pixels);
        EXPECT_EQ(record.start, c.start);
        EXPECT_EQ(record.divisor, c.divisor);
        EXPECT_EQ(record.bits_per_pixel, 24u);
        EXPECT_EQ(record.row, 7u);
    }
    BackEndRasterRowRecord record;
    EXPECT_FALSE(BuildRasterRow(record, 0, 0, source, 2550, 3));
}

TEST(RasterRowTest, Format0TakesEveryFourthPixelReversed) {
    std::vector<uint8_t> source(32 * 3);
    // Each byte holds its own index, so a byte in the result tells where in the source it came
    // from.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i);
    BackEndRasterRowRecord record;
    ASSERT_TRUE(BuildRasterRow(record, 0, 0, source, 32, 0));
    // 32 pixels are two groups of 16, with four pixels taken from each.
    ASSERT_EQ(record.pixel_count, 8u);
    // Pixel 4 of the source (bytes 12, 13, 14) is the second pixel; pixel 16
    // (bytes 48 to 50) the fifth.
    EXPECT_EQ(Bytes(record.pixels + 3, record.pixels + 6), (Bytes{14, 13, 12}));
    EXPECT_EQ(Bytes(record.pixels + 12, record.pixels + 15), (Bytes{50, 49, 48}));
}

TEST(RasterRowTest, Format1GivesTwoPixelsAByteFromBits7And3) {
    // Two pixels come from each byte, bit 7 first, and a set bit is black. 0x80 gives black,
    // white; 0x08 white, black; 0xFF two black. 0x77 has bits 7 and 3 clear and gives two white,
    // whatever its other bits are.
    const std::vector<uint8_t> source{0x80, 0x08, 0xFF, 0x77};
    BackEndRasterRowRecord record;
    ASSERT_TRUE(BuildRasterRow(record, 0, 0, source, 32, 1));
    ASSERT_EQ(record.pixel_count, 8u);
    const Bytes black{0, 0, 0}, white{255, 255, 255};
    const std::vector<Bytes> expected{black, white, white, black, black, black, white, white};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(Bytes(record.pixels + 3 * i, record.pixels + 3 * i + 3), expected[i]) << "pixel " << i;
}

TEST(RasterRowTest, Format2TakesEveryPixelReversedInGroupsOfFour) {
    std::vector<uint8_t> source(6 * 3);
    source[15] = 1, source[16] = 2, source[17] = 3;
    BackEndRasterRowRecord record;
    ASSERT_TRUE(BuildRasterRow(record, 0, 0, source, 12, 2)); // 6 pixels: one group of four
    EXPECT_EQ(record.pixel_count, 4u);
    // The width now asks for 8 pixels, but the source has 6, so here the source sets the limit and
    // the second group is left out.
    ASSERT_TRUE(BuildRasterRow(record, 0, 0, source, 16, 2));
    EXPECT_EQ(record.pixel_count, 4u) << "a source of six pixels holds one whole group";
}

TEST(RasterRowTest, ShortOrHugeRowsStayInsideSourceAndRecord) {
    // A width far beyond the source reads only the source, one beyond the
    // preview's room writes only the room.
    const std::vector<uint8_t> small(16 * 3, 1);
    BackEndRasterRowRecord record;
    ASSERT_TRUE(BuildRasterRow(record, 0, 0, small, 100000, 0));
    EXPECT_EQ(record.pixel_count, 4u);
    ASSERT_TRUE(BuildRasterRow(record, 0, 0, small, 100000, 1));
    // 48 source bytes give two pixels each, 96 in all.
    EXPECT_EQ(record.pixel_count, 96u);
    // 60,000 bytes of source are more than the preview can hold, so now the record's room is the
    // limit and not the source.
    const std::vector<uint8_t> big(20000 * 3, 1);
    for (uint32_t format : {0u, 1u, 2u}) {
        ASSERT_TRUE(BuildRasterRow(record, 0, 0, big, 100000, format));
        EXPECT_LE(record.pixel_count * 3, static_cast<uint32_t>(BackEndMaxPreviewBytes)) << format;
    }
}

TEST(PaperTableTest, CodesGiveWidthAndLength) {
    struct Case {
        uint32_t code, width, length;
    };
    // Widths are in quarter pixels and lengths in full rows: for code 26 a width of 620 stands for
    // about 2480 pixels at 300 dpi, beside 3507 rows.
    for (const Case c : {Case{2, 637, 3300}, Case{15, 412, 2550}, Case{25, 437, 2480}, Case{26, 620, 3507},
                         Case{71, 295, 1748}, Case{76, 300, 1950}, Case{77, 295, 1950}}) {
        PaperSize size;
        ASSERT_TRUE(LookupPaperSize(c.code, size)) << c.code;
        EXPECT_EQ(size.width, c.width) << c.code;
        EXPECT_EQ(size.length, c.length) << c.code;
    }
    // The size starts as 1 by 1 so that the zero below proves that a failed lookup clears it.
    PaperSize size{1, 1};
    EXPECT_FALSE(LookupPaperSize(0, size));
    EXPECT_EQ(size.width, 0u);
    EXPECT_FALSE(LookupPaperSize(3, size));
}

} // namespace
} // namespace qvr::monitor::testing
