#pragma once
// The shell's and COM's C entry points as far as the product's programs use
// them: COM on a thread (CoInitialize, CoUninitialize, CoCreateInstance), the
// shell's link object (IShellLinkA with IPersistFile, saved as a shortcut
// file in the Shell Link binary format), wide strings, the system's version
// and debug output.
//
// COM here is in-process only and knows one class, the shell link. Its
// interfaces are C++ abstract classes with the members in this header's
// order; a program compiled against this header calls them through their
// vtables as a COM client does.

#include "platform/base/WinTypes.h"

typedef uint16_t WCHAR; // UTF-16, as the platform's wide strings
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef LONG HRESULT;
typedef uint32_t ULONG;

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
// A failure of a file operation: the platform's error code in the low word.
#define HRESULT_FROM_WIN32(e) ((HRESULT)(e) <= 0 ? (HRESULT)(e) : (HRESULT)(((e)&0xFFFF) | 0x80070000L))

#define CLSCTX_INPROC_SERVER 0x1u

#define CP_ACP 0u
#define MAX_PATH 260

typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID, CLSID, IID;
#ifdef __cplusplus
typedef const GUID& REFGUID;
typedef const CLSID& REFCLSID;
typedef const IID& REFIID;
#endif

typedef struct _OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;

#define VER_PLATFORM_WIN32s 0u
#define VER_PLATFORM_WIN32_WINDOWS 1u
#define VER_PLATFORM_WIN32_NT 2u

#ifdef __cplusplus
extern "C" {
#endif

extern const CLSID CLSID_ShellLink;
extern const IID IID_IUnknown;
extern const IID IID_IShellLinkA;
extern const IID IID_IPersistFile;
extern const IID IID_IClassFactory;

// S_OK when this call initialised COM on the calling thread, S_FALSE when it
// was initialised already (each call is still matched by a CoUninitialize).
HRESULT CoInitialize(LPVOID lpReserved);
void CoUninitialize(void);

#ifdef __cplusplus
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

// The shell link: a shortcut to a file, with its description.
struct IShellLinkA : IUnknown {
    virtual HRESULT SetPath(LPCSTR pszFile) = 0;
    virtual HRESULT SetDescription(LPCSTR pszName) = 0;
};

struct IPersistFile : IUnknown {
    // Writes the object to the file (a Windows path of the machine); with
    // fRemember the object keeps that name.
    virtual HRESULT Save(LPCWSTR pszFileName, BOOL fRemember) = 0;
};

// CLSID_ShellLink only; CO_E_NOTINITIALIZED on a thread without COM.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
#endif

// ANSI (the machine's code page, as Latin-1) to UTF-16. cbMultiByte -1: up to
// and with the terminator. cchWideChar 0: the count needed. 0 and
// ERROR_INSUFFICIENT_BUFFER when the output does not fit.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar);

// The system the machine is: low byte the major version, next the minor,
// bit 31 set on the Windows 95 family and on Win32s (whose major version is
// below 4), clear on Windows NT. The machine's registry holds it:
// HKEY_LOCAL_MACHINE "System\Platform" values "Platform" ("Windows", "NT"
// or "Win32s") and "Version" ("4.0.950"); without them the machine is
// Windows 95, 4.0.950.
DWORD GetVersion(void);
// The same, in the record; FALSE and ERROR_INVALID_PARAMETER unless its size
// field is the record's.
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInfo);

// Appends the text as it is to the machine's debug output,
// <machine>/debug/output.log; past 1 MiB the log starts anew, the one before
// kept as output.log.1.
void OutputDebugStringA(LPCSTR lpOutputString);

#ifdef __cplusplus
}
#endif
