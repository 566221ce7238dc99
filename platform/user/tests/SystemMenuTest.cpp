// System menus: the default items, items added, a grey Close that the
// default procedure will not carry out, and the metrics and placing calls.

#include "platform/user/Message.h"
#include "platform/user/MessageNumbers.h"
#include "platform/user/Metrics.h"
#include "platform/user/SystemMenu.h"
#include "platform/user/Window.h"
#include "platform/user/WindowState.h"
#include "platform/user/tests/Watchdog.h"

#include <gtest/gtest.h>

namespace qvr::user::testing {
namespace {

using SystemMenuTest = UserTest;

HWND make_window() {
    WNDCLASS wc{};
    wc.lpszClassName = "MenuTest";
    wc.lpfnWndProc = DefWindowProc;
    RegisterClass(&wc);
    return CreateWindowEx(0, "MenuTest", "menu", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, 0, nullptr,
                          nullptr, nullptr);
}

TEST_F(SystemMenuTest, AGreyCloseKeepsTheWindowOpenUntilItIsEnabledAgain) {
    const HWND window = make_window();
    ASSERT_TRUE(window);
    HMENU menu = GetSystemMenu(window, FALSE);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(GetMenuItemCount(menu), 7);
    char text[32];
    EXPECT_GT(GetMenuStringA(menu, SC_CLOSE, text, sizeof text, MF_BYCOMMAND), 0);
    EXPECT_EQ(std::string(text).rfind("&Close", 0), 0u);
    ASSERT_TRUE(AppendMenuA(menu, MF_SEPARATOR, 0, nullptr));
    ASSERT_TRUE(AppendMenuA(menu, MF_STRING, 117, "About..."));
    EXPECT_EQ(GetMenuItemCount(menu), 9);
    EXPECT_EQ(GetMenuState(menu, 8, MF_BYPOSITION), MF_STRING);
    EXPECT_EQ(GetMenuState(menu, 999, MF_BYCOMMAND), static_cast<UINT>(-1));

    EXPECT_EQ(EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
    EXPECT_TRUE(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_TRUE(DrawMenuBar(window));
    SendMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
    SendMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(GetMenuItemCount(menu), -1); // the menu went with its window
}

TEST_F(SystemMenuTest, RevertingGivesTheDefaultItemsBack) {
    const HWND window = make_window();
    HMENU menu = GetSystemMenu(window, FALSE);
    AppendMenuA(menu, MF_STRING, 117, "About...");
    EnableMenuItem(menu, SC_CLOSE, MF_GRAYED);
    EXPECT_EQ(GetSystemMenu(window, TRUE), nullptr);
    EXPECT_EQ(GetMenuItemCount(menu), 7);
    EXPECT_EQ(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND), 0u);
    EXPECT_EQ(GetSystemMenu(0, FALSE), nullptr);
    DestroyWindow(window);
}

TEST_F(SystemMenuTest, PlacingKeepsWhatTheFlagsSayAndTheDesktopCoversTheScreen) {
    const HWND window = make_window();
    RECT r{};
    GetWindowRect(window, &r);
    EXPECT_EQ(r.right - r.left, 640); // left to the system
    ASSERT_TRUE(SetWindowPos(window, 0, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    GetWindowRect(window, &r);
    EXPECT_EQ(r.left, 30);
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.right - r.left, 640);
    ASSERT_TRUE(SetWindowPos(window, 0, 0, 0, 300, 200, SWP_NOMOVE));
    GetWindowRect(window, &r);
    EXPECT_EQ(r.left, 30);
    EXPECT_EQ(r.bottom - r.top, 200);
    const HWND desktop = GetDesktopWindow();
    EXPECT_TRUE(IsWindow(desktop));
    EXPECT_EQ(GetDesktopWindow(), desktop);
    GetWindowRect(desktop, &r);
    EXPECT_EQ(r.right - r.left, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(r.bottom - r.top, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_FALSE(IsWindowVisible(desktop));
    EXPECT_FALSE(SetWindowPos(0, 0, 0, 0, 1, 1, 0));
    DestroyWindow(window);
}

} // namespace
} // namespace qvr::user::testing
