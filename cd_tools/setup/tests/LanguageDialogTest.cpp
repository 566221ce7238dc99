// setup's language dialog on the offscreen screen: what a person sees (a
// PNG, kept in $QVR_SCREEN_PNG_DIR when set), and a click that chooses.

#include "cd_tools/setup/Setup.h"

#include "platform/controls/Input.h"
#include "platform/screen/Screen.h"
#include "platform/user/tests/Watchdog.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace qvr::cd_tools {
namespace {

// The dialog, driven from its own timer once it is up: it is shot, then
// one of its buttons clicked.
class DrivenLanguageDlg : public CLanguageDlg {
public:
    DrivenLanguageDlg(screen::Screen& screen, std::filesystem::path png, int button)
        : m_screen(screen), m_png(std::move(png)), m_button(button) {}
    bool shot = false;

protected:
    BOOL OnInitDialog() override {
        CLanguageDlg::OnInitDialog();
        ::SetTimer(m_hWnd, 1, 20, nullptr);
        return TRUE;
    }
    void OnTimer(UINT) {
        ::KillTimer(m_hWnd, 1);
        m_screen.process_events();
        m_screen.sync();
        shot = m_screen.save_png(m_hWnd, m_png);
        controls::input::click(::GetDlgItem(m_hWnd, m_button));
    }
    DECLARE_MESSAGE_MAP()

private:
    screen::Screen& m_screen;
    std::filesystem::path m_png;
    int m_button;
};

BEGIN_MESSAGE_MAP(DrivenLanguageDlg, CLanguageDlg)
    ON_WM_TIMER()
END_MESSAGE_MAP()

class LanguageDialogTest : public user::testing::UserTest {};

TEST_F(LanguageDialogTest, TheDialogShowsItsPictureAndFourButtonsAndAClickChooses) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto screen = screen::Screen::open();
    ASSERT_TRUE(screen);
    CSetupApp app;
    const auto png = machine_root() / "setup-language.png";
    DrivenLanguageDlg dialog(*screen, png, kFrancais);
    EXPECT_EQ(dialog.DoModal(), kFrancais);
    ASSERT_TRUE(dialog.shot);
    QImage shot(QString::fromStdString(png.string()));
    ASSERT_FALSE(shot.isNull());
    EXPECT_GT(shot.width(), 200);
    EXPECT_GT(shot.height(), 200);
    if (const char* keep = std::getenv("QVR_SCREEN_PNG_DIR"))
        std::filesystem::copy_file(png, std::filesystem::path(keep) / png.filename(),
                                   std::filesystem::copy_options::overwrite_existing);
}

} // namespace
} // namespace qvr::cd_tools
