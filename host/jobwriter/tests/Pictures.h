#pragma once
// Pictures for the job writer's tests, and the comparison of a printed page
// with the image the writer laid on it.

#include "host/jobwriter/JobWriter.h"
#include "sim/engine/tests/PngFile.h"

#include <vector>

namespace qvr::jobwriter::testing {

// Every pixel differs from its neighbours, so a byte lost, doubled or moved
// shows; the right quarter of each row and a band of rows are white (rows
// that end early, and rows with no pixels at all).
inline PageImage picture(uint32_t width, uint32_t height, uint32_t seed) {
    PageImage image = PageImage::blank(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        if (y % 17 == 5)
            continue;
        for (uint32_t x = 0; x < width - width / 4; ++x) {
            uint8_t* p = image.pixel(x, y);
            p[0] = uint8_t(x * 7 + y * 3 + seed);
            p[1] = uint8_t((x * 5) ^ (y + seed * 11));
            p[2] = uint8_t(y * 11 + x * 17 + seed * 29);
        }
    }
    return image;
}

inline std::vector<uint8_t> encode(const std::vector<PageImage>& pages, const JobOptions& options) {
    std::vector<uint8_t> stream;
    JobWriter writer(options, [&](std::span<const uint8_t> bytes) {
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        return true;
    });
    EXPECT_TRUE(writer.begin_job());
    for (const auto& page : pages)
        EXPECT_TRUE(writer.page(page));
    EXPECT_TRUE(writer.end_job());
    return stream;
}

// The pixels of `png` that differ from `image` laid on the sheet at the
// options' resolution (white beyond it); the first few are reported.
inline int wrong_pixels(const sim::testing::PngFile& png, const PageImage& image, const JobOptions& options) {
    const uint32_t scale = kPrinterDpi / options.resolution;
    return sim::testing::count_wrong_pixels(png, [&](int x, int y) -> std::array<uint8_t, 3> {
        const uint32_t ix = uint32_t(x) / scale, iy = uint32_t(y) / scale;
        if (ix < image.width && iy < image.height)
            return image.at(ix, iy);
        return {255, 255, 255};
    });
}

} // namespace qvr::jobwriter::testing
