// The picture control: loading, painting fitted or unscaled, and repainting
// a part of the bitmap.

#include "toolbox/PictureCtrl.h"

#include "platform/framework/App.h"
#include "platform/modules/Modules.h"
#include "platform/modules/Resources.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Shows a bitmap resource in a static control. A name becomes a GDI bitmap through the system
// loader or, when a palette is wanted, through a checked reading of the resource that also builds
// the palette. Both ways end in SetBitmap, which swaps the new bitmap in and hands the old one
// back to the caller. Painting draws the bitmap held at that moment, and first tries the window
// text as a resource name when none was set.
constexpr COLORREF kBorderColors[] = {0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000};
constexpr int kMaxPaletteColors = 256;

// The bitmap header and where its colours and rows lie in a resource of
// `size` bytes; false when they do not fit.
struct DibLayout {
    BITMAPINFOHEADER header;
    size_t colors;
    size_t bits_offset;
};

bool read_layout(const unsigned char* data, size_t size, DibLayout& out) {
    if (size < sizeof(BITMAPINFOHEADER))
        return false;
    std::memcpy(&out.header, data, sizeof out.header);
    const BITMAPINFOHEADER& h = out.header;
    // A longer header than the basic one passes as long as it lies inside the resource; biSize,
    // not the structure's size, then locates the colour table.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > size || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biCompression != BI_RGB)
        return false;
    const int bits = h.biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return false;
    // A colour count above what the depth can index reads as a full table,
    // as the platform's own reader takes it.
    const size_t table = bits <= 8 ? (size_t{1} << bits) : 0;
    // A count of 0 means a full table. An 8-bit bitmap with 0 gets 256 colours, so with a 40-byte
    // header its rows start at 40 + 4 * 256 = 1064. Depths of 24 and 32 bits get no colours here.
    out.colors = h.biClrUsed && h.biClrUsed < table ? h.biClrUsed : table;
    out.bits_offset = h.biSize + 4 * out.colors;
    // Rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 * 4 = 32
    // bytes.
    const uint64_t stride = (static_cast<uint64_t>(h.biWidth) * bits + 31) / 32 * 4;
    // A negative height marks rows stored top-down. It is widened before the sign changes, since
    // the lowest 32-bit value has no positive counterpart.
    const uint64_t rows = static_cast<uint64_t>(h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight);
    // The offset is compared first, because the subtraction would wrap around if it were larger
    // than the size.
    return out.bits_offset <= size && stride * rows <= size - out.bits_offset;
}

} // namespace

BEGIN_MESSAGE_MAP(CPictureCtrl, CStatic)
    ON_WM_PAINT()
END_MESSAGE_MAP()

HBITMAP CPictureCtrl::SetPicture(const char* name, BOOL withPalette) {
    m_palette.DeleteObject();
    HBITMAP bitmap = nullptr;
    if (withPalette) {
        // Tells SetBitmap to keep the palette that load_dib is about to create; SetBitmap sets the
        // flag again, so the next plain bitmap drops it.
        m_bReleasePalette = FALSE;
        bitmap = load_dib(name);
    } else {
        bitmap = ::LoadBitmap(AfxGetResourceHandle(), name);
    }
    // Must run before the name is stored, because SetBitmap clears it. A failed load still takes
    // the old bitmap out and leaves the name empty.
    HBITMAP old = SetBitmap(bitmap);
    // The name of what shows stays, so a caller that reloads a picture only
    // when its name differs loads nothing for the same one.
    if (bitmap)
        m_strName = qvr::modules::resource_name(name);
    return old;
}

// Takes over the given bitmap and returns the previous one, which the caller must delete. Even a
// null bitmap counts as set, so painting no longer looks at the window text.
HBITMAP CPictureCtrl::SetBitmap(HBITMAP bitmap) {
    if (m_bReleasePalette)
        m_palette.DeleteObject();
    else
        m_bReleasePalette = TRUE;
    m_bBitmapMade = true;
    HBITMAP old = static_cast<HBITMAP>(m_bitmap.Detach());
    if (bitmap) {
        m_bitmap.Attach(bitmap);
        InvalidateRect(m_hWnd, nullptr, FALSE);
    }
    m_strName.clear();
    return old;
}

