// Drawing on RGB surfaces, compared pixel by pixel with what the bitmaps
// hold. The bitmaps were made with these formulas:
//   Pal4.bmp  5 x 3, 4 bits: index (x + 5y) % 16, colour i = (16i, 255 - 16i, 37i % 256)
//   Pal8.bmp  100 x 50, 8 bits: index (2x + y) % 256, colour i = (i, 3i % 256, 255 - i)
//   Rgb24.bmp 3 x 2, 24 bits: red, green, blue / (10,20,30), (40,50,60), (70,80,90)
//   Tool.ico  32 x 32, 24 bits: colour (8x, 8y, 128), all opaque

#include "platform/gdi/Surface.h"

#include "platform/modules/Resources.h"
#include "platform/user/Message.h"
#include "platform/user/MessageNumbers.h"
#include "platform/user/Window.h"
#include "platform/user/tests/Watchdog.h"

#include <gtest/gtest.h>

#include <vector>

#include <cstring>

namespace {

using qvr::gdi::Surface;

// Checks bitmaps, palettes, painting, blits, icons and cursors by calling the GDI functions and
// reading the resulting surfaces back. Expected pixels come from formulas such as pal4 and pal8,
// so a wrong row order, channel order or scaling shows up at an exact coordinate. Two tests share
// picture_proc, a window procedure that paints a bitmap and counts its messages in the Picture
// that g_picture points to. That pointer must be set before the window is created and stay valid
// until it is destroyed.
uint32_t pal4(int x, int y) {
    const int i = (x + 5 * y) % 16;
    return (static_cast<uint32_t>(i * 16) << 16) | (static_cast<uint32_t>(255 - i * 16) << 8) | ((i * 37) % 256);
}

// Over 100 x 50 pixels the index reaches at most 2 * 99 + 49 = 247, so it does not wrap, but the
// green value does: (50, 25) has index 125 and colour (125, 375 % 256 = 119, 130).
uint32_t pal8(int x, int y) {
    const int i = (2 * x + y) % 256;
    return (static_cast<uint32_t>(i) << 16) | (static_cast<uint32_t>((3 * i) % 256) << 8) | (255 - i);
}

// Its three channels are equal, so the value reads the same as a COLORREF and as a surface pixel.
constexpr uint32_t kButtonFace = 0xC0C0C0;

using GdiTest = qvr::user::testing::UserTest;

TEST_F(GdiTest, BitmapResourcesByNameAndIdWithTheirColourTables) {
    struct Case {
        const char* name;
        int width, height, bits;
        uint32_t (*expected)(int, int);
    } cases[] = {
        {"Pal4", 5, 3, 4, pal4},
        {MAKEINTRESOURCE(130), 100, 50, 8, pal8},
        {"pal4", 5, 3, 4, pal4},  // names without regard to case
    };
    for (const Case& c : cases) {
        HBITMAP b = LoadBitmap(nullptr, c.name);
        ASSERT_TRUE(b);
        BITMAP bm{};
        ASSERT_EQ(GetObject(b, sizeof bm, &bm), static_cast<int>(sizeof bm));
        // The depth reported is that of the resource, 4 or 8, though the surface holds 32-bit
        // words.
        EXPECT_EQ((std::array{bm.bmWidth, bm.bmHeight, static_cast<LONG>(bm.bmBitsPixel)}),
                  (std::array{c.width, c.height, c.bits}));
        auto s = qvr::gdi::bitmap_surface(b);
        ASSERT_TRUE(s);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(s->at(x, y), c.expected(x, y)) << x << "," << y;
        EXPECT_TRUE(DeleteObject(b));
    }
    HBITMAP rgb = LoadBitmap(nullptr, "Rgb24");
    auto s = qvr::gdi::bitmap_surface(rgb);
    ASSERT_TRUE(s);
    // Two rows of three, top row first: (10, 20, 30) is 0x0A141E.
    EXPECT_EQ(s->pixels, (std::vector<uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0x0A141E, 0x28323C, 0x46505A}));
    EXPECT_FALSE(LoadBitmap(nullptr, "Marble"));
    EXPECT_FALSE(LoadBitmap(nullptr, MAKEINTRESOURCE(131)));
}

