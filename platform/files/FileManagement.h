#pragma once
// The C entry points of file management with the platform's semantics:
// directories and attributes. Paths are Windows paths of the machine
// (WindowsPath.h); results and last errors are the platform's.

#include "platform/base/WinTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FILE_ATTRIBUTE_READONLY 0x01u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_ARCHIVE 0x20u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

// Makes one directory; its parent must exist (ERROR_PATH_NOT_FOUND), the
// name must be free (ERROR_ALREADY_EXISTS). Refused on a CD-ROM drive.
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);

// The attributes of a file or directory, INVALID_FILE_ATTRIBUTES and the
// last error when there is none.
DWORD GetFileAttributesA(LPCSTR lpFileName);

#ifdef __cplusplus
}
#endif
