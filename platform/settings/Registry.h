#pragma once
// The registry's C entry points, with the platform's names and results.
//
// Keys are reached through HKEY handles: the predefined roots below, or a
// handle that RegOpenKey*/RegCreateKeyExA returned, valid in the process that
// opened it until RegCloseKey. Names compare without regard to case.
// HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\SOFTWARE\Classes. Results are the
// platform's error codes (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA,
// ERROR_NO_MORE_ITEMS, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ...).
//
// A handle carries the access it was opened with: querying needs
// KEY_QUERY_VALUE, setting or deleting values KEY_SET_VALUE, creating
// subkeys KEY_CREATE_SUB_KEY, enumerating subkeys KEY_ENUMERATE_SUB_KEYS;
// other uses fail with ERROR_ACCESS_DENIED. The roots and the handles of
// RegOpenKeyA have all access.

#include "platform/base/WinTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define HKEY_USERS ((HKEY)(uintptr_t)0x80000003u)
#define HKEY_CURRENT_CONFIG ((HKEY)(uintptr_t)0x80000005u)

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0xF003Fu
#define MAXIMUM_ALLOWED 0x02000000u

#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

// Opens `lpSubKey` (NULL or "": the key itself, as a new handle).
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// RegOpenKeyExA with all access.
LONG RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
// Opens `lpSubKey`, creating it and the keys above it when missing;
// *lpdwDisposition (optional) says REG_CREATED_NEW_KEY or
// REG_OPENED_EXISTING_KEY. The class and security attributes are not kept.
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                     LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);
LONG RegCloseKey(HKEY hKey);

// Reads value `lpValueName` (NULL or "": the unnamed value). With lpData NULL
// only the type and size are returned. A buffer smaller than the value gives
// ERROR_MORE_DATA and the size needed in *lpcbData, and leaves lpData as it was.
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData);
// Reads the unnamed value of subkey `lpSubKey` as text; a key without one
// reads as the empty text. Buffer rules as RegQueryValueExA.
LONG RegQueryValueA(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, PLONG lpcbData);
// Stores `cbData` bytes as the value, as given (a text's terminating zero is
// stored when the caller counts it).
LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
// Deletes `lpSubKey` with all its subkeys and values. An empty or NULL
// subkey is refused (ERROR_INVALID_PARAMETER): it never deletes hKey itself.
LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);

// The dwIndex-th subkey's name: *lpcchName is the buffer's size in
// characters on entry and the name's length on return; a name that does not
// fit with its terminator gives ERROR_MORE_DATA. ERROR_NO_MORE_ITEMS past the
// last subkey. No class is kept: lpClass reads as "", the time as 0.
LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
// The dwIndex-th value: name as RegEnumKeyExA, type and data as
// RegQueryValueExA.
LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

#ifdef __cplusplus
}
#endif
