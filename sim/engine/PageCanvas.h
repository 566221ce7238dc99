#pragma once
// One sheet of paper as the print engine draws it: 300-dpi RGB pixels, white
// where nothing was drawn. Rows are held only once something is drawn on
// them, each kMaxPageWidth pixels wide, so a page never holds more than
// kMaxPageWidth x kMaxPageLength pixels whatever the stream asks for; pixels
// beyond that are clipped and counted.
//
// A raster row is drawn as its bytes arrive (begin_row, put, end_row), so a
// row is never buffered whole.

#include "platform/base/Result.h"
#include "sim/engine/PrintEngine.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace qvr::sim {

// Raster formats of the printer's raster configuration.
enum class RasterFormat : uint8_t {
    Rgb24 = 0,     // 3 bytes a pixel, in the order red, green, blue
    Mono1 = 1,     // 1 bit a pixel, bit 7 first; a set bit is black
    Rgb24Half = 2, // 3 bytes a pixel at half resolution: each covers 2 x 2 pixels
};

class PageCanvas {
public:
    PageCanvas() = default;
    PageCanvas(const PageCanvas&) = delete;
    PageCanvas& operator=(const PageCanvas&) = delete;

    // Starts a row at pixel `x` of pixel row `row` in raster format `format`
    // (0 to 2; others draw nothing), with at most `max_pixels` source pixels
    // taken from its data (0: as many as the data gives).
    void begin_row(uint8_t format, int64_t x, int64_t row, uint32_t max_pixels);
    void put(std::span<const uint8_t> data);
    void end_row();
    // Prints a line of text in the built-in font, black, its top left at
    // pixel `x` of pixel row `row`, each dot `dot` pixels square.
    void draw_text(int64_t x, int64_t row, std::string_view text, int dot);

    // Pixels that fell outside the page (clipped).
    uint64_t clipped() const { return m_clipped; }
    bool empty() const { return m_drawn_rows == 0; }
    // The colour of a pixel (white when nothing was drawn there).
    std::array<uint8_t, 3> pixel(uint32_t x, uint32_t y) const;

    // Writes the top-left `width` x `length` pixels (each at most the maximum)
    // as a PNG, through a temporary file renamed into place (0600): 8-bit RGB,
    // or 1-bit grey when only 1-bit rows were drawn.
    Result<void> write_png(const std::filesystem::path& path, uint32_t width, uint32_t length) const;

private:
    uint8_t* row_pixels(int64_t row);
    void set(uint8_t* line, int64_t x, uint8_t r, uint8_t g, uint8_t b);
    void pixel_done(const uint8_t* rgb);

    std::vector<std::unique_ptr<uint8_t[]>> m_rows; // kMaxPageLength entries once used
    uint32_t m_drawn_rows = 0;
    bool m_colour = false; // a 24-bit row was drawn
    uint64_t m_clipped = 0;

    // The row being drawn.
    uint8_t m_format = 0;
    int64_t m_x = 0;
    uint8_t* m_line[2] = {}; // the pixel rows it draws on (null: outside the page)
    uint32_t m_max_pixels = 0;
    uint64_t m_pixels = 0; // source pixels drawn so far
    uint8_t m_carry[3] = {};
    uint8_t m_carried = 0;
};

} // namespace qvr::sim
