#pragma once
// The demo's test page: a 10 x 15 cm picture with a title and a caption,
// colour bars, grey and colour ramps, a hue ramp and a landscape that the
// code below paints pixel by pixel (sky, sun, clouds, mountain ridges in
// haze, their reflection in a rippled lake).
//
// The picture depends only on the size and the caption: the same arguments
// give the same pixels.

#include "host/jobwriter/PageImage.h"
#include "platform/base/Result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qvr::demo {

using jobwriter::PageImage;

// A 10 x 15 cm photo (1180 x 1748 pixels at the printer's 300 dpi) at half
// that resolution, whose pixels the printer draws as 2 x 2 pixels each: a
// quarter of the raster to send.
inline constexpr uint32_t kPrinterDpi = 300;
inline constexpr uint32_t kTestPageDpi = 150;
inline constexpr uint32_t kTestPageWidth = 590;
inline constexpr uint32_t kTestPageLength = 874;

// The test page, with `caption` printed under the title.
PageImage make_test_page(const std::string& caption, uint32_t width = kTestPageWidth,
                        uint32_t height = kTestPageLength);

// Writes the image as an 8-bit RGB PNG whose physical resolution is `dpi`.
Result<void> write_png(const PageImage& image, uint32_t dpi, const std::filesystem::path& path);

} // namespace qvr::demo
