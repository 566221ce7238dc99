// The snapshot is taken at once and kept in the process: its entries are
// bounded copies (names cut to their fields), read from the kernel's process
// list and /proc.

#include "platform/shell/Toolhelp.h"

#include "platform/files/FileManagement.h"
#include "platform/files/Files.h"
#include "platform/files/WindowsPath.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Process.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace qvr;

namespace {

// Sets the last error and yields FALSE, so that a failing call can report and return in one
// statement.
BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

struct ProcessInfo {
    DWORD id;
    DWORD parent;
    DWORD threads;
    std::string exe;
};

struct Snapshot {
    std::vector<ProcessInfo> processes;
    std::vector<std::pair<DWORD, DWORD>> threads; // thread id, owner process id
    // Each kind of walk has its own position, so stepping through modules doesn't disturb a
    // process walk on the same handle. A position is the index of the entry to be given next.
    size_t next_process = 0;
    size_t next_module = 0;
    size_t next_thread = 0;
    // Modules have no list of their own: the module walk goes over `processes`, one program module
    // per process, and this flag says whether that walk was asked for.
    bool modules = false;
};

// The program of a process as its Windows path, or its host path outside the machine.
std::string exe_of(DWORD pid) {
    std::error_code ec;
    // The link can't be read once the process has ended, or when access to it is refused. The
    // empty answer is what makes CreateToolhelp32Snapshot leave the process out.
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec)
        return {};
    if (Result<std::string> w = files::to_windows_path(exe))
        return *w;
    return exe.string();
}

DWORD parent_of(DWORD pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The number starts after the five characters of the label, and strtoul skips the tab before
    // it: "PPid:\t42" gives 42. A status file that can't be opened yields no lines, and so parent
    // 0.
    while (std::getline(status, line))
        if (line.rfind("PPid:", 0) == 0)
            return static_cast<DWORD>(std::strtoul(line.c_str() + 5, nullptr, 10));
    return 0;
}

std::vector<DWORD> threads_of(DWORD pid) {
    std::vector<DWORD> out;
    // The task directory holds one entry per thread, named by its id. The test on the dot drops
    // "." and "..", and a process that has ended gives an empty list.
    if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                out.push_back(static_cast<DWORD>(std::strtoul(e->d_name, nullptr, 10)));
        ::closedir(d);
    }
    return out;
}

// Snapshots and opened processes of this process, by handle value.
// Snapshot handles lie above 32 bits, apart from every file and kernel handle.
struct Tables {
    std::mutex mutex;
    std::map<uintptr_t, Snapshot> snapshots;
    uintptr_t next_snapshot = 0x100000000ull;
    std::map<uintptr_t, std::pair<DWORD, DWORD>> opened; // handle: process id, access
};

bool close_snapshot(HANDLE h);

Tables& tables() {
    // The first use registers the closer, so no snapshot can be stored before there is a way to
    // close it. The tables are never deleted, which keeps them usable by code that still runs
    // during static destruction.
    static Tables* t = [] {
        files::add_handle_closer(close_snapshot);
        return new Tables;
    }();
    return *t;
}

bool close_snapshot(HANDLE h) {
    std::lock_guard lock(tables().mutex);
    // False means that the handle is not a snapshot in this table. Erasing the entry frees its
    // copied lists.
    return tables().snapshots.erase(reinterpret_cast<uintptr_t>(h)) > 0;
}

template <typename F> BOOL with_snapshot(HANDLE h, F f) {
    // The lock is held while f runs, so the snapshot can't be closed under it and two threads
    // can't take the same position. The mutex is not recursive: f must not call anything that
    // locks the tables again.
    std::lock_guard lock(tables().mutex);
    auto it = tables().snapshots.find(reinterpret_cast<uintptr_t>(h));
    if (it == tables().snapshots.end())
        return fail(ERROR_INVALID_HANDLE);
    return f(it->second);
}

