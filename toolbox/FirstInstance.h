#pragma once
// The user-interface thread of the toolbox's first instance, as it wrote it
// into its profile (FirstInstance): where the programs that watch the
// toolbox (the demo, its tests) find it. 0 when the profile has none; the
// value stays after that instance has ended.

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

} // namespace qvr::toolbox
