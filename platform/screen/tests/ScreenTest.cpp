// The screen, offscreen: what a person sees of a dialog is where the model
// has it, and the person's clicks and keys through Qt reach the model.

#include "platform/controls/tests/TestIds.h"

#include "platform/controls/Controls.h"
#include "platform/controls/Input.h"
#include "platform/gdi/Surface.h"
#include "platform/screen/Screen.h"
#include "platform/user/Message.h"
#include "platform/user/MessageBox.h"
#include "platform/user/MessageBoxScript.h"
#include "platform/user/Window.h"
#include "platform/user/WindowState.h"
#include "platform/user/tests/Watchdog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QGroupBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTabBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using qvr::screen::Screen;

// Answering TRUE to WM_INITDIALOG leaves the first focus to the dialog manager, and FALSE to the
// rest leaves them to its default handling. No answer here ends the dialog, so a test that creates
// one destroys it itself.
BOOL plain_dialog(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

class ScreenTest : public qvr::user::testing::UserTest {
protected:
    // Qt reads the platform's name when its application object is made, so the variable is set
    // before the screen opens. A failed assertion here keeps the test's body from running, so the
    // bodies use screen without checking it.
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        screen = Screen::open();
        ASSERT_TRUE(screen) << "Qt's offscreen platform is part of qt6-base";
    }
    // A test may have dropped the screen already; resetting an empty pointer does nothing.
    void TearDown() override { screen.reset(); }

    // Serves the model's queue and Qt's events until both are quiet.
    void pump(HWND dialog) {
        // A message handled here can raise Qt events, and a Qt event can post messages, so the two
        // are served in turn. The count is fixed at four, so an exchange that keeps renewing
        // itself across rounds does not hold the test here.
        for (int round = 0; round < 4; ++round) {
            screen->process_events();
            MSG msg;
            // IsDialogMessage dispatches what it accepts, so such a message must not be dispatched
            // a second time. It is also what turns Tab into a move of the focus, which is why
            // tests pass their dialog; with a null one, messages go straight to their windows.
            while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
                if (!dialog || !IsDialogMessage(dialog, &msg)) {
                    TranslateMessage(&msg);
                    DispatchMessage(&msg);
                }
        }
        // What the last round changed in the model reaches the widgets here, so a test can compare
        // both sides right after a pump.
        screen->sync();
    }

    static void click(QWidget* w, QPoint at = {}) {
        // A point of (0, 0) counts as null, so it means the centre as well, and the very corner
        // cannot be clicked. A widget of 100 x 20 is clicked at (49, 9), since the centre of a
        // QRect rounds down.
        if (at.isNull())
            at = w->rect().center();
        const QPointF global = w->mapToGlobal(QPointF(at));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // The buttons of a mouse event are those held after it: left for the press, none for the
        // release.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        // sendEvent delivers at once and to this very widget, without looking for a child under
        // the point. What the click posts to the model's queue still waits for a pump.
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }

    // The key code and the text travel separately: Key_I with "i" types a letter, while Key_Tab
    // goes without text.
    static void key(QWidget* w, int k, const QString& text = {}, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, k, mods, text);
        QKeyEvent release(QEvent::KeyRelease, k, mods, text);
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }

    std::unique_ptr<Screen> screen;
};

// A window's caption and small icon are its title bar's and taskbar
// button's, minimised too: the toolbox's sheet swaps both when it minimises.
TEST_F(ScreenTest, TheCaptionAndTheSmallIconShowOnTheTitleMinimisedToo) {
    const HWND dlg = CreateDialogParam(nullptr, MAKEINTRESOURCE(IDD_EVERY), 0, plain_dialog, 0);
    ASSERT_TRUE(dlg);
    ShowWindow(dlg, SW_SHOWNORMAL);
    pump(dlg);
    QWidget* top = screen->widget_of(dlg);
    ASSERT_TRUE(top);
    EXPECT_TRUE(top->windowIcon().isNull());

    const HICON icon = LoadIcon(nullptr, IDI_EXCLAMATION);
    SendMessage(dlg, WM_SETICON, ICON_SMALL, static_cast<LPARAM>(reinterpret_cast<uintptr_t>(icon)));
    SetWindowText(dlg, "Printing page 3.");
    // The icon, the caption and the minimising all change before one pump, so the widget has to
    // take up the three together.
    ShowWindow(dlg, SW_SHOWMINNOACTIVE);
    pump(dlg);
    EXPECT_TRUE(top->isMinimized());
    EXPECT_EQ(top->windowTitle(), "Printing page 3.");
    ASSERT_FALSE(top->windowIcon().isNull());
    // The middle pixel of the 32 x 32 picture stands for the whole. The mask drops the alpha byte,
    // so just the colours are compared.
    const QImage shown = top->windowIcon().pixmap(32, 32).toImage();
    const auto picture = qvr::gdi::icon_surface(icon);
    ASSERT_TRUE(picture);
    EXPECT_EQ(shown.pixel(16, 16) & 0xFFFFFF, picture->at(16, 16) & 0xFFFFFF);

    // A null icon takes the small icon away; the widget must return to having none instead of
    // keeping the last one.
    SendMessage(dlg, WM_SETICON, ICON_SMALL, 0);
    pump(dlg);
    EXPECT_TRUE(top->windowIcon().isNull());
    DestroyWindow(dlg);
}

