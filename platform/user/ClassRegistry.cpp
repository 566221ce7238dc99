/*
 * Keeps two maps under one mutex: window classes by lower-cased name, and this process's windows
 * by handle, each with its procedure and the key of its class. That key is the link between them:
 * remove_class scans the windows for it and refuses while one still carries it. Lookups hand out
 * copies of procedures and registrations, so a caller can run a window procedure after the lock is
 * released. begin_destroy lets one caller per window through, until the window is removed or added
 * again.
 */
#include "platform/user/ClassRegistry.h"

#include "platform/user/SharedTables.h"

#include <cctype>
#include <utility>

namespace qvr::user {

ClassRegistry& ClassRegistry::get() {
    // Never destroyed: threads may still end (and unregister their windows)
    // while the process's static objects are being torn down.
    static ClassRegistry* const registry = new ClassRegistry;
    return *registry;
}

std::string ClassRegistry::key_of(std::string_view name) {
    std::string key(name);
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// Returns 0 for a missing name or procedure, extra bytes outside 0..kMaxWindowExtra, a name of
// kMaxClassName characters or more, or a name already registered in any letter case.
ATOM ClassRegistry::add_class(const WNDCLASS& wc) {
    if (!wc.lpszClassName || !*wc.lpszClassName || !wc.lpfnWndProc || wc.cbWndExtra < 0 ||
        wc.cbWndExtra > static_cast<int>(kMaxWindowExtra) || std::string_view(wc.lpszClassName).size() >= kMaxClassName)
        return 0;
    std::lock_guard guard(m_lock);
    auto [it, inserted] = m_classes.try_emplace(key_of(wc.lpszClassName));
    if (!inserted)
        return 0;
    Class& c = it->second;
    c.wc = wc;
    c.name = wc.lpszClassName;
    c.menu = wc.lpszMenuName ? wc.lpszMenuName : "";
    // The stored pointers aim at strings inside the map node, which stays put while other classes
    // come and go, so the caller's own buffers need not outlive the call.
    c.wc.lpszClassName = c.name.c_str();
    c.wc.lpszMenuName = wc.lpszMenuName ? c.menu.c_str() : nullptr;
    c.atom = m_next_atom++;
    // The number after 0xFFFF wraps to 0, which means failure, so numbering restarts at 0xC000.
    if (m_next_atom == 0)
        m_next_atom = 0xC000;
    return c.atom;
}

bool ClassRegistry::remove_class(std::string_view name) {
    std::lock_guard guard(m_lock);
    const std::string key = key_of(name);
    auto it = m_classes.find(key);
    if (it == m_classes.end())
        return false;
    for (const auto& [hwnd, w] : m_windows)
        if (w.class_key == key)
            return false;
    m_classes.erase(it);
    return true;
}

std::optional<WNDCLASS> ClassRegistry::find_class(std::string_view name) const {
    std::lock_guard guard(m_lock);
    auto it = m_classes.find(key_of(name));
    if (it == m_classes.end())
        return std::nullopt;
    return it->second.wc;
}

void ClassRegistry::add_window(HWND hwnd, WNDPROC proc, std::string_view class_name) {
    std::lock_guard guard(m_lock);
    m_windows[hwnd] = Window{proc, key_of(class_name), false};
}

void ClassRegistry::remove_window(HWND hwnd) {
    std::lock_guard guard(m_lock);
    m_windows.erase(hwnd);
}

WNDPROC ClassRegistry::procedure_of(HWND hwnd) const {
    std::lock_guard guard(m_lock);
    auto it = m_windows.find(hwnd);
    return it == m_windows.end() ? nullptr : it->second.proc;
}

WNDPROC ClassRegistry::set_procedure(HWND hwnd, WNDPROC proc) {
    std::lock_guard guard(m_lock);
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end())
        return nullptr;
    return std::exchange(it->second.proc, proc);
}

bool ClassRegistry::begin_destroy(HWND hwnd) {
    std::lock_guard guard(m_lock);
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end() || it->second.destroying)
        return false;
    it->second.destroying = true;
    return true;
}

} // namespace qvr::user
