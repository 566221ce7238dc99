#pragma once
// The C entry points of Windows paths, directories, drives, files with share
// modes and the calling thread's last error, with the platform's names and results.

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

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define INVALID_FILE_SIZE 0xFFFFFFFFu

// Opens a file of the machine by its Windows path with the access and share
// modes of SharedFile.h. INVALID_HANDLE_VALUE and the last error on failure
// (ERROR_SHARING_VIOLATION when another open refuses this one).
// CREATE_ALWAYS and OPEN_ALWAYS on an existing file leave the last error
// ERROR_ALREADY_EXISTS. Attributes, security and template are not kept.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// Synchronous reads and writes at the file's position; lpOverlapped must be NULL.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
// The low 32 bits of the size; the high ones in *lpFileSizeHigh when given.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
// Closes a file handle of CreateFileA or a kernel object's handle (through
// the kernel library, when the process has it loaded). File handles have 0
// in their upper 16 bits, kernel handles never do.
BOOL CloseHandle(HANDLE hObject);

#ifdef __cplusplus
}

namespace qvr::files {
// Another table of handles of the process (finds, snapshots) that
// CloseHandle ends: the closer answers whether the handle was its own.
// Their values lie above 32 bits.
void add_handle_closer(bool (*closer)(HANDLE));
} // namespace qvr::files
#endif
