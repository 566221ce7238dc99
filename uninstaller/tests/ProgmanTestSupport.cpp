// Ends the machine's Program Manager service that a test's conversation started.

#include "uninstaller/tests/UninstallFixture.h"

#include "platform/files/Files.h"
#include "platform/kernel/Process.h"
#include "platform/shell/Toolhelp.h"

namespace qvr::uninstaller::testing {

void end_progman_service() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 e{};
    e.dwSize = sizeof e;
    for (BOOL more = Process32First(snapshot, &e); more; more = Process32Next(snapshot, &e))
        if (std::string(e.szExeFile).ends_with("qvrprogman"))
            (void)kernel::terminate_process(e.th32ProcessID);
    CloseHandle(snapshot);
}

} // namespace qvr::uninstaller::testing
