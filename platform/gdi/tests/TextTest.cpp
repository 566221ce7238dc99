// Text on GDI surfaces (the faces drawn at build time), and the raster
// operations that combine a source with the destination.

#include "platform/gdi/Gdi.h"
#include "platform/gdi/Surface.h"

#include "platform/user/tests/Watchdog.h"

#include <gtest/gtest.h>

namespace {

using qvr::gdi::Surface;
using TextTest = qvr::user::testing::UserTest;

// A memory DC with its own bitmap selected and filled with one colour; both live as long as the
// struct.
struct Canvas {
    Canvas(int w, int h, COLORREF fill) {
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateCompatibleBitmap(nullptr, w, h);
        old = SelectObject(dc, bitmap);
        RECT r{0, 0, w, h};
        HBRUSH brush = CreateSolidBrush(fill);
        FillRect(dc, &r, brush);
        DeleteObject(brush);
    }
    ~Canvas() {
        // The earlier bitmap goes back first, since a bitmap still selected into a DC cannot be
        // deleted.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    Surface surface() const { return *qvr::gdi::dc_surface(dc); }
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

// Clips r to the surface, so the default rectangle covers all of it; right and bottom are
// exclusive. A pixel of any other shade is not counted.
int count(const Surface& s, uint32_t rgb, RECT r = {0, 0, 10000, 10000}) {
    int n = 0;
    for (int y = std::max<int>(r.top, 0); y < std::min<int>(r.bottom, s.height); ++y)
        for (int x = std::max<int>(r.left, 0); x < std::min<int>(r.right, s.width); ++x)
            n += s.at(x, y) == rgb;
    return n;
}

TEST_F(TextTest, TextIsDrawnInItsColourInsideItsCellOverAnOpaqueOrTransparentBackground) {
    Canvas c(200, 40, RGB(0, 0, 255));
    // A negative height asks for the em height without internal leading, which is why the metrics
    // below must differ by exactly 13.
    HFONT font = CreateFontA(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, VARIABLE_PITCH | FF_SWISS,
                             "MS Sans Serif");
    SelectObject(c.dc, font);
    TEXTMETRICA tm{};
    ASSERT_TRUE(GetTextMetricsA(c.dc, &tm));
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 13);
    SIZE size{};
    ASSERT_TRUE(GetTextExtentPoint32A(c.dc, "Hello", 5, &size));
    EXPECT_EQ(size.cy, tm.tmHeight);
    EXPECT_GT(size.cx, 20);

    SetTextColor(c.dc, RGB(255, 255, 255));
    SetBkMode(c.dc, TRANSPARENT);
    ASSERT_TRUE(TextOutA(c.dc, 10, 5, "Hello", 5));
    Surface s = c.surface();
    const RECT cell{10, 5, 10 + size.cx, 5 + size.cy};
    EXPECT_GT(count(s, 0xFFFFFF, cell), 10);                 // the strokes' full coverage
    EXPECT_EQ(count(s, 0xFFFFFF), count(s, 0xFFFFFF, cell)); // nothing outside its cell
    // Just right of the cell the blue fill must remain. COLORREF keeps red in its low byte but the
    // surface reads 0xRRGGBB, so RGB(0, 0, 255) comes back as 0x0000FF.
    EXPECT_EQ(s.at(10 + size.cx + 1, 10), 0x0000FFu);

    SetBkMode(c.dc, OPAQUE);
    SetBkColor(c.dc, RGB(255, 0, 0));
    TextOutA(c.dc, 100, 5, "Hi", 2);
    SIZE hi{};
    GetTextExtentPoint32A(c.dc, "Hi", 2, &hi);
    // An opaque background fills the whole cell and the strokes cover less than half of it, so
    // most must stay red.
    EXPECT_GT(count(c.surface(), 0xFF0000, {100, 5, 100 + hi.cx, 5 + hi.cy}), hi.cx * hi.cy / 2);
    DeleteObject(font);
}

TEST_F(TextTest, TheNearestFaceIsChosenAndBoldIsWider) {
    Canvas c(10, 10, 0);
    // Heights between or beyond the faces go to the closest em: 8 gives 11, 14 gives 13 (1 away,
    // against 2 for 16) and 30 gives 16. Height 0 takes the default, 13.
    struct Case {
        int height;
        int weight;
        int em;
    } cases[] = {{-8, FW_NORMAL, 11}, {-13, FW_NORMAL, 13}, {-14, FW_NORMAL, 13}, {-30, FW_BOLD, 16}, {0, FW_NORMAL, 13}};
    for (const Case& k : cases) {
        HFONT f = CreateFontA(k.height, 0, 0, 0, k.weight, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
        HGDIOBJ old = SelectObject(c.dc, f);
        TEXTMETRICA tm{};
        GetTextMetricsA(c.dc, &tm);
        EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, k.em) << k.height;
        EXPECT_EQ(tm.tmWeight, k.weight) << k.height;
        // Deselects the font so that it can be deleted and the next case starts from the same DC
        // state.
        SelectObject(c.dc, old);
        DeleteObject(f);
    }
    SIZE regular{}, bold{};
    HFONT r = CreateFontA(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "x");
    HFONT b = CreateFontA(-13, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "x");
    SelectObject(c.dc, r);
    GetTextExtentPoint32A(c.dc, "Uninstall", 9, &regular);
    SelectObject(c.dc, b);
    GetTextExtentPoint32A(c.dc, "Uninstall", 9, &bold);
    EXPECT_GT(bold.cx, regular.cx);
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(r);
    DeleteObject(b);
}

TEST_F(TextTest, DrawTextMeasuresBreaksCentresAndDropsPrefixes) {
    Canvas c(120, 80, 0);
    SetTextColor(c.dc, RGB(0, 255, 0));
    SetBkMode(c.dc, TRANSPARENT);
    SIZE one{};
    GetTextExtentPoint32A(c.dc, "Yes", 3, &one);
    RECT r{0, 0, 120, 80};
    // DT_CALCRECT draws nothing: it shrinks r to the text and returns the height.
    EXPECT_EQ(DrawTextA(c.dc, "&Yes", -1, &r, DT_CALCRECT | DT_SINGLELINE), one.cy);
    EXPECT_EQ(r.right, one.cx); // the '&' is no character
    RECT box{0, 0, 120, 80};
    const int two = DrawTextA(c.dc, "Are you sure you want to proceed?", -1, &box, DT_CALCRECT | DT_WORDBREAK);
    EXPECT_GE(two, 2 * one.cy);
    EXPECT_LE(box.right, 120);
    RECT centred{0, 0, 120, 80};
    DrawTextA(c.dc, "Yes", 3, &centred, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    const Surface s = c.surface();
    // The same centring worked out by hand; the counts below agree only if no pure green pixel
    // falls outside this cell.
    const int left = (120 - one.cx) / 2, top = (80 - one.cy) / 2;
    EXPECT_GT(count(s, 0x00FF00, {left, top, left + one.cx, top + one.cy}), 5);
    EXPECT_EQ(count(s, 0x00FF00), count(s, 0x00FF00, {left, top, left + one.cx, top + one.cy}));
}

TEST_F(TextTest, RasterOperationsCombineSourceAndDestination) {
    // Per byte, SRCPAINT ORs (0x33 | 0x0F = 0x3F), SRCAND ANDs (0x33 & 0x0F = 0x03) and DSna keeps
    // the destination bits the source lacks (0x33 & 0xF0 = 0x30).
    struct Case {
        DWORD rop;
        uint32_t expected; // destination 0x3366CC, source 0x0F0FF0
    } cases[] = {
        {SRCCOPY, 0x0F0FF0}, {SRCPAINT, 0x3F6FFC}, {SRCAND, 0x0306C0}, {DSna, 0x30600C},
    };
    for (const Case& k : cases) {
        // New canvases for each case, so no operation sees an earlier result.
        Canvas dst(4, 4, RGB(0x33, 0x66, 0xCC));
        Canvas src(4, 4, RGB(0x0F, 0x0F, 0xF0));
        ASSERT_TRUE(BitBlt(dst.dc, 1, 1, 2, 2, src.dc, 0, 0, k.rop)) << std::hex << k.rop;
        const Surface s = dst.surface();
        EXPECT_EQ(s.at(1, 1), k.expected) << std::hex << k.rop;
        // The blit starts at (1, 1), so this corner keeps the fill.
        EXPECT_EQ(s.at(0, 0), 0x3366CCu) << std::hex << k.rop;
    }
    Canvas a(2, 2, 0), b(2, 2, 0);
    EXPECT_FALSE(BitBlt(a.dc, 0, 0, 2, 2, b.dc, 0, 0, 0x00990066)); // one it does not know
}

} // namespace
