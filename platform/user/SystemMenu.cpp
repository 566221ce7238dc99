/*
 * Keeps a system menu for each window of this process that asks for one, as plain data with
 * nothing drawn. GetSystemMenu creates the entry, and the other menu calls reach it through the
 * handle, each holding one shared mutex for its whole run. Graying an item takes effect through
 * system_command_enabled, which looks the command up in the same items.
 */
#include "platform/user/SystemMenu.h"

#include "platform/user/Window.h"

#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Item {
    UINT id;
    UINT flags;
    std::string text;
};

struct Menu {
    HWND window;
    std::vector<Item> items;
};

std::vector<Item> default_items() {
    return {{SC_RESTORE, 0, "&Restore"}, {SC_MOVE, 0, "&Move"},         {SC_SIZE, 0, "&Size"},
            {SC_MINIMIZE, 0, "Mi&nimize"}, {SC_MAXIMIZE, 0, "Ma&ximize"}, {0, MF_SEPARATOR, ""},
            {SC_CLOSE, 0, "&Close\tAlt+F4"}};
}

// Handles are the window's handle: one menu a window, this process's only.
struct Menus {
    // Guards the map and the items in it. Pointers from menu_of and find hold only while it is
    // held, as an append may move the items and a lookup may erase a menu.
    std::mutex mutex;
    std::map<HWND, Menu> menus;
};

// Allocated once and not deleted, so the map stays usable while static objects are destroyed at
// exit.
Menus& menus() {
    static Menus* m = new Menus;
    return *m;
}

HWND window_of(HMENU menu) { return static_cast<HWND>(reinterpret_cast<uintptr_t>(menu)); }

// The item, or null; the lock must be held.
Item* find(Menu& m, UINT id, UINT flags) {
    if (flags & MF_BYPOSITION)
        return id < m.items.size() ? &m.items[id] : nullptr;
    // Separators are passed over because their id may equal a real one; they are reached by
    // position only.
    for (Item& i : m.items)
        if (i.id == id && !(i.flags & MF_SEPARATOR))
            return &i;
    return nullptr;
}

// The lock must be held. A menu whose window is gone is dropped here, when its handle is next
// used.
Menu* menu_of(HMENU h) {
    auto it = menus().menus.find(window_of(h));
    if (it == menus().menus.end())
        return nullptr;
    if (!IsWindow(it->first)) {
        menus().menus.erase(it);
        return nullptr;
    }
    return &it->second;
}

} // namespace

extern "C" {

HMENU GetSystemMenu(HWND hWnd, BOOL bRevert) {
    DWORD process = 0;
    // The comma expression fills in the process id before comparing it; a window of another
    // process gets no menu.
    if (!IsWindow(hWnd) || (GetWindowThreadProcessId(hWnd, &process), process != static_cast<DWORD>(::getpid())))
        return nullptr;
    std::lock_guard lock(menus().mutex);
    auto it = menus().menus.find(hWnd);
    // Reverting restores the default items, dropping appended ones and grayed states, and returns
    // null even on success.
    if (bRevert) {
        if (it != menus().menus.end())
            it->second.items = default_items();
        return nullptr;
    }
    if (it == menus().menus.end())
        it = menus().menus.emplace(hWnd, Menu{hWnd, default_items()}).first;
    return reinterpret_cast<HMENU>(static_cast<uintptr_t>(hWnd));
}

BOOL AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem) {
    std::lock_guard lock(menus().mutex);
    Menu* m = menu_of(hMenu);
    if (!m)
        return FALSE;
    // Only the state and separator bits are kept, so a position or other flag passed in does not
    // end up in GetMenuState's answer.
    m->items.push_back({static_cast<UINT>(uIDNewItem), uFlags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR),
                        (uFlags & MF_SEPARATOR) || !lpNewItem ? "" : lpNewItem});
    return TRUE;
}

BOOL EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable) {
    std::lock_guard lock(menus().mutex);
    Menu* m = menu_of(hMenu);
    Item* i = m ? find(*m, uIDEnableItem, uEnable) : nullptr;
    if (!i)
        return -1;
    const UINT before = i->flags & (MF_GRAYED | MF_DISABLED);
    // Replaces both state bits at once, so passing neither enables the item. The result is the
    // state before the call, with -1 for a missing item because 0 means it was enabled.
    i->flags = (i->flags & ~(MF_GRAYED | MF_DISABLED)) | (uEnable & (MF_GRAYED | MF_DISABLED));
    return static_cast<BOOL>(before);
}

UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags) {
    std::lock_guard lock(menus().mutex);
    Menu* m = menu_of(hMenu);
    Item* i = m ? find(*m, uId, uFlags) : nullptr;
    return i ? i->flags : static_cast<UINT>(-1);
}

int GetMenuItemCount(HMENU hMenu) {
    std::lock_guard lock(menus().mutex);
    Menu* m = menu_of(hMenu);
    return m ? static_cast<int>(m->items.size()) : -1;
}

int GetMenuStringA(HMENU hMenu, UINT uIDItem, LPSTR lpString, int cchMax, UINT flags) {
    std::lock_guard lock(menus().mutex);
    Menu* m = menu_of(hMenu);
    Item* i = m ? find(*m, uIDItem, flags) : nullptr;
    if (!i || !lpString || cchMax <= 0)
        return 0;
    // One place is kept for the null: "&Close" with cchMax 4 gives "&Cl" and returns 3.
    const std::string text = i->text.substr(0, static_cast<size_t>(cchMax - 1));
    text.copy(lpString, text.size());
    lpString[text.size()] = 0;
    return static_cast<int>(text.size());
}

BOOL DrawMenuBar(HWND hWnd) { return IsWindow(hWnd); }

} // extern "C"

namespace qvr::user {

bool system_command_enabled(HWND hwnd, UINT command) {
    std::lock_guard lock(menus().mutex);
    auto it = menus().menus.find(hwnd);
    if (it == menus().menus.end())
        return true;
    // The low four bits of a system command are for the system's own use and must be cleared to
    // match: 0xF012 is looked up as 0xF010, SC_MOVE. A command without an item counts as enabled,
    // as does a window without a menu.
    Item* i = find(it->second, command & 0xFFF0, MF_BYCOMMAND);
    return !i || !(i->flags & (MF_GRAYED | MF_DISABLED));
}

} // namespace qvr::user
