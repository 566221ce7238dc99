#pragma once
// Message numbers the tests and the peer program agree on.

#include "platform/user/Types.h"

namespace qvr::user::testing {

constexpr UINT kEcho = WM_USER + 1;       // answers wParam * 2, reports "msg ..."
constexpr UINT kQuietEcho = WM_USER + 2;  // answers wParam * 2, reports nothing
constexpr UINT kModal = WM_USER + 100;    // runs a nested loop until kEndModal, answers 42
constexpr UINT kEndModal = WM_USER + 101; // posted: ends the nested loop
constexpr UINT kHang = WM_USER + 102;     // never returns
constexpr UINT kSendBack = WM_USER + 103; // sends kEcho to the window in lParam, answers its result + 1
constexpr UINT kBox = WM_USER + 104;      // raises a message box, reports "box <answer>", answers it

} // namespace qvr::user::testing
