#pragma once
// The running toolbox program (qvrdesk) of the machine, as another process
// sees it: the instance mutex it holds and the thread it publishes in its
// profile.

#include "platform/kernel/Mutex.h"
#include "platform/settings/Registry.h"

#include <cstdlib>

namespace qvr::toolbox::testing {

inline bool toolbox_running() {
    auto running = qvr::kernel::open_mutex("Is_Yorvane_Running");
    if (!running)
        return false;
    (void)qvr::kernel::close_handle(*running);
    return true;
}

// The thread the running toolbox published; 0 when none.
inline DWORD toolbox_thread() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Varnholt\\QVRDESK\\VH Photo Printer Toolbox", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return 0;
    char value[16] = {};
    DWORD size = sizeof value - 1, type = 0;
    const LONG read = RegQueryValueExA(key, "FirstInstance", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return read == ERROR_SUCCESS && type == REG_SZ ? static_cast<DWORD>(std::strtoul(value, nullptr, 10)) : 0;
}

} // namespace qvr::toolbox::testing
