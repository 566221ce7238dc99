#pragma once
// Reads a PNG the print engine wrote, for tests to compare with a picture.

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace qvr::sim::testing {

struct PngFile {
    uint32_t width = 0, length = 0;
    std::vector<uint8_t> rgb;

    std::array<uint8_t, 3> at(uint32_t x, uint32_t y) const {
        const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }

    static std::optional<PngFile> read(const std::filesystem::path& path) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path.c_str()))
            return std::nullopt;
        image.format = PNG_FORMAT_RGB;
        PngFile f;
        f.width = image.width;
        f.length = image.height;
        f.rgb.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, f.rgb.data(), 0, nullptr)) {
            png_image_free(&image);
            return std::nullopt;
        }
        return f;
    }
};

// Counts the pixels of `png` that differ from `expected(x, y)`, and reports
// the first five as test failures.
template <typename Picture> int count_wrong_pixels(const PngFile& png, Picture expected) {
    int wrong = 0;
    for (uint32_t y = 0; y < png.length; ++y)
        for (uint32_t x = 0; x < png.width; ++x)
            if (png.at(x, y) != expected(int(x), int(y)) && ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
    return wrong;
}

} // namespace qvr::sim::testing
