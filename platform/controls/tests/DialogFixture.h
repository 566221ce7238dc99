#pragma once
// A modeless test dialog (IDD_EVERY) that records what its procedure saw,
// and a pump that serves it as a modal loop would.

#include "TestIds.h"

#include "platform/controls/Controls.h"
#include "platform/controls/Input.h"
#include "platform/user/Message.h"
#include "platform/user/Window.h"
#include "platform/user/tests/Watchdog.h"

#include <gtest/gtest.h>
#include <vector>

namespace qvr::controls::testing {

struct Seen {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};

// What the dialog procedures of a test saw, in order.
inline std::vector<Seen>& seen() {
    static std::vector<Seen> s;
    return s;
}

inline BOOL recording_proc(HWND, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COMMAND || message == WM_INITDIALOG || message == WM_HSCROLL || message == WM_VSCROLL ||
        message == WM_NOTIFY || message == WM_SHOWWINDOW || message == WM_ACTIVATEAPP)
        seen().push_back({message, wparam, lparam});
    return message == WM_INITDIALOG;
}

// The WM_COMMAND notifications seen, as (id, code).
inline std::vector<std::pair<int, int>> commands() {
    std::vector<std::pair<int, int>> out;
    for (const Seen& s : seen())
        if (s.message == WM_COMMAND)
            out.emplace_back(LOWORD(s.wparam), HIWORD(s.wparam));
    return out;
}

// Those of one control.
inline std::vector<std::pair<int, int>> commands_of(int id) {
    std::vector<std::pair<int, int>> out;
    for (auto c : commands())
        if (c.first == id)
            out.push_back(c);
    return out;
}

// The BN_CLICKED ones, by id.
inline std::vector<int> clicks() {
    std::vector<int> out;
    for (auto [id, code] : commands())
        if (code == BN_CLICKED)
            out.push_back(id);
    return out;
}

class DialogTest : public user::testing::UserTest {
protected:
    void SetUp() override {
        seen().clear();
        dlg = CreateDialogParam(nullptr, MAKEINTRESOURCE(IDD_EVERY), 0, recording_proc, 77);
        ASSERT_TRUE(dlg);
        ShowWindow(dlg, SW_SHOWNORMAL);
        SetForegroundWindow(dlg);
    }
    void TearDown() override {
        if (IsWindow(dlg))
            DestroyWindow(dlg);
    }

    HWND item(int id) const { return GetDlgItem(dlg, id); }

    // Serves everything queued, through the dialog manager.
    void pump() {
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
            if (!IsDialogMessage(dlg, &msg)) {
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
    }

    HWND dlg = 0;
};

} // namespace qvr::controls::testing