TEST_F(GdiTest, MalformedBitmapsAreRefusedWithoutReadingPastThem) {
    auto good = qvr::modules::find_binary(nullptr, "BITMAP", "Pal4");
    ASSERT_TRUE(good);
    std::vector<uint8_t> dib(good->begin(), good->end());
    // The undamaged copy must parse first; otherwise the refusals below would prove nothing.
    EXPECT_TRUE(qvr::gdi::parse_packed_dib(dib));
    struct Case {
        const char* what;
        size_t keep;                 // bytes kept
        size_t offset;               // a 32-bit field set to `value`
        // Offsets are those of BITMAPINFOHEADER: 0 is biSize, 4 biWidth, 16 biCompression. The two
        // truncation cases write 40, the size of that header, so the cut is what they test. The
        // huge width would overflow a row size computed in 32 bits.
        uint32_t value;
    } cases[] = {
        {"short bits", dib.size() - 1, 0, 40},
        {"short header", 20, 0, 40},
        {"header larger than the data", dib.size(), 0, 0x10000},
        {"huge width", dib.size(), 4, 0x7FFFFFFF},
        {"compressed", dib.size(), 16, 2},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad(dib.begin(), dib.begin() + std::min(c.keep, dib.size()));
        // Keeps the patch itself inside the shortened buffer.
        if (c.offset + 4 <= bad.size())
            std::memcpy(bad.data() + c.offset, &c.value, 4);
        EXPECT_FALSE(qvr::gdi::parse_packed_dib(bad)) << c.what;
    }
}

// Paints its bitmap the way the picture control does: fitted with its
// aspect, at the top-left, with the bitmap's palette selected and realised,
// the rest in the button face colour.
struct Picture {
    HBITMAP bitmap = nullptr;
    HPALETTE palette = nullptr;
    UINT realized = 0;
    int erases = 0, paints = 0, palette_queries = 0;
};
// picture_proc follows this without a null check, and creating or destroying a window can send it
// messages.
Picture* g_picture = nullptr;