void CPictureCtrl::SetBorder(int code) {
    m_bBorder = TRUE;
    m_nMarginX = m_nMarginY = 1;
    // A code outside the table gives black. The values hold blue in the high byte and red in the
    // low one, so code 2 is red and code 4 blue.
    m_crBorder = code >= 0 && code < static_cast<int>(std::size(kBorderColors)) ? kBorderColors[code] : 0;
}

// Finds the largest size of the bitmap's proportions within the given box, in whole pixels. A 200
// x 200 bitmap in a 100 x 50 box would need a height of 100, so the height rules instead and the
// result is 50 x 50.
SIZE CPictureCtrl::AspectFit(int width, int height, int bitmapWidth, int bitmapHeight) {
    if (bitmapWidth <= 0 || bitmapHeight <= 0)
        return SIZE{0, 0};
    const int fitted_height = width * bitmapHeight / bitmapWidth;
    if (height < fitted_height)
        return SIZE{bitmapWidth * height / bitmapHeight, height};
    return SIZE{width, fitted_height};
}

// Returns null when the resource is absent or its layout does not fit. On success m_palette also
// holds the bitmap's colours if it has a table; SetPicture empties it beforehand.
HBITMAP CPictureCtrl::load_dib(const char* name) {
    const HMODULE module = reinterpret_cast<HMODULE>(AfxGetResourceHandle());
    HRSRC found = FindResourceA(module, name, RT_BITMAP);
    if (!found)
        return nullptr;
    const auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(module, found)));
    DibLayout dib{};
    if (!data || !read_layout(data, SizeofResource(module, found), dib))
        return nullptr;
    HDC desktop = GetDC(0);
    if (dib.colors > 0 && dib.colors <= kMaxPaletteColors) {
        std::vector<unsigned char> memory(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * dib.colors, 0);
        auto* palette = reinterpret_cast<LOGPALETTE*>(memory.data());
        palette->palVersion = 0x300;
        palette->palNumEntries = static_cast<WORD>(dib.colors);
        const unsigned char* table = data + dib.header.biSize;
        for (size_t i = 0; i < dib.colors; ++i)  // blue, green, red, reserved
            palette->palPalEntry[i] = PALETTEENTRY{table[4 * i + 2], table[4 * i + 1], table[4 * i], 0};
        // The palette is realized before the bitmap is created, so that on a palette display the
        // conversion uses these colours. If it cannot be created, the bitmap is made without it.
        if (m_palette.CreatePalette(palette)) {
            SelectPalette(desktop, m_palette, FALSE);
            RealizePalette(desktop);
        }
    }
    HBITMAP bitmap = CreateDIBitmap(desktop, &dib.header, CBM_INIT, data + dib.bits_offset,
                                    reinterpret_cast<const BITMAPINFO*>(data), DIB_RGB_COLORS);
    ReleaseDC(0, desktop);
    if (!bitmap)
        m_palette.DeleteObject();
    return bitmap;
}

