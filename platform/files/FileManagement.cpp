#include "platform/files/FileManagement.h"

#include "platform/files/Drives.h"
#include "platform/files/Files.h"
#include "platform/files/WindowsPath.h"

#include <sys/stat.h>

using namespace qvr::files;

extern "C" {

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    if (!lpPathName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto host = to_host_path(lpPathName);
    if (!host) {
        SetLastError(static_cast<DWORD>(host.error().code));
        return FALSE;
    }
    if (auto drive = drive_holding(*host); drive && drive->type == DriveType::CdRom) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    struct stat st {};
    if (::lstat(host->c_str(), &st) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (::mkdir(host->c_str(), 0700) != 0) {
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
    auto host = lpFileName ? to_host_path(lpFileName) : qvr::Result<std::filesystem::path>(qvr::Error::with(ERROR_INVALID_PARAMETER, ""));
    struct stat st {};
    if (!host || ::lstat(host->c_str(), &st) != 0) {
        SetLastError(host ? ERROR_FILE_NOT_FOUND : static_cast<DWORD>(host.error().code));
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(st.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    return FILE_ATTRIBUTE_ARCHIVE | ((st.st_mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY);
}

} // extern "C"
