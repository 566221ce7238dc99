// qvrsession: the start of a machine session, as a log-on is on the desktop
// system: every program of the current user's Run key
// (HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run) is
// started as WinExec starts a line, in the key's order, and the session
// program ends. A value that is not text is passed over.
//
// Each start is one line on standard output ("started NAME: LINE"), each
// failure one on standard error. Exit codes: 0 when every program started
// (also when the key has none), 1 when one could not be started.

#include "platform/controls/Controls.h"
#include "platform/settings/Registry.h"

#include <cstdio>
#include <string>

namespace {

constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The largest value name and line the session reads; a longer one is
// named as not started.
constexpr DWORD kNameMax = 256;
constexpr DWORD kLineMax = 2048;

} // namespace

int main() {
    HKEY run = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &run) != ERROR_SUCCESS)
        return 0;
    int status = 0;
    for (DWORD index = 0;; ++index) {
        char name[kNameMax] = {};
        char line[kLineMax] = {};
        DWORD name_size = sizeof name, line_size = sizeof line - 1, type = REG_NONE;
        const LONG read = RegEnumValueA(run, index, name, &name_size, nullptr, &type,
                                        reinterpret_cast<BYTE*>(line), &line_size);
        if (read == ERROR_NO_MORE_ITEMS)
            break;
        if (read != ERROR_SUCCESS) {
            std::fprintf(stderr, "qvrsession: value %lu of the Run key is too long to start\n",
                         static_cast<unsigned long>(index));
            status = 1;
            continue;
        }
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            continue;
        if (WinExec(line, SW_SHOWNORMAL) > 31) {
            std::printf("started %s: %s\n", name, line);
        } else {
            std::fprintf(stderr, "qvrsession: could not start %s: %s\n", name, line);
            status = 1;
        }
    }
    RegCloseKey(run);
    return status;
}
