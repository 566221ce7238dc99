#pragma once
// The records the monitor's parser sends to the toolbox over the back-end
// channel: each sender builds one record on the stack and queues it with
// AddDataBlock on the port's channel (null: no channel, nothing sent). Each
// returns 1 when the toolbox has asked to cancel the job, else 0.

#include "qvrbackend.h"

#include <cstdint>
#include <span>

namespace qvr::monitor::backend {

// A page size from the paper table: width in preview pixels (a quarter of the
// 300-dpi width) and length in 300-dpi rows.
struct PaperSize {
    uint32_t width = 0;
    uint32_t length = 0;
};

// The page-size code of ESC & l n A; false (and 0 by 0) for a code outside the table.
bool LookupPaperSize(uint32_t page_size_code, PaperSize& size);

// The raster formats of a preview row.
enum class RasterFormat : uint32_t { Rgb24 = 0, Mono1 = 1, Rgb24Half = 2 };

// Builds a raster-row record from a row's source bytes: format 0 takes pixels
// 0, 4, 8 and 12 of every 16, format 1 the bits 7 and 3 of each byte, format 2
// every pixel; the bytes of each pixel are reversed. Never reads beyond
// source and never writes beyond the record's pixels. False for a format
// above 2 (nothing built).
bool BuildRasterRow(BackEndRasterRowRecord& record, int32_t x, uint32_t row, std::span<const uint8_t> source,
                    uint32_t width, uint32_t format);

int SendPageStart(BackEndInfo* channel, uint32_t page, uint32_t page_size_code, uint32_t copy, uint32_t value);
int SendPageEnd(BackEndInfo* channel, uint32_t page);
int SendProgress(BackEndInfo* channel, uint32_t row);
// Formats above 2 send nothing and return 0.
int SendRasterRow(BackEndInfo* channel, int32_t x, uint32_t row, std::span<const uint8_t> source, uint32_t width,
                  uint32_t format);
int SendJobEnd(BackEndInfo* channel, uint8_t status);
int SendGenerating(BackEndInfo* channel, bool on, uint32_t page_size_code);

} // namespace qvr::monitor::backend
