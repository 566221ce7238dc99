#pragma once
// The C entry points of Windows paths, directories, drives and the calling
// thread's last error, with the platform's names and results.

#include "platform/base/WinTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DRIVE_UNKNOWN 0u
#define DRIVE_NO_ROOT_DIR 1u
#define DRIVE_REMOVABLE 2u
#define DRIVE_FIXED 3u
#define DRIVE_REMOTE 4u
#define DRIVE_CDROM 5u
#define DRIVE_RAMDISK 6u

// The calling thread's last error code.
DWORD GetLastError(void);
void SetLastError(DWORD dwErrCode);

// "C:\WINDOWS" and "C:\WINDOWS\SYSTEM": the length copied (without the
// terminator), or, when uSize is too small, the size needed with it.
UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);

// The process's current directory, sized as GetWindowsDirectoryA.
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
// FALSE and the last error when the directory does not exist or may not be
// reached.
BOOL SetCurrentDirectoryA(LPCSTR lpPathName);

// Bit 0 for A:, bit 2 for C:, ... for every drive of the machine.
DWORD GetLogicalDrives(void);
// The type of the drive whose root is given ("D:\", "D:" or "d:/"; NULL:
// the current directory's drive); DRIVE_NO_ROOT_DIR for anything else.
UINT GetDriveTypeA(LPCSTR lpRootPathName);

#ifdef __cplusplus
}
#endif
