// The picture controls on the offscreen screen: what a person sees of the
// dialog is what each control painted.

#include "PictureIds.h"

#include "toolbox/PictureCtrl.h"

#include "platform/framework/Dialog.h"
#include "platform/framework/tests/DialogFixture.h"
#include "platform/gdi/Surface.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

class ScreenPicturesDlg : public CDialog {
public:
    ScreenPicturesDlg() : CDialog(IDD_PICTURES) {}
    CPictureCtrl fitted, framed;

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        framed.SetBorder(2);
        return TRUE;
    }
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Control(dx, IDC_FITTED, fitted);
        DDX_Control(dx, IDC_FRAMED, framed);
    }
};

using PictureScreenTest = qvr::framework::testing::DialogTest;

TEST_F(PictureScreenTest, TheScreenShowsWhatThePicturesPaint) {
    open_screen();
    CWinApp app("Pictures");
    ScreenPicturesDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_PICTURES));
    ShowWindow(dlg.m_hWnd, SW_SHOWNORMAL);
    pump();
    shoot(dlg.m_hWnd, "toolbox-pictures.png");
    const QImage shot(QString::fromStdString((machine_root() / "toolbox-pictures.png").string()));
    ASSERT_FALSE(shot.isNull());
    for (CPictureCtrl* picture : {&dlg.fitted, &dlg.framed}) {
        const auto painted = qvr::gdi::window_surface(picture->m_hWnd);
        ASSERT_TRUE(painted);
        RECT r;
        GetWindowRect(picture->m_hWnd, &r);
        POINT origin{r.left, r.top};
        ScreenToClient(dlg.m_hWnd, &origin);
        for (int y = 0; y < painted->height; ++y)
            for (int x = 0; x < painted->width; ++x)
                ASSERT_EQ(shot.pixel(origin.x + x, origin.y + y) & 0xFFFFFFu, painted->at(x, y))
                    << picture->GetDlgCtrlID() << " at " << x << "," << y;
    }
    // The red frame of the second, as the model drew it.
    EXPECT_EQ(qvr::gdi::window_surface(dlg.framed.m_hWnd)->at(0, 0), 0xFF0000u);
    dlg.DestroyWindow();
}

} // namespace