TEST_F(ScreenTest, EveryControlIsWhereTheTemplatePutsItAndThePictureIsItsPixels) {
    const HWND dlg = CreateDialogParam(nullptr, MAKEINTRESOURCE(IDD_EVERY), 0, plain_dialog, 0);
    ASSERT_TRUE(dlg);
    SetWindowText(dlg, "Every control of the screen test");
    ShowWindow(dlg, SW_SHOWNORMAL);
    HWND kind = GetDlgItem(dlg, IDC_KIND);
    for (const char* t : {"Plain paper", "Photo paper"})
        SendMessage(kind, CB_ADDSTRING, 0, qvr::user::PointerParam(t));
    // The index counts from zero, so this selects "Photo paper".
    SendMessage(kind, CB_SETCURSEL, 1, 0);
    SendDlgItemMessage(dlg, IDC_PROGRESS, PBM_SETPOS, 60, 0);
    // The trackbar takes its position in the last parameter, with TRUE asking for a redraw,
    // whereas the progress bar above takes its position in the first. The up-down below reads its
    // position from the low word.
    SendDlgItemMessage(dlg, IDC_LEVEL, TBM_SETPOS, TRUE, 30);
    SendDlgItemMessage(dlg, IDC_SPIN, UDM_SETPOS, 0, MAKELPARAM(3, 0));
    CheckRadioButton(dlg, IDC_RADIO1, IDC_RADIO3, IDC_RADIO2);
    SendDlgItemMessage(dlg, IDC_ICON, STM_SETIMAGE, IMAGE_ICON,
                       static_cast<LPARAM>(reinterpret_cast<uintptr_t>(LoadIcon(nullptr, IDI_EXCLAMATION))));
    pump(dlg);

    QWidget* top = screen->widget_of(dlg);
    ASSERT_TRUE(top);
    RECT client;
    GetClientRect(dlg, &client);
    // A client rectangle starts at (0, 0), so its right and bottom are its width and height. The
    // widget stands for the client area, without the title bar.
    EXPECT_EQ(top->size(), QSize(client.right, client.bottom));
    for (HWND child : qvr::user::children_of(dlg)) {
        QWidget* w = screen->widget_of(child);
        ASSERT_TRUE(w) << GetDlgCtrlID(child);
        RECT r;
        GetWindowRect(child, &r);
        POINT tl{r.left, r.top};
        // GetWindowRect answers in screen coordinates and QWidget::pos in the parent's, so the
        // corner is brought over first. With the client area at (100, 80), a child at (110, 100)
        // is expected at (10, 20).
        ScreenToClient(dlg, &tl);
        EXPECT_EQ(w->pos(), QPoint(tl.x, tl.y)) << GetDlgCtrlID(child);
        EXPECT_EQ(w->isVisible(), IsWindowVisible(child) != 0) << GetDlgCtrlID(child);
        // The combo's width is left out of the comparison; its place and visibility have been
        // checked above like the others'.
        if (GetDlgCtrlID(child) != IDC_KIND) {
            EXPECT_EQ(w->width(), r.right - r.left) << GetDlgCtrlID(child);
        }
    }

    const auto png = machine_root() / "every.png";
    ASSERT_TRUE(screen->save_png(dlg, png));
    // A person may keep the picture to look at (QVR_SCREEN_PNG_DIR).
    if (const char* keep = std::getenv("QVR_SCREEN_PNG_DIR"))
        std::filesystem::copy_file(png, std::filesystem::path(keep) / "every.png",
                                   std::filesystem::copy_options::overwrite_existing);
    QImage shot(QString::fromStdString(png.string()));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(client.right, client.bottom));
    // The picture static shows its 100 x 50 bitmap at the static's place.
    const HWND picture = GetDlgItem(dlg, IDC_PICTURE);
    RECT pr;
    GetWindowRect(picture, &pr);
    POINT at{pr.left, pr.top};
    ScreenToClient(dlg, &at);
    auto bitmap = qvr::gdi::bitmap_surface(static_cast<HBITMAP>(qvr::controls::static_image(picture)));
    ASSERT_TRUE(bitmap);
    const qreal scale = shot.devicePixelRatio();
    // Every seventh pixel each way is compared: for 100 x 50 that is 15 columns by 8 rows, 120
    // points. The assertion stops at the first mismatch, so a misplaced picture gives one failure
    // instead of a flood.
    for (int y = 0; y < bitmap->height; y += 7)
        for (int x = 0; x < bitmap->width; x += 7) {
            const QRgb px = shot.pixel(static_cast<int>((at.x + x) * scale), static_cast<int>((at.y + y) * scale));
            ASSERT_EQ(px & 0xFFFFFF, bitmap->at(x, y)) << x << "," << y;
        }
    // Elsewhere the dialog's face is the button face colour.
    EXPECT_EQ(shot.pixel(2, client.bottom - 2) & 0xFFFFFF, 0xC0C0C0u);
    DestroyWindow(dlg);
    // The sync after the destruction is what lets go of the widget; the lookup below must then
    // find none.
    screen->sync();
    EXPECT_FALSE(screen->widget_of(dlg));
}

