#pragma once
// PmlManagerWindow: the window on the host program's thread that receives
// every port's PML channel notices. PMLActualInit makes it on the calling
// thread (whose message loop then runs its procedure); PMLActualDeInit ends
// it.

#include "qvrmgmt.h" // the exports
#include "platform/user/Types.h"

#include <cstdint>

namespace qvr::pml {

inline constexpr const char* kPmlWindowClass = "VHTOL_PMLMAN_Window_Class";

class PmlProcess;

// The procedure of the manager window and of the callback clients' hidden
// windows: channel notices (on the manager window only), client notices (on
// a hidden window), else the default procedure.
LRESULT PmlManagerWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Registers the class in this process unless it is; false when it cannot.
// Called under PML_GLOBAL_MUTEX.
bool PmlEnsureWindowClass(PmlProcess& pml);
// A window of the class on the calling thread: no title, no parent,
// overlapped, size 0, never shown. 0 when it cannot be made.
HWND PmlMakeClassWindow(PmlProcess& pml);

} // namespace qvr::pml
