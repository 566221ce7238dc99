#pragma once
// Windows' system menus: each top-level window has one (Restore, Move, Size,
// Minimize, Maximize, a separator and Close), which a program may change
// through GetSystemMenu. The default window procedure carries out a system
// command only while the command's item is enabled, so a grey Close cannot
// close the window. Menus live in the process of their window.

#include "platform/user/Types.h"

typedef struct HMENU__* HMENU;
typedef uintptr_t UINT_PTR;

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT SC_SIZE = 0xF000;
constexpr UINT SC_MOVE = 0xF010;

extern "C" {

// The window's system menu; with bRevert TRUE it is put back to the default
// and NULL is returned. NULL for a window of another process or none.
HMENU GetSystemMenu(HWND hWnd, BOOL bRevert);
// Appends an item (or a separator); FALSE for an unknown menu.
BOOL AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
// Sets MF_ENABLED, MF_GRAYED or MF_DISABLED on an item by command or by
// position; answers the item's flags before, or -1 when there is no such item.
BOOL EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable);
// The item's flags (MF_GRAYED, MF_DISABLED, MF_SEPARATOR), or -1.
UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags);
int GetMenuItemCount(HMENU hMenu);
// The item's text (at most cchMax - 1 characters); its length, 0 when none.
int GetMenuStringA(HMENU hMenu, UINT uIDItem, LPSTR lpString, int cchMax, UINT flags);
// Redraws the window's menu bar (the screen shows the menus as they are).
BOOL DrawMenuBar(HWND hWnd);

} // extern "C"

namespace qvr::user {
// Whether the default procedure may carry out the system command: true
// unless the window's system menu has the command's item grey or disabled.
bool system_command_enabled(HWND hwnd, UINT command);
} // namespace qvr::user
