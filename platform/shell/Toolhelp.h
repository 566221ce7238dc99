#pragma once
// The process snapshot functions and the process calls beside them, with the
// platform's names and results, over the machine's processes only: a
// snapshot lists the processes of the running machine (platform/kernel's
// process list), never other programs of the Linux user, and OpenProcess
// opens only those. Programs look the snapshot functions up by name in
// "KERNEL32.DLL" (GetProcAddress), as the desktop system kept them there.

#include "platform/base/WinTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TH32CS_SNAPHEAPLIST 0x1u
#define TH32CS_SNAPPROCESS 0x2u
#define TH32CS_SNAPTHREAD 0x4u
#define TH32CS_SNAPMODULE 0x8u
#define TH32CS_SNAPALL 0xFu

#define PROCESS_TERMINATE 0x0001u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define SYNCHRONIZE 0x00100000u
#define PROCESS_ALL_ACCESS 0x001F0FFFu
#define STILL_ACTIVE 259u

// A process entry as the 32-bit platform laid it out: 296 bytes.
typedef struct tagPROCESSENTRY32 {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    DWORD th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    CHAR szExeFile[260]; // the program's Windows path (its host path when it lies outside the machine's drives)
} PROCESSENTRY32, *LPPROCESSENTRY32;

typedef struct tagMODULEENTRY32 {
    DWORD dwSize;
    DWORD th32ModuleID;
    DWORD th32ProcessID;
    DWORD GlblcntUsage;
    DWORD ProccntUsage;
    DWORD modBaseAddr;
    DWORD modBaseSize;
    DWORD hModule;
    CHAR szModule[256];
    CHAR szExePath[260];
} MODULEENTRY32, *LPMODULEENTRY32;

typedef struct tagTHREADENTRY32 {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ThreadID;
    DWORD th32OwnerProcessID;
    LONG tpBasePri;
    LONG tpDeltaPri;
    DWORD dwFlags;
} THREADENTRY32, *LPTHREADENTRY32;

// A snapshot of the machine's processes and threads (TH32CS_SNAPPROCESS,
// TH32CS_SNAPTHREAD), or of one process's program module
// (TH32CS_SNAPMODULE with its id, 0 for the caller). INVALID_HANDLE_VALUE
// and the last error on failure. Close it with CloseHandle.
HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
// The first and next entries; FALSE with ERROR_NO_MORE_FILES past the last,
// FALSE with ERROR_INVALID_PARAMETER when dwSize is not the entry's size.
BOOL Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe);
BOOL Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe);
BOOL Module32First(HANDLE hSnapshot, LPMODULEENTRY32 lpme);
BOOL Module32Next(HANDLE hSnapshot, LPMODULEENTRY32 lpme);
BOOL Thread32First(HANDLE hSnapshot, LPTHREADENTRY32 lpte);
BOOL Thread32Next(HANDLE hSnapshot, LPTHREADENTRY32 lpte);

// A handle to a running process of the machine; NULL with
// ERROR_INVALID_PARAMETER for any other id.
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// Ends the process at once; FALSE with ERROR_ACCESS_DENIED when the handle
// was opened without PROCESS_TERMINATE. The process's code is then the
// platform's code of a killed process (128 + 9), whatever uExitCode says.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
// STILL_ACTIVE while it runs, else its exit code.
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);

#ifdef __cplusplus
}
#endif
