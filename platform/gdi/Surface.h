#pragma once
// The pixels behind device contexts, for tests and the screen: a surface is
// width × height words of 0x00RRGGBB, top row first.

#include "platform/gdi/Gdi.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qvr::gdi {

struct Surface {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    Surface() = default;
    Surface(int w, int h, uint32_t fill = 0) : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    uint32_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
    bool operator==(const Surface&) const = default;
};

// 0x00RRGGBB of a COLORREF and back.
constexpr uint32_t rgb_of(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
constexpr COLORREF colorref_of(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// The resource name a name argument stands for: the text, or for
// MAKEINTRESOURCE(id) the id's decimal text.
std::string resource_name(const char* name);

// A copy of a window's surface (its client size; what it painted so far),
// of a bitmap's, or of what a device context draws into.
std::optional<Surface> window_surface(HWND hwnd);
std::optional<Surface> bitmap_surface(HBITMAP bitmap);
// An icon's picture (32 × 32).
std::optional<Surface> icon_surface(HICON icon);
std::optional<Surface> dc_surface(HDC hdc);

// Whether the window has painted into its surface since it was made (the
// screen shows such a window's surface rather than drawing it itself).
bool window_painted(HWND hwnd);

// The colour table a palette holds.
std::vector<PALETTEENTRY> palette_entries(HPALETTE palette);

// What a font handle describes.
std::optional<LOGFONT> font_of(HFONT font);

// How many objects of the process exist (stock objects not counted): a
// test sees leaks and double deletes.
size_t live_object_count();

// The cursor most recently set, and whether it is the wait cursor.
bool wait_cursor_shown();

// A device-independent bitmap's pixels (header as in a BITMAP resource,
// colour table after it, then `bits`); nullopt when the header is not one
// this layer draws or `size` does not cover it (outside input: nothing is
// read beyond `size` bytes of `bits`).
std::optional<Surface> decode_dib(const BITMAPINFOHEADER& header, const RGBQUAD* colors, size_t color_count,
                                  const uint8_t* bits, size_t size);

// A BITMAP resource (a BITMAPINFOHEADER, its colour table, the bits), read
// with bounds; the palette when the bitmap has one.
struct Dib {
    Surface surface;
    int bits_per_pixel = 0;
    std::vector<RGBQUAD> colors;
};
std::optional<Dib> parse_packed_dib(std::span<const uint8_t> data);

} // namespace qvr::gdi
