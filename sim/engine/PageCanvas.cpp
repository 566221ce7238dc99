/*
 * Turns raster bytes and text into RGB pixels held row by row, then hands those rows to libpng.
 * begin_row works out which pixel rows a raster row lands on, put cuts the arriving bytes into
 * pixels, and end_row drops a pixel left incomplete. Raster and text both take their rows from
 * row_pixels, which creates them white, and write through set, which clips and counts. begin_row
 * has to come before put, because put works from the format, position, limit and carry that it
 * sets.
 */
#include "sim/engine/PageCanvas.h"

#include "sim/engine/PageFont.h"

#include "platform/base/UniqueFd.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qvr::sim {
namespace {

constexpr size_t kRowBytes = size_t(kMaxPageWidth) * 3;

// libpng reports errors by longjmp, so this routine holds nothing with a
// destructor: every owner lives in the caller.
bool write_png_rows(FILE* file, uint32_t width, uint32_t length, int bit_depth, int colour_type,
                    const uint8_t* const* rows, char* error, size_t error_size) {
    // No error text is fetched from libpng: the caller gets one of the two fixed messages below in
    // its own buffer.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        std::snprintf(error, error_size, "libpng could not start");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // An error in a libpng call further down jumps back to this setjmp, which then returns
    // non-zero and enters the failure branch. png and info are not reassigned after it, so both
    // are still valid for the destroy call. A null info short-circuits before setjmp is reached.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        std::snprintf(error, error_size, "libpng failed to write the page");
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    // Pages are mostly white: the fastest level still makes them small.
    png_set_compression_level(png, 1);
    // Blank paper is a long run of one repeated byte, which run-length matching finds cheaply.
    // Rows stay unfiltered for the same reason.
    png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_IHDR(png, info, width, length, bit_depth, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // pHYs counts pixels per metre: 300 / 0.0254 is about 11811.
    png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER); // 300 dpi
    png_write_info(png, info);
    for (uint32_t y = 0; y < length; ++y)
        png_write_row(png, rows[y]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

// Expects a row already checked to lie in 0 to kMaxPageLength - 1; begin_row and draw_text pass on
// null instead of calling it for other rows. The returned pointer stays good for the life of the
// canvas, since the table is sized once and a row's buffer is not replaced.
uint8_t* PageCanvas::row_pixels(int64_t row) {
    if (m_rows.empty())
        m_rows.resize(kMaxPageLength);
    auto& pixels = m_rows[size_t(row)];
    if (!pixels) {
        pixels = std::make_unique<uint8_t[]>(kRowBytes);
        // make_unique fills the buffer with zeros, which would be black, so the row has to be
        // painted white first.
        std::memset(pixels.get(), 0xFF, kRowBytes);
        ++m_drawn_rows;
    }
    return pixels.get();
}

// A null line stands for a pixel row off the page, so its pixels are counted as clipped just like
// those off the left or right edge.
void PageCanvas::set(uint8_t* line, int64_t x, uint8_t r, uint8_t g, uint8_t b) {
    if (line == nullptr || x < 0 || x >= int64_t(kMaxPageWidth)) {
        ++m_clipped;
        return;
    }
    uint8_t* p = line + size_t(x) * 3;
    p[0] = r, p[1] = g, p[2] = b;
}

std::array<uint8_t, 3> PageCanvas::pixel(uint32_t x, uint32_t y) const {
    // Before anything is drawn m_rows is empty, so the size test also covers an untouched page.
    if (x >= kMaxPageWidth || y >= m_rows.size() || !m_rows[y])
        return {0xFF, 0xFF, 0xFF};
    const uint8_t* p = m_rows[y].get() + size_t(x) * 3;
    return {p[0], p[1], p[2]};
}

// Walks the text one pixel row at a time, so row_pixels is asked once per row and not once per
// character. A character advances (5 + 1) * dot pixels: at dot 6 the third one starts 72 pixels
// right of x. Blank characters set no pixels, yet the rows they cross are still created.
void PageCanvas::draw_text(int64_t x, int64_t row, std::string_view text, int dot) {
    for (int gy = 0; gy < kGlyphRows * dot; ++gy) {
        const int64_t y = row + gy;
        uint8_t* line = y >= 0 && y < int64_t(kMaxPageLength) ? row_pixels(y) : nullptr;
        for (size_t i = 0; i < text.size(); ++i) {
            const auto& columns = glyph(text[i]);
            for (int gx = 0; gx < kGlyphColumns * dot; ++gx) {
                if (columns[size_t(gx / dot)] & (1u << (gy / dot)))
                    set(line, x + int64_t(i) * (kGlyphColumns + 1) * dot + gx, 0, 0, 0);
            }
        }
    }
}

void PageCanvas::begin_row(uint8_t format, int64_t x, int64_t row, uint32_t max_pixels) {
    m_format = format;
    m_x = x;
    m_max_pixels = max_pixels;
    m_pixels = 0;
    m_carried = 0;
    const auto line = [&](int64_t y) { return y >= 0 && y < int64_t(kMaxPageLength) ? row_pixels(y) : nullptr; };
    // Stays set for the rest of the page: a single 24-bit row makes write_png choose RGB, even if
    // that row fell off the paper.
    if (format == uint8_t(RasterFormat::Rgb24) || format == uint8_t(RasterFormat::Rgb24Half))
        m_colour = true;
    m_line[0] = format <= uint8_t(RasterFormat::Rgb24Half) ? line(row) : nullptr;
    // A half-resolution row on the last pixel row of the page gets a null second line, so its
    // lower half is clipped while the upper half is drawn.
    m_line[1] = format == uint8_t(RasterFormat::Rgb24Half) ? line(row + 1) : nullptr;
}

// One source pixel of a 24-bit row, its bytes in stream order (red, green, blue).
void PageCanvas::pixel_done(const uint8_t* rgb) {
    // The limit counts source pixels, not paper pixels; bytes past it are swallowed without
    // counting as clipped.
    if (m_max_pixels != 0 && m_pixels >= m_max_pixels)
        return;
    if (m_format == uint8_t(RasterFormat::Rgb24)) {
        set(m_line[0], m_x + int64_t(m_pixels), rgb[0], rgb[1], rgb[2]);
    } else {
        // With m_x at 10, source pixel 5 covers columns 20 and 21 on both lines.
        const int64_t x = m_x + 2 * int64_t(m_pixels);
        for (uint8_t* line : m_line)
            for (int64_t dx = 0; dx < 2; ++dx)
                set(line, x + dx, rgb[0], rgb[1], rgb[2]);
    }
    ++m_pixels;
}

// Can be called with a row cut at arbitrary points. For 24-bit data, 4 bytes followed by 5 give
// three pixels: one at once with a byte carried, one from that byte and the next two, and one from
// the last three.
void PageCanvas::put(std::span<const uint8_t> data) {
    switch (RasterFormat(m_format)) {
    case RasterFormat::Mono1:
        for (const uint8_t byte : data)
            for (int bit = 7; bit >= 0; --bit) {
                // Also discards padding bits: a limit of 10 uses two bytes and ignores the last 6
                // bits.
                if (m_max_pixels != 0 && m_pixels >= m_max_pixels)
                    return;
                const uint8_t v = (byte >> bit) & 1 ? 0x00 : 0xFF;
                set(m_line[0], m_x + int64_t(m_pixels++), v, v, v);
            }
        return;
    case RasterFormat::Rgb24:
    case RasterFormat::Rgb24Half: {
        size_t i = 0;
        // Completes the pixel split by the previous call first. If the data runs out here, i is
        // already at the end and the loops below do nothing.
        while (m_carried != 0 && i < data.size()) {
            m_carry[m_carried++] = data[i++];
            if (m_carried == 3) {
                pixel_done(m_carry);
                m_carried = 0;
            }
        }
        for (; i + 3 <= data.size(); i += 3)
            pixel_done(&data[i]);
        // At most two bytes are left at this point, and the carry is empty whenever there are
        // some, so m_carry cannot overflow.
        for (; i < data.size(); ++i)
            m_carry[m_carried++] = data[i];
        return;
    }
    }
    // Formats the printer does not know draw nothing.
}

void PageCanvas::end_row() { m_carried = 0; }

Result<void> PageCanvas::write_png(const std::filesystem::path& path, uint32_t width, uint32_t length) const {
    width = std::min(std::max(width, 1u), kMaxPageWidth);
    length = std::min(std::max(length, 1u), kMaxPageLength);
    // A page of 1-bit rows only is black and white: written with 1 bit a
    // pixel (1 = white), a 24th of the data to compress.
    const bool mono = !m_colour;
    // Rounded up to whole bytes: 2548 pixels take 319 bytes. A colour row keeps its full
    // kRowBytes, of which libpng reads the first width * 3.
    const size_t row_bytes = mono ? (width + 7) / 8 : kRowBytes;
    std::vector<uint8_t> white(row_bytes, 0xFF);
    std::vector<uint8_t> packed;
    // Undrawn rows all point at the one white buffer, so blank paper costs no memory per row.
    std::vector<const uint8_t*> rows(length, white.data());
    // Sized in full beforehand, because rows keeps pointers into it and a later growth would leave
    // them dangling. m_drawn_rows is an upper bound, as drawn rows beyond length are skipped.
    if (mono)
        packed.resize(size_t(m_drawn_rows) * row_bytes);
    size_t next_packed = 0;
    for (uint32_t y = 0; y < length && y < m_rows.size(); ++y) {
        if (!m_rows[y])
            continue;
        if (!mono) {
            rows[y] = m_rows[y].get();
            continue;
        }
        uint8_t* out = &packed[next_packed++ * row_bytes];
        const uint8_t* in = m_rows[y].get();
        std::memset(out, 0, row_bytes);
        // Testing red alone is enough: without 24-bit rows, the pixels are pure black or pure
        // white, with three equal bytes.
        for (uint32_t x = 0; x < width; ++x)
            if (in[size_t(x) * 3] != 0)
                out[x / 8] |= uint8_t(0x80 >> (x % 8));
        rows[y] = out;
    }

    const std::string tmp = path.string() + ".tmp";
    // O_NOFOLLOW makes the open fail if the temporary name is a symbolic link.
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return Error::from_errno("cannot write the page " + path.filename().string());
    FILE* file = ::fdopen(fd.get(), "wb");
    if (file == nullptr)
        return Error::from_errno("cannot write the page " + path.filename().string());
    (void)fd.release(); // the stream owns it now
    char error[128] = {};
    const bool written = write_png_rows(file, width, length, mono ? 1 : 8, mono ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                                        rows.data(), error, sizeof error);
    // fclose flushes what stdio still buffers, so a full disk may show up only here; the result
    // decides whether the page is kept.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        ::unlink(tmp.c_str());
        return Error::with(EIO, written ? "cannot write the page " + path.filename().string() : std::string(error));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        // The error is taken before unlink, which could overwrite errno.
        const Error e = Error::from_errno("cannot write the page " + path.filename().string());
        ::unlink(tmp.c_str());
        return e;
    }
    return {};
}

} // namespace qvr::sim
