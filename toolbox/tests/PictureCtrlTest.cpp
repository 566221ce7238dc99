// The picture control in a dialog: fitted, framed, unscaled and palette
// pictures as the model paints them, malformed bitmaps refused, the
// bitmaps' owners, and no GDI object left behind.

#include "PictureIds.h"

#include "toolbox/PictureCtrl.h"

#include "platform/framework/App.h"
#include "platform/framework/Dialog.h"
#include "platform/gdi/Surface.h"
#include "platform/user/tests/Watchdog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class PicturesDlg : public CDialog {
public:
    PicturesDlg() : CDialog(IDD_PICTURES) {}
    CPictureCtrl fitted, framed, unscaled, nameless;

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        framed.SetBorder(0);
        unscaled.SetNoFit();
        unscaled.SetBorder(7);  // no such colour: black
        return TRUE;
    }
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Control(dx, IDC_FITTED, fitted);
        DDX_Control(dx, IDC_FRAMED, framed);
        DDX_Control(dx, IDC_UNSCALED, unscaled);
        DDX_Control(dx, IDC_NAMELESS, nameless);
    }
};

class PictureCtrlTest : public qvr::user::testing::UserTest {
protected:
    // Makes the dialog, shows it and lets it paint.
    void show(PicturesDlg& dlg) {
        ASSERT_TRUE(dlg.Create(IDD_PICTURES));
        ShowWindow(dlg.m_hWnd, SW_SHOWNORMAL);
        paint_all();
    }
    void paint_all() {
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
    }
    // The control's client area as it painted it.
    static qvr::gdi::Surface shot(CWnd& control) {
        auto s = qvr::gdi::window_surface(control.m_hWnd);
        EXPECT_TRUE(s);
        return s ? *s : qvr::gdi::Surface{};
    }
    // The bitmap as StretchBlt draws it at width × height.
    static qvr::gdi::Surface stretched(HBITMAP bitmap, int width, int height) {
        HDC screen = GetDC(0);
        HDC from = CreateCompatibleDC(screen);
        HDC to = CreateCompatibleDC(screen);
        HBITMAP canvas = CreateCompatibleBitmap(screen, width, height);
        HGDIOBJ old_from = SelectObject(from, bitmap);
        HGDIOBJ old_to = SelectObject(to, canvas);
        BITMAP bm{};
        GetObject(bitmap, sizeof bm, &bm);
        SetStretchBltMode(to, COLORONCOLOR);
        StretchBlt(to, 0, 0, width, height, from, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
        SelectObject(from, old_from);
        SelectObject(to, old_to);
        auto out = qvr::gdi::bitmap_surface(canvas);
        DeleteDC(from);
        DeleteDC(to);
        DeleteObject(canvas);
        ReleaseDC(0, screen);
        return out ? *out : qvr::gdi::Surface{};
    }
    static uint32_t face() { return GetSysColor(COLOR_BTNFACE) & 0xFFFFFF; }
    static uint32_t rgb_of(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
};

TEST_F(PictureCtrlTest, PicturesArePaintedFittedFramedAndUnscaledAtTheTopLeft) {
    CWinApp app("Pictures");
    HBITMAP pal8 = LoadBitmap(nullptr, "Pal8");
    ASSERT_TRUE(pal8);
    const auto source = qvr::gdi::bitmap_surface(pal8);
    ASSERT_TRUE(source);
    PicturesDlg dlg;
    show(dlg);
    const uint32_t black = 0;

    // 100 × 50 fitted into 84 × 91: 84 × 42 at the top left.
    const auto fitted = shot(dlg.fitted);
    ASSERT_EQ(fitted.width, 84);
    ASSERT_EQ(fitted.height, 91);
    const auto fitted_expected = stretched(pal8, 84, 42);
    for (int y = 0; y < fitted.height; ++y)
        for (int x = 0; x < fitted.width; ++x)
            ASSERT_EQ(fitted.at(x, y), y < 42 ? fitted_expected.at(x, y) : face()) << x << "," << y;

    // With a black frame: the frame is 84 × 42, the picture 82 × 40 in it.
    const auto framed = shot(dlg.framed);
    const auto framed_expected = stretched(pal8, 82, 40);
    for (int y = 0; y < framed.height; ++y)
        for (int x = 0; x < framed.width; ++x) {
            const bool frame = y < 42 && (x == 0 || y == 0 || x == 83 || y == 41);
            const uint32_t want = y >= 42 ? face() : frame ? black : framed_expected.at(x - 1, y - 1);
            ASSERT_EQ(framed.at(x, y), want) << x << "," << y;
        }

    // Unscaled with a frame: 86 does not fit the width, so the frame is
    // 84 × 52 and the picture 82 × 50 at (1, 1), cut on the right.
    const auto unscaled = shot(dlg.unscaled);
    for (int y = 0; y < unscaled.height; ++y)
        for (int x = 0; x < unscaled.width; ++x) {
            const bool frame = y < 52 && (x == 0 || y == 0 || x == 83 || y == 51);
            const uint32_t want = y >= 52 ? face() : frame ? black : source->at(x - 1, y - 1);
            ASSERT_EQ(unscaled.at(x, y), want) << x << "," << y;
        }

    // A template text that names no bitmap: nothing drawn, and nothing to
    // hand back when a bitmap comes.
    std::string name = "x";
    dlg.nameless.GetPictureName(name);
    EXPECT_EQ(name, "");
    HBITMAP mine = CreateCompatibleBitmap(nullptr, 8, 8);
    EXPECT_EQ(dlg.nameless.SetBitmap(mine), nullptr);
    dlg.DestroyWindow();
    DeleteObject(pal8);
}

TEST_F(PictureCtrlTest, APictureWithItsPaletteLooksTheSameAndKeepsItsName) {
    CWinApp app("Pictures");
    PicturesDlg dlg;
    show(dlg);
    const auto plain = shot(dlg.fitted);
    std::string name;
    dlg.fitted.GetPictureName(name);
    EXPECT_EQ(name, "Pal8");  // loaded at the first paint, by its template text

    HBITMAP before = dlg.fitted.SetPicture("Pal8", TRUE);
    ASSERT_TRUE(before);
    dlg.fitted.GetPictureName(name);
    EXPECT_EQ(name, "Pal8");  // a redraw of the same picture need load nothing
    paint_all();
    const auto with_palette = shot(dlg.fitted);
    EXPECT_EQ(with_palette.pixels, plain.pixels);
    // The bitmap handed back is the caller's and still good.
    BITMAP bm{};
    EXPECT_EQ(GetObject(before, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_TRUE(DeleteObject(before));
    dlg.DestroyWindow();
}

TEST_F(PictureCtrlTest, ABitmapWhoseSizesDoNotFitItsBytesIsRefused) {
    CWinApp app("Pictures");
    PicturesDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_PICTURES));
    paint_all();
    for (BOOL palette : {TRUE, FALSE})
        for (const char* bad : {"Truncated", "TooWide", "HugeHeader", "Missing"}) {
            HBITMAP old = dlg.fitted.SetPicture(bad, palette);
            if (old)
                DeleteObject(old);
            EXPECT_EQ(dlg.fitted.SetBitmap(nullptr), nullptr) << bad << " " << palette;  // nothing attached
        }
    dlg.DestroyWindow();
}

TEST_F(PictureCtrlTest, TheControlFreesWhatItOwnsAndNothingElse) {
    CWinApp app("Pictures");
    const size_t before = qvr::gdi::live_object_count();
    HBITMAP handed_back = nullptr;
    {
        PicturesDlg dlg;
        show(dlg);
        DeleteObject(dlg.framed.SetPicture("Pal8", TRUE));  // now with a palette of its own
        paint_all();
        handed_back = dlg.unscaled.SetBitmap(CreateCompatibleBitmap(nullptr, 4, 4));
        ASSERT_TRUE(handed_back);
        dlg.DestroyWindow();
    }
    EXPECT_EQ(qvr::gdi::live_object_count(), before + 1);  // only the one handed back
    EXPECT_TRUE(DeleteObject(handed_back));
    EXPECT_EQ(qvr::gdi::live_object_count(), before);
}

TEST_F(PictureCtrlTest, APartOfTheBitmapRepaintsWhereItIsDrawn) {
    CWinApp app("Pictures");
    PicturesDlg dlg;
    show(dlg);
    DeleteObject(dlg.fitted.SetBitmap(CreateCompatibleBitmap(nullptr, 49, 49)));
    paint_all();
    struct Case {
        RECT part;
        bool any;
        RECT expected;
    } cases[] = {
        {{0, 10, 49, 20}, true, {0, 17, 84, 34}},
        {{0, 0, 49, 49}, true, {0, 0, 84, 84}},
        {{0, 84, 49, 90}, false, {}},  // below the fitted height
    };
    for (const Case& c : cases) {
        dlg.fitted.InvalidateBitmapRect(c.part);
        RECT update{};
        EXPECT_EQ(GetUpdateRect(dlg.fitted.m_hWnd, &update, FALSE) != 0, c.any) << c.part.top;
        if (c.any) {
            EXPECT_EQ(update.left, c.expected.left);
            EXPECT_EQ(update.top, c.expected.top);
            EXPECT_EQ(update.right, c.expected.right);
            EXPECT_EQ(update.bottom, c.expected.bottom);
        }
        paint_all();
    }
    dlg.DestroyWindow();
}

// The toolbox's own pictures load as its dialogs ask for them: the alert's
// plainly, the hue selection's with its palette of at most 256 colours.
TEST_F(PictureCtrlTest, TheToolboxsPicturesLoad) {
    CWinApp app("Pictures");
    PicturesDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_PICTURES));
    paint_all();
    struct Case {
        const char* name;
        BOOL palette;
        int width, height, bits;
    } cases[] = {{"IDB_PENMISO", FALSE, 150, 120, 24}, {"IDB_HUESEL_IMAGE", TRUE, 180, 180, 8}};
    for (const Case& c : cases) {
        DeleteObject(dlg.fitted.SetPicture(c.name, c.palette));
        HBITMAP shown = dlg.fitted.SetBitmap(nullptr);
        ASSERT_TRUE(shown) << c.name;
        BITMAP bm{};
        ASSERT_EQ(GetObject(shown, sizeof bm, &bm), static_cast<int>(sizeof bm));
        EXPECT_EQ(bm.bmWidth, c.width) << c.name;
        EXPECT_EQ(bm.bmHeight, c.height) << c.name;
        DeleteObject(shown);
    }
    dlg.DestroyWindow();
}

TEST(PictureFitTest, AFittedPictureKeepsItsAspect) {
    struct Case {
        int w, h, bw, bh;
        SIZE fit;
    } cases[] = {
        {84, 91, 100, 50, {84, 42}},
        {84, 91, 50, 100, {45, 91}},
        {84, 91, 49, 49, {84, 84}},
        {84, 91, 0, 10, {0, 0}},
    };
    for (const Case& c : cases) {
        const SIZE fit = CPictureCtrl::AspectFit(c.w, c.h, c.bw, c.bh);
        EXPECT_EQ(fit.cx, c.fit.cx) << c.bw << "x" << c.bh;
        EXPECT_EQ(fit.cy, c.fit.cy) << c.bw << "x" << c.bh;
    }
}

} // namespace
