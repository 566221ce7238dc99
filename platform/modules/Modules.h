#pragma once
// The module C entry points (libraries loaded by name, exports looked up by
// name, string resources), with the platform's names and results.
//
// A module handle is valid in the process that got it. Windows names map to
// the built files: "QVRMON.DLL" (or "qvrmon", or a ".DRV") is qvrmon.so,
// without regard to case. A bare name is found, in order, in the running
// program's directory, the system directory, the Windows directory, and the
// build's output directory when this library runs from a build; a module
// already loaded under that file name is used as it is. A name with a
// directory part is a Windows path. The names of the platform's own
// libraries ("KERNEL32.DLL", "USER32.DLL", ...) give the running program,
// whose exports are every function of the platform it has loaded.

#include "platform/base/WinTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef int (*FARPROC)(void);

// Loads the module (and what it links), running the attach hooks of every
// module that this load brings in (ModuleHooks.h). NULL and the last error
// on failure: ERROR_MOD_NOT_FOUND, or ERROR_DLL_INIT_FAILED when an attach
// failed (the module is then unloaded again). Each successful load needs
// one FreeLibrary.
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// Undoes one LoadLibraryA; the last one detaches and unloads the module.
BOOL FreeLibrary(HMODULE hLibModule);
// The handle of a module this process has loaded (NULL name: the running
// program), without loading anything or counting a reference.
HMODULE GetModuleHandleA(LPCSTR lpModuleName);
// The address of an export of the module itself (not of what it links). A
// decorated name ("_memAlloc@8") finds the plain export ("memAlloc").
// Ordinals are not kept: a name below 0x10000 gives NULL.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// The Windows path of the module's file (NULL: the running program), or,
// for a file outside the machine's drives (a build tree), its name in the
// System directory. Copies at most nSize - 1 characters and the terminator
// and returns the count copied; a cut path also sets ERROR_INSUFFICIENT_BUFFER.
// 0 and ERROR_INVALID_HANDLE for a handle that is no module.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// Copies string resource uID of the module (NULL: the running program) into
// the buffer, cut to cchBufferMax - 1 characters and terminated; returns the
// count copied, 0 when there is no such string.
int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);

// A module's typed resources (bitmaps, icons, dialogs, raw data), found by
// name or MAKEINTRESOURCE id and type (a name, or RT_BITMAP, RT_ICON,
// RT_DIALOG, RT_RCDATA). A resource lives as long as its module: LoadResource
// and LockResource give its bytes in place (nothing to free), SizeofResource
// their count. NULL (0 for the size) for a resource that is not there.
typedef const struct ResourceEntry__* HRSRC;
typedef void* HGLOBAL;
#define RT_BITMAP ((LPCSTR)2)
#define RT_ICON ((LPCSTR)3)
#define RT_DIALOG ((LPCSTR)5)
#define RT_RCDATA ((LPCSTR)10)
HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);

#ifdef __cplusplus
}
#endif
