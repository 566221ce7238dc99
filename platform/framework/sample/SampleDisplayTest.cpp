// The framework sample on a real X display (Xvfb), driven as a person
// drives it: xdotool's keys and clicks reach the sheet through the X server
// and Qt, and OK and Escape end the program.

#include "platform/framework/sample/Sample.h"

#include "platform/framework/tests/DialogFixture.h"
#include "platform/screen/tests/XServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace qvr::framework::sample;

class SampleDisplayTest : public qvr::framework::testing::DialogTest {
protected:
    void SetUp() override { open_screen_on(x.display()); }
    qvr::screen::testing::XServer x;

    // Runs the sample until it ends while `person` acts on the display from
    // another thread; what the person's xdotool answered.
    int run_with(SampleApp& app, const std::vector<std::string>& person) {
        int answer = -1;
        std::thread acting([&] { answer = x.xdotool(person); });
        EXPECT_EQ(app.Run(), 0);
        acting.join();
        return answer;
    }
};

// Finds the sample's visible window on the display; xdotool's "%1".
const std::vector<std::string> kFindSheet = {"search", "--sync", "--onlyvisible", "--name", "^Framework Sample$"};

TEST_F(SampleDisplayTest, EscapeOnTheDisplayEndsTheSample) {
    SampleApp app;
    ASSERT_TRUE(app.InitInstance());
    const HWND sheet = app.sheet.m_hWnd;
    auto person = kFindSheet;
    person.insert(person.end(), {"windowfocus", "--sync", "%1", "key", "Escape"});
    EXPECT_EQ(run_with(app, person), 0);
    EXPECT_FALSE(IsWindow(sheet));
}

TEST_F(SampleDisplayTest, AClickOnOkEndsTheSample) {
    SampleApp app;
    ASSERT_TRUE(app.InitInstance());
    const HWND sheet = app.sheet.m_hWnd;
    // The OK button's middle, in the sheet's client area.
    RECT ok;
    GetWindowRect(GetDlgItem(sheet, IDOK), &ok);
    POINT middle{(ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2};
    ScreenToClient(sheet, &middle);
    auto person = kFindSheet;
    person.insert(person.end(), {"mousemove", "--window", "%1", "--sync", std::to_string(middle.x),
                                 std::to_string(middle.y), "click", "1"});
    EXPECT_EQ(run_with(app, person), 0);
    EXPECT_FALSE(IsWindow(sheet));
}

// The about page's box stands centred on the sheet on a real display too.
TEST_F(SampleDisplayTest, TheHelloBoxStandsCentredOnTheSheet) {
    SampleApp app;
    ASSERT_TRUE(app.InitInstance());
    app.sheet.SetActivePage(&app.about);
    pump();
    QPoint centre;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                centre = box->frameGeometry().center();
                box->buttons().front()->click();
            }
    });
    SendMessage(app.about.m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_HELLO, BN_CLICKED),
                static_cast<LPARAM>(GetDlgItem(app.about.m_hWnd, IDC_HELLO)));
    RECT sheet;
    GetWindowRect(app.sheet.m_hWnd, &sheet);
    EXPECT_NEAR(centre.x(), (sheet.left + sheet.right) / 2, 2);
    EXPECT_NEAR(centre.y(), (sheet.top + sheet.bottom) / 2, 2);
    app.sheet.DestroyWindow();
}

} // namespace
