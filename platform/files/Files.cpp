// The C entry points of paths, directories, drives and the last error.

#include "platform/files/Files.h"

#include "platform/files/Drives.h"
#include "platform/files/WindowsPath.h"

#include <cstring>
#include <string>

using namespace qvr;
using namespace qvr::files;

namespace {

thread_local DWORD t_last_error = 0;

// Copies text by the platform's directory-call rule.
UINT copy_out(const std::string& text, LPSTR buffer, UINT size) {
    if (!buffer || size <= text.size())
        return static_cast<UINT>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<UINT>(text.size());
}

} // namespace

extern "C" {

DWORD GetLastError(void) { return t_last_error; }
void SetLastError(DWORD dwErrCode) { t_last_error = dwErrCode; }

UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) { return copy_out(windows_directory(), lpBuffer, uSize); }
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) { return copy_out(system_directory(), lpBuffer, uSize); }

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
    return copy_out(current_directory(), lpBuffer, nBufferLength);
}

BOOL SetCurrentDirectoryA(LPCSTR lpPathName) {
    if (!lpPathName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Result<void> r = set_current_directory(lpPathName);
    if (!r) {
        SetLastError(static_cast<DWORD>(r.error().code));
        return FALSE;
    }
    return TRUE;
}

DWORD GetLogicalDrives(void) { return logical_drives(); }

UINT GetDriveTypeA(LPCSTR lpRootPathName) {
    const std::string root = lpRootPathName ? lpRootPathName : current_directory().substr(0, 3);
    const bool root_form = (root.size() == 2 || (root.size() == 3 && (root[2] == '\\' || root[2] == '/'))) &&
                           root[1] == ':';
    if (!root_form)
        return DRIVE_NO_ROOT_DIR;
    std::optional<Drive> drive = find_drive(root[0]);
    return drive ? static_cast<UINT>(drive->type) : DRIVE_NO_ROOT_DIR;
}

} // extern "C"
