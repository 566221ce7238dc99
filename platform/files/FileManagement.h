#pragma once
// The C entry points of file management with the platform's semantics:
// deleting, moving and finding files, directories, attributes, short names,
// OpenFile and the system's version.
//
// Paths are Windows paths of the machine (WindowsPath.h). The read-only
// attribute is kept per file (as its write permission bits) and honoured by
// these calls: a read-only file cannot be deleted or replaced until
// SetFileAttributesA clears it. A link on the disk is never followed by a
// delete or a find: it is reported as a file and deleting it removes the link
// itself. A change on a CD-ROM drive is refused (ERROR_ACCESS_DENIED).
// Results and last errors are the platform's.

#include "platform/base/WinTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MAX_PATH 260

#define FILE_ATTRIBUTE_READONLY 0x01u
#define FILE_ATTRIBUTE_HIDDEN 0x02u
#define FILE_ATTRIBUTE_SYSTEM 0x04u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_ARCHIVE 0x20u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define ERROR_NO_MORE_FILES 18L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_DIRECTORY 267L

// Deletes a file; FALSE with ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED (a
// directory, a read-only file) or ERROR_SHARING_VIOLATION (a running program).
BOOL DeleteFileA(LPCSTR lpFileName);

// Renames a file or directory; the new name must not exist (ERROR_ALREADY_EXISTS).
BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
#define MOVEFILE_REPLACE_EXISTING 0x1u
// As MoveFileA; with MOVEFILE_REPLACE_EXISTING an existing file of the new
// name (not a directory, not read-only) is replaced in one step, so the name
// always names either the old file or the new one.
BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);

// Makes one directory; its parent must exist (ERROR_PATH_NOT_FOUND), the
// name must be free (ERROR_ALREADY_EXISTS).
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// Removes an empty directory: ERROR_DIR_NOT_EMPTY otherwise, ERROR_DIRECTORY
// for a file or a link.
BOOL RemoveDirectoryA(LPCSTR lpPathName);

// The attributes of a file or directory, INVALID_FILE_ATTRIBUTES and the
// last error when there is none. FILE_ATTRIBUTE_ARCHIVE is reported for
// every file; only FILE_ATTRIBUTE_READONLY can be changed.
DWORD GetFileAttributesA(LPCSTR lpFileName);
BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes);

typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

// Finds the entries of a directory whose names match the last component of
// lpFileName, which may hold "*" and "?" ("*.*" matches every name, "." and
// ".." included, as the platform lists them). INVALID_HANDLE_VALUE and
// ERROR_FILE_NOT_FOUND when nothing matches. The handle lists the entries as
// they were at the first call; close it with FindClose.
HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// The short (8.3) form of an existing path, in capitals: each component
// that is not a valid short name already becomes its first six letters, "~"
// and a number that tells it from its siblings, with its extension cut to
// three letters. The length copied, or the size needed when cchBuffer is
// too small; 0 and the last error for a path that does not exist.
DWORD GetShortPathNameA(LPCSTR lpszLongPath, LPSTR lpszShortPath, DWORD cchBuffer);

typedef int HFILE;
#define HFILE_ERROR ((HFILE)-1)
#define OFS_MAXPATHNAME 128
typedef struct _OFSTRUCT {
    BYTE cBytes;
    BYTE fFixedDisk;
    WORD nErrCode;
    WORD Reserved1;
    WORD Reserved2;
    CHAR szPathName[OFS_MAXPATHNAME];
} OFSTRUCT, *LPOFSTRUCT;

#define OF_READ 0x0000u
#define OF_WRITE 0x0001u
#define OF_READWRITE 0x0002u
#define OF_SHARE_COMPAT 0x0000u
#define OF_SHARE_EXCLUSIVE 0x0010u
#define OF_SHARE_DENY_WRITE 0x0020u
#define OF_SHARE_DENY_READ 0x0030u
#define OF_SHARE_DENY_NONE 0x0040u
#define OF_DELETE 0x0200u
#define OF_CREATE 0x1000u
#define OF_EXIST 0x4000u

// Opens, creates, tests or deletes a file by the old call's modes; the
// handle closes with CloseHandle. An exclusive open of a running program is
// a sharing violation: the file is in use. HFILE_ERROR with nErrCode and the
// last error on failure.
HFILE OpenFile(LPCSTR lpFileName, LPOFSTRUCT lpReOpenBuff, UINT uStyle);

#ifdef __cplusplus
}
#endif
