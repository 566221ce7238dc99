#pragma once
// The profile (ini file) C entry points, with the platform's names and
// results. lpFileName without a directory part is a file of the Windows
// directory; the *ProfileString* forms without "Private" use win.ini.
//
// Buffers: a single value is cut to nSize - 1 characters and terminated; the
// return value is the count copied. A list (section names when lpAppName is
// NULL, key names when lpKeyName is NULL, a whole section's "key=value"
// entries) is a run of terminated strings ended by an empty one; a list that
// does not fit is cut, ended by two NULs, and nSize - 2 is returned.

#include "platform/base/WinTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// The value of lpKeyName in [lpAppName], else lpDefault (NULL: "") without
// its trailing blanks.
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName);
// The value read as a number (decimal, or hexadecimal after "0x"; a leading
// sign is honoured; reading stops at the first other character), or nDefault
// when there is no such key.
UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName);
// Every entry of [lpAppName] as "key=value".
DWORD GetPrivateProfileSectionA(LPCSTR lpAppName, LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName);
// Writes lpKeyName=lpString into [lpAppName], making the section and the
// file when missing; lpString NULL deletes the key, lpKeyName NULL the whole
// section. FALSE (and the last error) when the file cannot be written, and
// FALSE with ERROR_INVALID_PARAMETER for a write that would not stay one
// entry: a line break anywhere, an '=' in the key, a ']' in the section, a
// key that is blank or starts with '[' or ';'.
BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName);

DWORD GetProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString, DWORD nSize);
UINT GetProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault);
DWORD GetProfileSectionA(LPCSTR lpAppName, LPSTR lpReturnedString, DWORD nSize);
BOOL WriteProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString);

#ifdef __cplusplus
}
#endif