void CPictureCtrl::OnPaint() {
    // This comes before the paint DC, whose creation clears the update region, including what
    // SetBitmap invalidates here. A name that fails to load is not tried again at the next paint.
    if (!m_bBitmapMade) {
        const std::string text = GetWindowText();
        if (!text.empty())
            SetPicture(text.c_str(), FALSE);
    }
    // Created even when there is nothing to draw: without it the region would stay invalid and
    // paint messages would keep coming.
    CPaintDC dc(this);
    if (!m_bitmap.m_hObject)
        return;
    GetClientRect(m_hWnd, &m_rcClient);
    BITMAP bm{};
    GetObject(m_bitmap.m_hObject, sizeof bm, &bm);
    // The picture may cover less than the client area, so the rest is cleared here.
    FillRect(dc, &m_rcClient, GetSysColorBrush(COLOR_BTNFACE));
    if (m_palette.m_hObject) {
        m_hOldPalette = SelectPalette(dc, m_palette, FALSE);
        RealizePalette(dc);
    }
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, m_bitmap.m_hObject);
    const int cw = m_rcClient.right, ch = m_rcClient.bottom;
    HBRUSH frame = m_bBorder ? CreateSolidBrush(m_crBorder) : nullptr;
    if (m_bFit) {
        m_drawn = AspectFit(cw, ch, bm.bmWidth, bm.bmHeight);
        if (frame) {
            const RECT r{0, 0, m_drawn.cx, m_drawn.cy};
            FillRect(dc, &r, frame);
        }
        SetStretchBltMode(dc, COLORONCOLOR);
        // The frame fills the whole fitted area and the bitmap is drawn over it, smaller by the
        // margin on each side, which leaves the border visible.
        StretchBlt(dc, m_nMarginX, m_nMarginY, m_drawn.cx - 2 * m_nMarginX, m_drawn.cy - 2 * m_nMarginY, memory, 0,
                   0, bm.bmWidth, bm.bmHeight, SRCCOPY);
    } else {
        m_drawn = SIZE{std::min<LONG>(bm.bmWidth, cw), std::min<LONG>(bm.bmHeight, ch)};
        if (frame) {
            // The frame goes around the bitmap where there is room, else it stops at the client
            // edge and the bitmap is cut. With a margin of 1, a 50-pixel bitmap in a 51-pixel
            // client gives right = 51 and shows 49 pixels.
            const int right = m_drawn.cx + 2 * m_nMarginX <= cw ? m_drawn.cx + 2 * m_nMarginX : cw;
            const int bottom = m_drawn.cy + 2 * m_nMarginY <= ch ? m_drawn.cy + 2 * m_nMarginY : ch;
            const RECT r{0, 0, right, bottom};
            FillRect(dc, &r, frame);
            BitBlt(dc, m_nMarginX, m_nMarginY, right - 2 * m_nMarginX, bottom - 2 * m_nMarginY, memory, 0, 0,
                   SRCCOPY);
        } else {
            BitBlt(dc, 0, 0, m_drawn.cx, m_drawn.cy, memory, 0, 0, SRCCOPY);
        }
    }
    if (frame)
        DeleteObject(frame);
    // The bitmap must leave the memory DC, since GDI does not delete a bitmap that is still
    // selected.
    SelectObject(memory, old);
    DeleteDC(memory);
}

// Takes a rectangle in bitmap pixels and invalidates the matching client area at the scale of
// fitted painting. Nothing happens without a bitmap.
void CPictureCtrl::InvalidateBitmapRect(const RECT& rect) {
    BITMAP bm{};
    if (!m_bitmap.m_hObject || !GetObject(m_bitmap.m_hObject, sizeof bm, &bm) || bm.bmWidth <= 0 ||
        bm.bmHeight <= 0)
        return;
    RECT client;
    GetClientRect(m_hWnd, &client);
    const int cw = client.right, ch = client.bottom, bw = bm.bmWidth, bh = bm.bmHeight;
    // Scaled by num / den: left and top cut, right and bottom rounded.
    const auto map = [](RECT r, int num, int den) {
        // At 100 / 200, a left edge of 51 gives 5100 / 200 = 25, and a right edge of 51 gives
        // (5100 + 100) / 200 = 26.
        return RECT{num * r.left / den, num * r.top / den, (num * r.right + den / 2) / den,
                    (num * r.bottom + den / 2) / den};
    };
    RECT r = rect;
    RECT mapped;
    // Makes the same choice as AspectFit: the width sets the scale if the resulting height fits
    // the client, otherwise the height does.
    if (const int fit_height = cw * bh / bw; fit_height <= ch) {
        if (r.top >= fit_height)
            return;
        r.bottom = std::min<LONG>(r.bottom, fit_height);
        mapped = map(r, cw, bw);
    } else {
        const int fit_width = ch * bw / bh;
        if (r.left >= fit_width)
            return;
        r.right = std::min<LONG>(r.right, fit_width);
        mapped = map(r, ch, bh);
    }
    InvalidateRect(m_hWnd, &mapped, FALSE);
}