TEST_F(ScreenTest, ClicksAndKeysThroughQtReachTheModel) {
    const HWND dlg = CreateDialogParam(nullptr, MAKEINTRESOURCE(IDD_EVERY), 0, plain_dialog, 0);
    ShowWindow(dlg, SW_SHOWNORMAL);
    pump(dlg);
    QWidget* top = screen->widget_of(dlg);
    auto* check = qobject_cast<QCheckBox*>(screen->widget_of(GetDlgItem(dlg, IDC_CHECK)));
    ASSERT_TRUE(check);
    click(check);
    pump(dlg);
    EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_CHECK), BST_CHECKED);
    EXPECT_TRUE(check->isChecked());
    // A disabled control takes no clicks.
    EnableWindow(GetDlgItem(dlg, IDC_CHECK), FALSE);
    // EnableWindow changes the model; the widget learns of it in this pump, so it has to come
    // before the click. A click that got through would clear the check set above.
    pump(dlg);
    click(check);
    pump(dlg);
    EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_CHECK), BST_CHECKED);

    auto* name = qobject_cast<QLineEdit*>(screen->widget_of(GetDlgItem(dlg, IDC_NAME)));
    ASSERT_TRUE(name);
    click(name);
    pump(dlg);
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, IDC_NAME));
    QKeyEvent shift_down(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    // Keys go to the top-level widget, not to the line edit; the model's focus, set by the click
    // above, decides who gets them. Shift is pressed and released by events of its own, so that H
    // is typed while it is held and i after it.
    QApplication::sendEvent(top, &shift_down);
    key(top, Qt::Key_H, "H", Qt::ShiftModifier);
    QKeyEvent shift_up(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
    QApplication::sendEvent(top, &shift_up);
    key(top, Qt::Key_I, "i");
    key(top, Qt::Key_Exclam, "!");
    pump(dlg);
    char text[32];
    GetDlgItemText(dlg, IDC_NAME, text, sizeof text);
    EXPECT_STREQ(text, "Hi!");
    EXPECT_EQ(name->text(), QString("Hi!"));
    // Tab moves the model's focus.
    key(top, Qt::Key_Tab);
    pump(dlg);
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, IDC_COUNT));
    DestroyWindow(dlg);
}

