#pragma once
// What a process keeps to itself: its registered window classes and the
// procedure of each window its threads made. Window procedures are addresses
// in this process, so they never enter the shared tables.
//
// Thread-safe. The registry's lock is never held while a window procedure
// runs or while the table lock is taken.

#include "platform/user/Types.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qvr::user {

class ClassRegistry {
public:
    // The process's registry; lives until the process ends.
    static ClassRegistry& get();

    ClassRegistry(const ClassRegistry&) = delete;
    ClassRegistry& operator=(const ClassRegistry&) = delete;

    ATOM add_class(const WNDCLASS& wc);
    // False when unknown or windows of the class still exist.
    bool remove_class(std::string_view name);
    // A copy of the registration; lpszClassName and lpszMenuName point into
    // the registry and stay valid until the class is removed.
    std::optional<WNDCLASS> find_class(std::string_view name) const;

    void add_window(HWND hwnd, WNDPROC proc, std::string_view class_name);
    void remove_window(HWND hwnd);
    // The procedure of a window of this process, or null.
    WNDPROC procedure_of(HWND hwnd) const;
    // Puts `proc` in place of the window's procedure and returns the one it
    // replaced; null (and nothing changes) for a window not of this process.
    WNDPROC set_procedure(HWND hwnd, WNDPROC proc);
    // Marks the window as being destroyed; false when it already was (or is
    // not a window of this process).
    bool begin_destroy(HWND hwnd);

private:
    ClassRegistry() = default;

    struct Class {
        WNDCLASS wc{};
        std::string name;
        std::string menu;
        ATOM atom = 0;
    };
    struct Window {
        WNDPROC proc = nullptr;
        std::string class_key;
        bool destroying = false;
    };

    static std::string key_of(std::string_view name);

    mutable std::mutex m_lock;
    std::map<std::string, Class> m_classes;
    std::map<HWND, Window> m_windows;
    ATOM m_next_atom = 0xC000;
};

} // namespace qvr::user