// WM_PAINT fills the whole client area itself, so the result does not depend on an erase. The
// erase count therefore tells only whether one was asked for.
LRESULT picture_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    Picture& p = *g_picture;
    switch (message) {
    case WM_ERASEBKGND: ++p.erases; return DefWindowProc(hwnd, message, wparam, lparam);
    case WM_QUERYNEWPALETTE:
        ++p.palette_queries;
        // Requests a repaint without an erase, so an erase seen later must come from another
        // invalidation.
        InvalidateRect(hwnd, nullptr, FALSE);
        return TRUE;
    case WM_PAINT: {
        ++p.paints;
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        RECT client;
        GetClientRect(hwnd, &client);
        FillRect(hdc, &client, GetSysColorBrush(COLOR_BTNFACE));
        HPALETTE previous = SelectPalette(hdc, p.palette, FALSE);
        p.realized = RealizePalette(hdc);
        BITMAP bm;
        GetObject(p.bitmap, sizeof bm, &bm);
        HDC memory = CreateCompatibleDC(hdc);
        HGDIOBJ old = SelectObject(memory, p.bitmap);
        const int w = client.right, h = client.bottom;
        // Tries the full width first and falls back to the full height when that is too tall. A
        // 100 x 50 bitmap in 84 x 91 becomes 84 x 42; a 1 x 1 bitmap in 50 x 40 would be 50 high,
        // so it becomes 40 x 40.
        int dw = w, dh = w * bm.bmHeight / bm.bmWidth;
        if (h < dh) {
            dw = bm.bmWidth * h / bm.bmHeight;
            dh = h;
        }
        SetStretchBltMode(hdc, COLORONCOLOR);
        StretchBlt(hdc, 0, 0, dw, dh, memory, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
        // The bitmap must leave the context so that the test can delete it later: DeleteObject
        // refuses a bitmap that is still selected.
        SelectObject(memory, old);
        DeleteDC(memory);
        SelectPalette(hdc, previous, FALSE);
        EndPaint(hwnd, &ps);
        return 0;
    }
    default: return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

TEST_F(GdiTest, APaletteBitmapStretchedIntoAPictureMatchesPixelByPixel) {
    Picture picture;
    g_picture = &picture;
    // The bitmap and palette as the picture control's LoadDib builds them.
    auto data = qvr::modules::find_binary(nullptr, "BITMAP", "130");
    ASSERT_TRUE(data);
    BITMAPINFOHEADER header;
    std::memcpy(&header, data->data(), sizeof header);
    const int colors = 1 << header.biBitCount;
    // LOGPALETTE already contains one entry, so the buffer has room for one more than needed.
    std::vector<uint8_t> logical(sizeof(LOGPALETTE) + colors * sizeof(PALETTEENTRY));
    auto* lp = reinterpret_cast<LOGPALETTE*>(logical.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = static_cast<WORD>(colors);
    const auto* table = reinterpret_cast<const RGBQUAD*>(data->data() + header.biSize);
    // RGBQUAD stores blue first and PALETTEENTRY red first, so the entries are converted field by
    // field, not copied as bytes.
    for (int i = 0; i < colors; ++i)
        lp->palPalEntry[i] = PALETTEENTRY{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
    picture.palette = CreatePalette(lp);
    ASSERT_TRUE(picture.palette);
    HDC desktop = GetDC(0);
    // The bits follow the header and the colour table of four bytes per entry: with a 40-byte
    // header and 256 colours they start at byte 1064.
    picture.bitmap = CreateDIBitmap(desktop, &header, CBM_INIT, data->data() + header.biSize + 4 * colors,
                                    reinterpret_cast<const BITMAPINFO*>(data->data()), DIB_RGB_COLORS);
    ReleaseDC(0, desktop);
    ASSERT_TRUE(picture.bitmap);

    WNDCLASS wc{};
    wc.lpfnWndProc = picture_proc;
    wc.lpszClassName = "PictureTest";
    RegisterClass(&wc);
    // A top-level window whose client area is 84 x 91, as a 56 x 56 unit
    // control of a dialog.
    const HWND hwnd = CreateWindow("PictureTest", "", WS_POPUP | WS_VISIBLE, 0, 0, 84, 91, 0, nullptr, nullptr, nullptr);
    ASSERT_TRUE(hwnd);
    SetForegroundWindow(hwnd);
    EXPECT_EQ(picture.palette_queries, 1);
    // An update is already pending from the palette query, which did not ask for an erase. This
    // one does, and the merged update must keep that request.
    EXPECT_TRUE(InvalidateRect(hwnd, nullptr, TRUE));
    MSG msg;
    // The loop ends because BeginPaint and EndPaint validate the window; an update left pending
    // would bring further WM_PAINT messages.
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
        DispatchMessage(&msg);
    EXPECT_EQ(picture.paints, 1);  // one WM_PAINT for the two invalidations
    EXPECT_EQ(picture.erases, 1);
    EXPECT_EQ(picture.realized, 256u);
    auto s = qvr::gdi::window_surface(hwnd);
    ASSERT_TRUE(s);
    ASSERT_EQ((std::array{s->width, s->height}), (std::array{84, 91}));
    // 100 x 50 fitted to 84 wide: 84 x 42, each pixel the nearest source.
    for (int y = 0; y < 91; ++y)
        for (int x = 0; x < 84; ++x) {
            // Integer division picks the source pixel: x = 83 reads column 8300 / 84 = 98, and y =
            // 41 reads row 2050 / 42 = 48. Rows from 42 on lie below the picture.
            const uint32_t expected = y < 42 ? pal8(x * 100 / 84, y * 50 / 42) : kButtonFace;
            ASSERT_EQ(s->at(x, y), expected) << x << "," << y;
        }
    // The window goes first, while the picture its procedure uses still exists.
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_TRUE(DeleteObject(picture.bitmap));
    EXPECT_TRUE(DeleteObject(picture.palette));
    g_picture = nullptr;
}

// A handle is never given out twice: once its object is deleted, the handle
// is refused by every call, a second delete included, even after new
// objects were made.
TEST_F(GdiTest, ADeletedObjectsHandleIsRefusedForGood) {
    HBITMAP gone = CreateCompatibleBitmap(nullptr, 4, 4);
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    ASSERT_TRUE(DeleteObject(gone));
    ASSERT_TRUE(DeleteObject(brush));
    // Enough new objects that a table reusing freed handles would be likely to give out one of the
    // deleted ones.
    std::vector<HGDIOBJ> made;
    for (int i = 0; i < 64; ++i)
        made.push_back(CreateCompatibleBitmap(nullptr, 2, 2));
    for (HGDIOBJ h : made)
        EXPECT_NE(h, static_cast<HGDIOBJ>(gone));
    BITMAP bm{};
    EXPECT_EQ(GetObject(gone, sizeof bm, &bm), 0);
    EXPECT_FALSE(DeleteObject(gone));
    EXPECT_FALSE(DeleteObject(brush));
    HDC dc = CreateCompatibleDC(nullptr);
    // A null result means the selection was refused; a successful one returns the previous object,
    // as the blit test relies on.
    EXPECT_EQ(SelectObject(dc, gone), nullptr);
    DeleteDC(dc);
    for (HGDIOBJ h : made)
        EXPECT_TRUE(DeleteObject(h));
}

TEST_F(GdiTest, PaintingRegionsEraseAndValidation) {
    Picture picture;
    g_picture = &picture;
    // The procedure divides by the bitmap's width or height, so even a test that ignores the
    // picture needs a real bitmap.
    picture.bitmap = CreateCompatibleBitmap(nullptr, 1, 1);
    WNDCLASS wc{};
    wc.lpfnWndProc = picture_proc;
    wc.lpszClassName = "RegionTest";
    RegisterClass(&wc);
    const HWND hwnd = CreateWindow("RegionTest", "", WS_POPUP | WS_VISIBLE, 0, 0, 50, 40, 0, nullptr, nullptr, nullptr);
    RECT a{1, 2, 10, 10}, b{20, 5, 30, 60}, u;
    // Made visible, it needs painting whole.
    ASSERT_TRUE(GetUpdateRect(hwnd, &u, FALSE));
    EXPECT_EQ((std::array{u.left, u.top, u.right, u.bottom}), (std::array{0, 0, 50, 40}));
    ValidateRect(hwnd, nullptr);
    InvalidateRect(hwnd, &a, FALSE);
    InvalidateRect(hwnd, &b, FALSE);
    ASSERT_TRUE(GetUpdateRect(hwnd, &u, FALSE));
    // The update is the bounding box of both rectangles, (1, 2) to (30, 60), with the bottom cut
    // to the client height of 40.
    EXPECT_EQ((std::array{u.left, u.top, u.right, u.bottom}), (std::array{1, 2, 30, 40}));  // clipped to the client
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, hwnd, WM_PAINT, WM_PAINT, PM_REMOVE));
    // Removing the WM_PAINT is enough to stop a second one, although the window procedure has not
    // run yet.
    EXPECT_FALSE(PeekMessage(&msg, hwnd, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    DispatchMessage(&msg);
    EXPECT_EQ(picture.erases, 0);  // nobody asked to erase
    EXPECT_FALSE(GetUpdateRect(hwnd, &u, FALSE));
    InvalidateRect(hwnd, nullptr, TRUE);
    ValidateRect(hwnd, nullptr);
    // Nothing is left to paint after the validation, so no WM_PAINT is sent and the count stays at
    // the one dispatched above.
    UpdateWindow(hwnd);
    EXPECT_EQ(picture.paints, 1);
    InvalidateRect(hwnd, nullptr, TRUE);
    UpdateWindow(hwnd);
    EXPECT_EQ(picture.paints, 2);
    // Only the last invalidation leads to an erase; the request made before ValidateRect was
    // dropped with its update.
    EXPECT_EQ(picture.erases, 1);
    DestroyWindow(hwnd);
    DeleteObject(picture.bitmap);
    g_picture = nullptr;
}

TEST_F(GdiTest, BlitsFillsAndDeviceIndependentRows) {
    HDC memory = CreateCompatibleDC(nullptr);
    HBITMAP canvas = CreateCompatibleBitmap(nullptr, 6, 4);
    // Selecting returns the context's former bitmap, which is put back later so that the canvas
    // can be deleted.
    HGDIOBJ first = SelectObject(memory, canvas);
    ASSERT_TRUE(first);
    EXPECT_FALSE(DeleteObject(canvas));  // still selected
    EXPECT_FALSE(DeleteObject(GetStockObject(WHITE_BRUSH)));
    // `part` reaches down to 9 on a canvas 4 high, so the fill must be clipped.
    RECT all{0, 0, 6, 4}, part{1, 1, 3, 9};
    FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // FillRect also takes a system colour index plus one in place of a brush handle; the one keeps
    // index 0 apart from null.
    FillRect(memory, &part, reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_HIGHLIGHT + 1)));
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT corner{5, 3, 6, 4};
    FillRect(memory, &corner, red);
    EXPECT_EQ(GetPixel(memory, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(memory, 2, 3), GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(GetPixel(memory, 5, 3), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(memory, 6, 0), 0xFFFFFFFFu);  // outside

    // A bottom-up 24-bit row drawn twice as wide.
    struct {
        BITMAPINFOHEADER h;
        // Gives the header the trailing colour slot of a BITMAPINFO, so the cast below covers a
        // whole one. A 24-bit bitmap does not use it.
        RGBQUAD none;
    } info{{40, 3, 1, 1, 24, BI_RGB, 0, 0, 0, 0, 0}, {}};
    // Nine bytes of pixels are padded to twelve, since rows end on four-byte boundaries. The first
    // triple has its 255 in the red byte, so the row reads red, green, blue.
    const uint8_t row[12] = {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0};  // blue, green, red as B G R bytes
    EXPECT_EQ(StretchDIBits(memory, 0, 0, 6, 1, 0, 0, 3, 1, row, reinterpret_cast<const BITMAPINFO*>(&info),
                            DIB_RGB_COLORS, SRCCOPY),
              1);
    auto s = qvr::gdi::dc_surface(memory);
    ASSERT_TRUE(s);
    EXPECT_EQ(std::vector<uint32_t>(s->pixels.begin(), s->pixels.begin() + 6),
              (std::vector<uint32_t>{0xFF0000, 0xFF0000, 0x00FF00, 0x00FF00, 0x0000FF, 0x0000FF}));
    // BitBlt between contexts, clipped at the edges.
    HDC other = CreateCompatibleDC(memory);
    HBITMAP small = CreateCompatibleBitmap(memory, 2, 2);
    SelectObject(other, small);
    // Destination column -1 is dropped along with source column 3, so columns 0 and 1 receive
    // source columns 4 and 5: blue from the stretched row, then white from the row below.
    EXPECT_TRUE(BitBlt(other, -1, 0, 3, 2, memory, 3, 0, SRCCOPY));
    auto t = qvr::gdi::dc_surface(other);
    EXPECT_EQ(t->pixels, (std::vector<uint32_t>{0x0000FF, 0x0000FF, 0xFFFFFF, 0xFFFFFF}));
    EXPECT_EQ(SelectObject(memory, first), canvas);
    EXPECT_TRUE(DeleteObject(canvas));
    // `small` is still selected here; deleting the context releases it, so the delete after it
    // succeeds.
    EXPECT_TRUE(DeleteDC(other));
    EXPECT_TRUE(DeleteObject(small));
    EXPECT_TRUE(DeleteObject(red));
    EXPECT_TRUE(DeleteDC(memory));
    // Process-wide, so a context, bitmap or brush left over from this test would show.
    EXPECT_EQ(qvr::gdi::live_object_count(), 0u);
}

TEST_F(GdiTest, FontsIconsAndTheWaitCursor) {
    LOGFONT f{};
    f.lfHeight = -11;
    f.lfWeight = FW_BOLD;
    std::strcpy(f.lfFaceName, "MS Sans Serif");
    HFONT bold = CreateFontIndirect(&f);
    LOGFONT back{};
    ASSERT_EQ(GetObject(bold, sizeof back, &back), static_cast<int>(sizeof back));
    EXPECT_EQ(back.lfWeight, 700);
    EXPECT_STREQ(back.lfFaceName, "MS Sans Serif");
    EXPECT_TRUE(DeleteObject(bold));

    HDC memory = CreateCompatibleDC(nullptr);
    HBITMAP canvas = CreateCompatibleBitmap(nullptr, 40, 40);
    SelectObject(memory, canvas);
    HICON hand = LoadIcon(nullptr, IDI_HAND);
    ASSERT_TRUE(hand);
    EXPECT_TRUE(DrawIcon(memory, 4, 4, hand));
    // Drawn at (4, 4), the icon has its own pixel (15, 15) at (19, 19).
    EXPECT_EQ(GetPixel(memory, 4 + 15, 4 + 15), RGB(255, 0, 0));
    // Above and left of the icon, the new bitmap keeps its initial black.
    EXPECT_EQ(GetPixel(memory, 2, 2), RGB(0, 0, 0));
    EXPECT_TRUE(DestroyIcon(hand));
    // The module's icon (Tool.ico: 32 x 32, colour (8x, 8y, 128)).
    HICON tool = LoadIcon(nullptr, "Tool");
    ASSERT_TRUE(tool);
    EXPECT_TRUE(DrawIcon(memory, 0, 0, tool));
    // Steps of 5 sample 7 x 7 points; the largest channel value is 30 * 8 = 240, so none overflows
    // a byte.
    for (int y = 0; y < 32; y += 5)
        for (int x = 0; x < 32; x += 5)
            ASSERT_EQ(GetPixel(memory, x, y), RGB(x * 8, y * 8, 128)) << x << "," << y;
    EXPECT_TRUE(DestroyIcon(tool));
    EXPECT_FALSE(LoadIcon(nullptr, "NoSuchIcon"));

    EXPECT_FALSE(qvr::gdi::wait_cursor_shown());
    HCURSOR before = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    EXPECT_TRUE(qvr::gdi::wait_cursor_shown());
    // The earlier cursor is put back because the current one is shared state that outlives this
    // test's objects.
    SetCursor(before);
    EXPECT_FALSE(qvr::gdi::wait_cursor_shown());
    // The context goes first, since the canvas is still selected into it.
    DeleteDC(memory);
    DeleteObject(canvas);
}

} // namespace
