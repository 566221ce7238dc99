#pragma once
// The user-interface thread of the toolbox's first instance, as it wrote it
// into its profile (FirstInstance): where the programs that watch the
// toolbox (the demo, its tests) find it. 0 when the profile has none; the
// value stays after that instance has ended, so toolbox_running() tells
// whether one runs.

#include "platform/kernel/Mutex.h"
#include "platform/settings/Registry.h"

#include <cstdlib>

namespace qvr::toolbox {

inline DWORD first_instance_thread() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Varnholt\\QVRDESK\\VH Photo Printer Toolbox", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return 0;
    char value[16] = {};
    DWORD size = sizeof value - 1, type = 0;
    const LONG read = RegQueryValueExA(key, "FirstInstance", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return read == ERROR_SUCCESS && type == REG_SZ ? static_cast<DWORD>(std::strtoul(value, nullptr, 10)) : 0;
}

// Whether the machine runs the toolbox: the instance mutex it holds while it
// runs.
inline bool toolbox_running() {
    auto running = qvr::kernel::open_mutex("Is_Yorvane_Running");
    if (!running)
        return false;
    (void)qvr::kernel::close_handle(*running);
    return true;
}

} // namespace qvr::toolbox
