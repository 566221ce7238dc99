// Device-independent bitmaps: decoding pixels with their colour table.

#include "platform/gdi/Surface.h"

#include <cstring>

namespace qvr::gdi {
namespace {

constexpr LONG kMaxSide = 16384;

// Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which round up to 4
// words, 16 bytes.
size_t row_bytes(LONG width, int bits) { return ((static_cast<size_t>(width) * bits + 31) / 32) * 4; }

uint32_t color_of(const RGBQUAD& q) { return (q.rgbRed << 16) | (q.rgbGreen << 8) | q.rgbBlue; }

} // namespace

std::optional<Surface> decode_dib(const BITMAPINFOHEADER& h, const RGBQUAD* colors, size_t color_count,
                                  const uint8_t* bits, size_t size) {
    const int bpp = h.biBitCount;
    // Bounding the height below as well as above lets it be negated further down without overflow.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biWidth > kMaxSide ||
        h.biHeight == 0 || h.biHeight > kMaxSide || h.biHeight < -kMaxSide || !bits)
        return std::nullopt;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        return std::nullopt;
    const bool bottom_up = h.biHeight > 0;
    const int width = h.biWidth;
    const int height = bottom_up ? h.biHeight : -h.biHeight;
    const size_t stride = row_bytes(width, bpp);
    // Whole padded rows must be present, so the reads in the loops stay within size.
    if (stride * height > size)
        return std::nullopt;
    Surface s(width, height);
    for (int row = 0; row < height; ++row) {
        const uint8_t* p = bits + stride * row;
        // A positive height means the first stored row is the bottom one.
        const int y = bottom_up ? height - 1 - row : row;
        for (int x = 0; x < width; ++x) {
            uint32_t px;
            if (bpp <= 8) {
                const size_t bit = static_cast<size_t>(x) * bpp;
                // The leftmost pixel sits in the highest bits: at 4 bits, x = 1 gives bit 4 and
                // shift 0, the low half of byte 0.
                const unsigned index = (p[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // An index past the table becomes black instead of reading beyond colors.
                px = index < color_count ? color_of(colors[index]) : 0;
            } else {
                const uint8_t* q = p + static_cast<size_t>(x) * (bpp / 8);
                px = (q[2] << 16) | (q[1] << 8) | q[0];
            }
            s.at(x, y) = px;
        }
    }
    return s;
}

std::optional<Dib> parse_packed_dib(std::span<const uint8_t> data) {
    BITMAPINFOHEADER h;
    if (data.size() < sizeof h)
        return std::nullopt;
    std::memcpy(&h, data.data(), sizeof h);
    if (h.biSize < sizeof h || h.biSize > data.size())
        return std::nullopt;
    size_t count = 0;
    // A biClrUsed of zero, or one not below the full count for the depth, means a full table: 256
    // entries at 8 bits.
    if (h.biBitCount <= 8 && h.biBitCount > 0)
        count = h.biClrUsed && h.biClrUsed < (1u << h.biBitCount) ? h.biClrUsed : (1u << h.biBitCount);
    const size_t table = count * sizeof(RGBQUAD);
    // biSize was checked against the data above, so the subtraction cannot wrap.
    if (table > data.size() - h.biSize)
        return std::nullopt;
    std::vector<RGBQUAD> colors(count);
    if (count)
        std::memcpy(colors.data(), data.data() + h.biSize, table);
    const size_t offset = h.biSize + table;
    auto s = decode_dib(h, colors.data(), count, data.data() + offset, data.size() - offset);
    if (!s)
        return std::nullopt;
    return Dib{std::move(*s), h.biBitCount, std::move(colors)};
}

} // namespace qvr::gdi
