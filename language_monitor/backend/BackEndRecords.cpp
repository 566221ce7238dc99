// Back-end records: building each kind and the paper table.

#include "language_monitor/backend/BackEndRecords.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qvr::monitor::backend {
namespace {

struct PaperEntry {
    uint32_t code;
    PaperSize size;
};

// Codes are matched exactly, so a size not listed here is reported as zero by zero.
constexpr std::array<PaperEntry, 7> kPaperTable{{
    {2, {637, 3300}},
    {15, {412, 2550}},
    {25, {437, 2480}},
    {26, {620, 3507}},
    {71, {295, 1748}},
    {76, {300, 1950}},
    {77, {295, 1950}},
}};

constexpr uint32_t kBytesPerPixel = 3;
// Rounded down, so that a row cut to this count never ends in a partial pixel.
constexpr uint32_t kMaxPreviewPixels = BackEndMaxPreviewBytes / kBytesPerPixel;

// Zeroes the whole record first, padding included, because send copies it byte for byte into the
// shared queue. The payload length counts what follows the common header.
template <typename R> R make(uint8_t kind) {
    R record;
    std::memset(&record, 0, sizeof record);
    record.header.kind = kind;
    record.header.payload_length = static_cast<uint16_t>(sizeof(R) - sizeof(BackEndRecord));
    return record;
}

// The result is the receiver's cancel flag, not success: 1 means it has cancelled, and 0 also
// comes back when the record was not queued. The call can block for up to 60 waits of 500 ms while
// the receiver is not ready.
template <typename R> int send(BackEndInfo* channel, const R& record) {
    return AddDataBlock(channel, &record, sizeof record) ? 1 : 0;
}

// Swaps the first and third bytes. The two pointers must not overlap, since out[0] is written
// before pixel[0] is read.
void put_reversed(uint8_t* out, const uint8_t* pixel) {
    out[0] = pixel[2];
    out[1] = pixel[1];
    out[2] = pixel[0];
}

} // namespace

bool LookupPaperSize(uint32_t page_size_code, PaperSize& size) {
    for (const auto& entry : kPaperTable) {
        if (entry.code == page_size_code) {
            size = entry.size;
            return true;
        }
    }
    size = {};
    return false;
}

// Thins one source row into a 24-bit preview row. The count is limited by the width, the source
// bytes and the preview capacity, so a short source gives fewer pixels. An unknown format returns
// false and leaves the record untouched.
bool BuildRasterRow(BackEndRasterRowRecord& record, int32_t x, uint32_t row, std::span<const uint8_t> source,
                    uint32_t width, uint32_t format) {
    if (format > static_cast<uint32_t>(RasterFormat::Rgb24Half))
        return false;
    record = make<BackEndRasterRowRecord>(RecordKindRasterRow);
    const bool half = format == static_cast<uint32_t>(RasterFormat::Rgb24Half);
    record.row = row;
    // The start shrinks by the same factor as the pixels: x = 100 becomes 50 for the half format
    // and 25 otherwise.
    record.start = half ? x / 2 : x / 4;
    record.bits_per_pixel = 24;
    record.divisor = half ? 2 : 1;

    uint32_t count = 0;
    uint8_t* out = record.pixels;
    switch (static_cast<RasterFormat>(format)) {
    case RasterFormat::Rgb24: {
        // Pixels 0, 4, 8 and 12 of every group of 16.
        const uint32_t groups = std::min(width / 16, static_cast<uint32_t>(source.size() / (16 * kBytesPerPixel)));
        // A width of 100 with 300 source bytes gives 6 groups and 24 pixels; the last one read is
        // pixel 92, and the 4 pixels after the last whole group are dropped.
        count = std::min(4 * groups, kMaxPreviewPixels);
        for (uint32_t i = 0; i < count; ++i)
            put_reversed(out + i * kBytesPerPixel, source.data() + (i * 4) * kBytesPerPixel);
        break;
    }
    case RasterFormat::Mono1: {
        // Two pixels a byte, from its bits 7 and 3; a set bit is black.
        count = std::min({width / 4, static_cast<uint32_t>(source.size() * 2), kMaxPreviewPixels});
        for (uint32_t i = 0; i < count; ++i) {
            // Output pixel 5 reads byte 2, bit 3, which is source pixel 20.
            const bool ink = source[i / 2] & (i % 2 == 0 ? 0x80 : 0x08);
            std::memset(out + i * kBytesPerPixel, ink ? 0 : 255, kBytesPerPixel);
        }
        break;
    }
    case RasterFormat::Rgb24Half: {
        // Every pixel, in whole groups of four.
        const uint32_t available = static_cast<uint32_t>(source.size() / kBytesPerPixel);
        // Each limit is rounded down to a multiple of four, so the smallest is one too: width 30
        // with 45 source bytes gives 12 pixels.
        count = std::min({width / 2 - (width / 2) % 4, available - available % 4, kMaxPreviewPixels - kMaxPreviewPixels % 4});
        for (uint32_t i = 0; i < count; ++i)
            put_reversed(out + i * kBytesPerPixel, source.data() + i * kBytesPerPixel);
        break;
    }
    }
    // May be 0 for a narrow row or an empty source; the record is still valid and gets sent.
    record.pixel_count = count;
    return true;
}

int SendPageStart(BackEndInfo* channel, uint32_t page, uint32_t page_size_code, uint32_t copy, uint32_t value) {
    auto record = make<BackEndPageStartRecord>(RecordKindPageStart);
    PaperSize size;
    (void)LookupPaperSize(page_size_code, size);
    record.page = page;
    record.copy = copy;
    record.length = size.length;
    record.width = size.width;
    record.value = value;
    return send(channel, record);
}

int SendPageEnd(BackEndInfo* channel, uint32_t page) {
    auto record = make<BackEndPageEndRecord>(RecordKindPageEnd);
    record.page = page;
    return send(channel, record);
}

int SendProgress(BackEndInfo* channel, uint32_t row) {
    auto record = make<BackEndProgressRecord>(RecordKindProgress);
    record.row = row;
    return send(channel, record);
}

int SendRasterRow(BackEndInfo* channel, int32_t x, uint32_t row, std::span<const uint8_t> source, uint32_t width,
                  uint32_t format) {
    // Left uninitialised here, as BuildRasterRow fills it on success; on failure nothing is sent
    // and the 0 looks the same as "not cancelled".
    BackEndRasterRowRecord record;
    if (!BuildRasterRow(record, x, row, source, width, format))
        return 0;
    return send(channel, record);
}

int SendJobEnd(BackEndInfo* channel, uint8_t status) {
    auto record = make<BackEndJobEndRecord>(RecordKindJobEnd);
    // Replaces the size make derived from the struct, so only the status byte counts as payload;
    // the full struct is still queued.
    record.header.payload_length = 1;
    record.status = status;
    return send(channel, record);
}

int SendGenerating(BackEndInfo* channel, bool on, uint32_t page_size_code) {
    auto record = make<BackEndGeneratingRecord>(RecordKindGenerating);
    PaperSize size;
    (void)LookupPaperSize(page_size_code, size);
    record.on = on ? 1 : 0;
    record.length = size.length;
    record.width = size.width;
    return send(channel, record);
}

} // namespace qvr::monitor::backend