TEST_F(ScreenTest, APropertySheetSwitchesPagesByAClickOnItsTab) {
    PROPSHEETPAGE pages[2]{};
    const int templates[] = {IDD_PAGE_A, IDD_PAGE_B};
    for (int i = 0; i < 2; ++i) {
        pages[i].dwSize = sizeof pages[i];
        pages[i].pszTemplate = MAKEINTRESOURCE(templates[i]);
        pages[i].pfnDlgProc = plain_dialog;
    }
    PROPSHEETHEADER h{};
    h.dwSize = sizeof h;
    // A modeless sheet makes PropertySheet return the sheet's window at once, so the test can go
    // on and pump it.
    h.dwFlags = PSH_MODELESS;
    h.pszCaption = "Sheet";
    h.nPages = 2;
    h.ppsp = pages;
    const HWND sheet = static_cast<HWND>(PropertySheet(&h));
    // PropertySheet reports a failure as -1, which a plain test for null would let through.
    ASSERT_TRUE(IsWindow(sheet));
    pump(sheet);
    const HWND tab = static_cast<HWND>(SendMessage(sheet, PSM_GETTABCONTROL, 0, 0));
    auto* bar = qobject_cast<QTabBar*>(screen->widget_of(tab));
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->count(), 2);
    EXPECT_EQ(bar->tabText(1), QString("Second"));
    // tabRect is in the bar's own coordinates, as click expects.
    click(bar, bar->tabRect(1).center());
    pump(sheet);
    const HWND second = static_cast<HWND>(SendMessage(sheet, PSM_INDEXTOHWND, 1, 0));
    ASSERT_TRUE(second);
    EXPECT_EQ(static_cast<HWND>(SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)), second);
    EXPECT_EQ(bar->currentIndex(), 1);
    ASSERT_TRUE(screen->widget_of(second));
    EXPECT_TRUE(screen->widget_of(second)->isVisible());
    EXPECT_FALSE(screen->widget_of(static_cast<HWND>(SendMessage(sheet, PSM_INDEXTOHWND, 0, 0)))->isVisible());
    // The pages stand in a frame under the tabs.
    auto* pane = qobject_cast<QFrame*>(bar->property("qvr-pane").value<QObject*>());
    ASSERT_TRUE(pane);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_TRUE(pane->geometry().contains(screen->widget_of(second)->geometry()));
    // QRect's bottom is its last row, top + height - 1, so the frame shares one row with the tabs:
    // a bar at 10 with a height of 20 ends at 29, and the frame starts at 29.
    EXPECT_EQ(pane->geometry().top(), bar->geometry().bottom());
    const auto png = machine_root() / "sheet.png";
    ASSERT_TRUE(screen->save_png(sheet, png));
    if (const char* keep = std::getenv("QVR_SCREEN_PNG_DIR"))
        std::filesystem::copy_file(png, std::filesystem::path(keep) / "sheet.png",
                                   std::filesystem::copy_options::overwrite_existing);
    DestroyWindow(sheet);
}

// The dialog procedure below must convert to a plain function pointer, so its lambda can capture
// nothing and reaches the fixture's screen through this pointer.
Screen* g_screen = nullptr;

TEST_F(ScreenTest, AModalDialogOnScreenEndsByAClickOnItsButton) {
    g_screen = screen.get();
    // This call does not return until EndDialog, so the click has to come from inside its modal
    // loop, through a timer set while the dialog starts.
    const int result = DialogBoxParam(nullptr, MAKEINTRESOURCE(IDD_EVERY), 0,
                                      [](HWND d, UINT m, WPARAM w, LPARAM) -> BOOL {
                                          if (m == WM_INITDIALOG) {
                                              QTimer::singleShot(20, [d] {
                                                  // The timer may fire before the dialog's widgets
                                                  // exist; without this sync the lookup could give
                                                  // null, which click would dereference.
                                                  g_screen->sync();
                                                  click(g_screen->widget_of(GetDlgItem(d, IDOK)));
                                              });
                                              return TRUE;
                                          }
                                          if (m == WM_COMMAND && LOWORD(w) == IDOK) {
                                              // 11 is neither IDOK nor a failure's value, so
                                              // getting it back shows that the result came through
                                              // this handler.
                                              EndDialog(d, 11);
                                              return TRUE;
                                          }
                                          return FALSE;
                                      },
                                      0);
    EXPECT_EQ(result, 11);
    g_screen = nullptr;
}

TEST_F(ScreenTest, AMessageBoxIsARealDialogAnsweredByAClick) {
    QString seen_text, seen_title;
    // The timer is set before MessageBox because that call blocks until the box is answered. The
    // captured locals outlive it, as the answer comes from this click.
    QTimer::singleShot(20, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            seen_text = box->text();
            seen_title = box->windowTitle();
            // A button's object name is its command ID in decimal, "7" for IDNO, so it is found
            // without depending on its caption.
            for (QAbstractButton* b : box->buttons())
                if (b->objectName() == QString::number(IDNO))
                    click(b);
        }
    });
    EXPECT_EQ(MessageBox(0, "Remove the cartridge?", "VH Lumora Toolbox", MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL),
              IDNO);
    EXPECT_EQ(seen_text, QString("Remove the cartridge?"));
    EXPECT_EQ(seen_title, QString("VH Lumora Toolbox"));
    const auto log = qvr::user::MessageBoxScript::log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().answer, IDNO);
    EXPECT_EQ(log.back().buttons, "Yes|No");
}