BOOL fill_process(Snapshot& s, LPPROCESSENTRY32 e, bool first) {
    if (!e || e->dwSize != sizeof(PROCESSENTRY32))
        return fail(ERROR_INVALID_PARAMETER);
    // Only First rewinds, and it does so before the range check, so a walk that has reached its
    // end can be started again on the same handle.
    if (first)
        s.next_process = 0;
    if (s.next_process >= s.processes.size())
        return fail(ERROR_NO_MORE_FILES);
    const ProcessInfo& p = s.processes[s.next_process++];
    // Clearing the entry zeroes the fields that are not set below, but also dwSize. It has to be
    // set again, or passing the same entry to the Next call would fail the size check.
    std::memset(e, 0, sizeof *e);
    e->dwSize = sizeof *e;
    e->cntUsage = 1;
    e->th32ProcessID = p.id;
    e->th32ModuleID = p.id;
    e->cntThreads = p.threads;
    e->th32ParentProcessID = p.parent;
    e->pcPriClassBase = 8;
    std::snprintf(e->szExeFile, sizeof e->szExeFile, "%s", p.exe.c_str());
    return TRUE;
}

BOOL fill_module(Snapshot& s, LPMODULEENTRY32 e, bool first) {
    if (!e || e->dwSize != sizeof(MODULEENTRY32))
        return fail(ERROR_INVALID_PARAMETER);
    if (first)
        s.next_module = 0;
    // A snapshot taken without TH32CS_SNAPMODULE behaves as an empty module list, not as a bad
    // handle.
    if (!s.modules || s.next_module >= s.processes.size())
        return fail(ERROR_NO_MORE_FILES);
    const ProcessInfo& p = s.processes[s.next_module++];
    std::memset(e, 0, sizeof *e);
    e->dwSize = sizeof *e;
    e->th32ModuleID = p.id;
    e->th32ProcessID = p.id;
    e->GlblcntUsage = e->ProccntUsage = 1;
    // Both separators are searched because the path may be a Windows path or a host path.
    // "C:\GAMES\A.EXE" gives the module name "A.EXE", and a path without a separator is used
    // whole.
    const size_t slash = p.exe.find_last_of("\\/");
    std::snprintf(e->szModule, sizeof e->szModule, "%s", p.exe.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
    std::snprintf(e->szExePath, sizeof e->szExePath, "%s", p.exe.c_str());
    return TRUE;
}

BOOL fill_thread(Snapshot& s, LPTHREADENTRY32 e, bool first) {
    if (!e || e->dwSize != sizeof(THREADENTRY32))
        return fail(ERROR_INVALID_PARAMETER);
    if (first)
        s.next_thread = 0;
    if (s.next_thread >= s.threads.size())
        return fail(ERROR_NO_MORE_FILES);
    const auto [tid, owner] = s.threads[s.next_thread++];
    std::memset(e, 0, sizeof *e);
    e->dwSize = sizeof *e;
    e->cntUsage = 1;
    e->th32ThreadID = tid;
    e->th32OwnerProcessID = owner;
    e->tpBasePri = 8;
    return TRUE;
}

} // namespace