// A box stands centred on its owner, wherever the owner is.
TEST_F(ScreenTest, AMessageBoxIsCentredOnItsOwner) {
    const HWND owner = CreateDialogParam(nullptr, MAKEINTRESOURCE(IDD_EVERY), 0, plain_dialog, 0);
    ASSERT_TRUE(owner);
    MoveWindow(owner, 300, 200, 400, 300, TRUE);
    ShowWindow(owner, SW_SHOWNORMAL);
    pump(owner);
    QPoint centre;
    // This fires once, at the loop's first chance, so the box must be visible by then: nothing
    // else here would answer it. The centre is read before the click, which ends the box.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            centre = box->frameGeometry().center();
            click(box->buttons().front());
        }
    });
    MessageBox(owner, "Close the door.", "VH Lumora Toolbox", MB_OK);
    EXPECT_NEAR(centre.x(), 300 + 400 / 2, 2);  // a rectangle's centre rounds
    EXPECT_NEAR(centre.y(), 200 + 300 / 2, 2);
    DestroyWindow(owner);
}

// A group box's label stands in its frame's top line: the text reaches
// above the line and below it.
TEST_F(ScreenTest, AGroupBoxsLabelSitsInItsFrameLine) {
    const HWND dlg = CreateDialogParam(nullptr, MAKEINTRESOURCE(IDD_EVERY), 0, plain_dialog, 0);
    ASSERT_TRUE(dlg);
    ShowWindow(dlg, SW_SHOWNORMAL);
    pump(dlg);
    HWND group = 0;
    for (HWND h = GetWindow(dlg, GW_CHILD); h && !group; h = GetWindow(h, GW_HWNDNEXT))
        if (qobject_cast<QGroupBox*>(screen->widget_of(h)))
            group = h;
    ASSERT_TRUE(group);
    QWidget* box = screen->widget_of(group);
    const QImage shot = box->grab().toImage();
    // The middle of the box is taken as the face colour; the search below needs it to be empty of
    // text and lines.
    const QRgb face = shot.pixel(shot.width() / 2, shot.height() / 2);
    int line = -1;
    // Column 1 lies left of the label, so going down it the first pixel unlike the face belongs to
    // the frame's top line. The line must be below row 0, or no room would be left for text above
    // it.
    for (int y = 0; y < shot.height() && line < 0; ++y)
        if (shot.pixel(1, y) != face)
            line = y;
    ASSERT_GT(line, 0);
    bool above = false, below = false;
    // Starting at column 6 keeps clear of the frame's left side, and a grey under 80 counts as
    // text. With the line at row 7, dark pixels at rows 4 and 11 set one flag each; those on row 7
    // set neither.
    for (int y = 0; y < shot.height() / 2; ++y)
        for (int x = 6; x < shot.width() / 2; ++x)
            if (qGray(shot.pixel(x, y)) < 80) {
                above = above || y < line;
                below = below || y > line;
            }
    EXPECT_TRUE(above);
    EXPECT_TRUE(below);
    DestroyWindow(dlg);
}

} // namespace

namespace {

TEST_F(ScreenTest, AWindowAskedForItsPictureSavesWhatAPersonSeesOfIt) {
    const HWND dlg = CreateDialogParam(nullptr, MAKEINTRESOURCE(IDD_EVERY), 0, plain_dialog, 0);
    ASSERT_TRUE(dlg);
    ShowWindow(dlg, SW_SHOWNORMAL);
    pump(dlg);
    // A child's request saves its top-level window; a number out of range saves nothing.
    EXPECT_EQ(SendMessage(GetDlgItem(dlg, IDC_KIND), qvr::user::kSavePictureMessage, 7, 0), 1);
    // Picture numbers count from zero, so kPictureNumbers itself is the first one refused.
    EXPECT_EQ(SendMessage(dlg, qvr::user::kSavePictureMessage, qvr::user::kPictureNumbers, 0), 0);
    const QImage saved((machine_root() / "screen" / "window-7.png").c_str());
    ASSERT_FALSE(saved.isNull());
    // The request went to the combo, yet the picture has the dialog's size.
    EXPECT_EQ(saved.size(), screen->widget_of(dlg)->size());
    // The screen goes while the dialog still exists, so the same message must now come back as 0
    // from a window that has no screen behind it.
    screen.reset();
    // Without a screen nobody saves.
    EXPECT_EQ(SendMessage(dlg, qvr::user::kSavePictureMessage, 8, 0), 0);
    DestroyWindow(dlg);
}

} // namespace