extern "C" {

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID) {
    // At least one of the three lists must be asked for. TH32CS_SNAPHEAPLIST alone is refused, but
    // is ignored beside another flag.
    if (!(dwFlags & (TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD | TH32CS_SNAPMODULE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    Snapshot s;
    s.modules = dwFlags & TH32CS_SNAPMODULE;
    const DWORD self = static_cast<DWORD>(::getpid());
    std::vector<kernel::ProcessId> ids = kernel::machine_processes();
    // The process id narrows the list only when processes were not asked for, since both walks
    // share one list. With TH32CS_SNAPALL the id has no effect. An id that is not among the
    // machine's processes still gives a valid snapshot, with nothing in it.
    if (s.modules && !(dwFlags & TH32CS_SNAPPROCESS)) {
        const DWORD wanted = th32ProcessID ? th32ProcessID : self;
        std::erase_if(ids, [&](kernel::ProcessId id) { return id != wanted; });
    }
    for (kernel::ProcessId id : ids) {
        const std::vector<DWORD> threads = threads_of(id);
        const std::string exe = exe_of(id);
        if (exe.empty())
            continue; // ended since the list was read
        // The thread count is stored whatever the flags are, while the thread ids are kept only
        // for TH32CS_SNAPTHREAD.
        s.processes.push_back({id, parent_of(id), static_cast<DWORD>(threads.size()), exe});
        if (dwFlags & TH32CS_SNAPTHREAD)
            for (DWORD t : threads)
                s.threads.emplace_back(t, id);
    }
    // The lock is taken only after /proc has been read, so that the slow part doesn't hold up
    // other threads' walks. Handle values count upwards and are not given out twice, so a closed
    // handle can't come to mean a later snapshot.
    std::lock_guard lock(tables().mutex);
    const uintptr_t h = tables().next_snapshot++;
    tables().snapshots.emplace(h, std::move(s));
    return reinterpret_cast<HANDLE>(h);
}

BOOL Process32First(HANDLE h, LPPROCESSENTRY32 e) { return with_snapshot(h, [&](Snapshot& s) { return fill_process(s, e, true); }); }
BOOL Process32Next(HANDLE h, LPPROCESSENTRY32 e) { return with_snapshot(h, [&](Snapshot& s) { return fill_process(s, e, false); }); }
BOOL Module32First(HANDLE h, LPMODULEENTRY32 e) { return with_snapshot(h, [&](Snapshot& s) { return fill_module(s, e, true); }); }
BOOL Module32Next(HANDLE h, LPMODULEENTRY32 e) { return with_snapshot(h, [&](Snapshot& s) { return fill_module(s, e, false); }); }
BOOL Thread32First(HANDLE h, LPTHREADENTRY32 e) { return with_snapshot(h, [&](Snapshot& s) { return fill_thread(s, e, true); }); }
BOOL Thread32Next(HANDLE h, LPTHREADENTRY32 e) { return with_snapshot(h, [&](Snapshot& s) { return fill_thread(s, e, false); }); }

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL, DWORD dwProcessId) {
    Result<kernel::Handle> h = kernel::open_process(dwProcessId);
    if (!h) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto value = static_cast<uintptr_t>(*h);
    std::lock_guard lock(tables().mutex);
    // The id and the access are kept because TerminateProcess gets nothing but the handle.
    // Assignment replaces an entry already held under the same value, so the newest open decides.
    tables().opened[value] = {dwProcessId, dwDesiredAccess};
    return reinterpret_cast<HANDLE>(value);
}

BOOL TerminateProcess(HANDLE hProcess, UINT) {
    std::pair<DWORD, DWORD> opened;
    {
        // The entry is copied out in this block so that the lock is released before the kernel is
        // asked to end the process.
        std::lock_guard lock(tables().mutex);
        auto it = tables().opened.find(reinterpret_cast<uintptr_t>(hProcess));
        if (it == tables().opened.end())
            return fail(ERROR_INVALID_HANDLE);
        opened = it->second;
    }
    // The right is tested as a bit: PROCESS_ALL_ACCESS includes it, while a handle opened with
    // PROCESS_QUERY_INFORMATION alone is denied.
    if (!(opened.second & PROCESS_TERMINATE))
        return fail(ERROR_ACCESS_DENIED);
    return kernel::terminate_process(opened.first) ? TRUE : fail(ERROR_INVALID_HANDLE);
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    if (!lpExitCode)
        return fail(ERROR_INVALID_PARAMETER);
    const auto value = reinterpret_cast<uintptr_t>(hProcess);
    // Snapshot handles start at 0x100000000, so this bound turns them away before the cast to a
    // kernel handle. The table of opened processes is not consulted, and the access asked for at
    // opening plays no part here.
    if (value > 0xFFFFFFFFu)
        return fail(ERROR_INVALID_HANDLE);
    Result<uint32_t> code = kernel::process_exit_code(static_cast<kernel::Handle>(value));
    if (!code)
        return fail(ERROR_INVALID_HANDLE);
    *lpExitCode = *code;
    return TRUE;
}

} // extern "C"
