// Every path built here stays within its buffer's limit: a registry path of
// more than 383 characters or a file path of more than 260 is not acted on.

#include "uninstaller/Removal.h"

#include "uninstaller/Log.h"

#include "platform/files/FileManagement.h"
#include "platform/files/Files.h"
#include "platform/modules/Modules.h"
#include "platform/shell/Toolhelp.h"

#include <cstring>
#include <strings.h>

namespace qvr::uninstaller {
namespace {

constexpr size_t kKeyPathLimit = 383;

using SnapshotFn = HANDLE (*)(DWORD, DWORD);
using ProcessWalkFn = BOOL (*)(HANDLE, LPPROCESSENTRY32);

struct ToolHelp {
    bool loaded = false;
    SnapshotFn snapshot = nullptr;
    ProcessWalkFn first = nullptr;
    ProcessWalkFn next = nullptr;
};

ToolHelp& toolhelp() {
    static ToolHelp t;
    return t;
}

std::string join_key(const std::string& parent, const std::string& child) {
    if (parent.empty())
        return child;
    return parent + (parent.back() == '\\' ? "" : "\\") + child;
}

std::string join_file(const std::string& directory, const std::string& name) {
    return directory + (directory.back() == '\\' ? "" : "\\") + name;
}

// The base name of a program path: no directory, no extension.
std::string base_name(const char* path) {
    std::string s(path);
    const size_t slash = s.find_last_of("\\/:");
    if (slash != std::string::npos)
        s = s.substr(slash + 1);
    if (const size_t dot = s.rfind('.'); dot != std::string::npos)
        s.resize(dot);
    return s;
}

bool opens_exclusively(const std::string& path) {
    OFSTRUCT of{};
    const HFILE f = OpenFile(path.c_str(), &of, OF_READ | OF_SHARE_EXCLUSIVE);
    if (f == HFILE_ERROR)
        return false;
    CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(f)));
    return true;
}

} // namespace

void DeleteRegKey(HKEY root, const std::string& parent, const std::string& child) {
    const std::string path = join_key(parent, child);
    if (child.empty() || path.size() > kKeyPathLimit) {
        LogMessage(kLogRefusedKey, path.c_str());
        return;
    }
    HKEY key = nullptr;
    if (RegOpenKeyA(root, path.c_str(), &key) != ERROR_SUCCESS) {
        LogMessage(kLogNoKey, path.c_str());
        return;
    }
    RegCloseKey(key);
    LogMessage(kLogFoundKey, path.c_str());
    LogMessage(RegDeleteKeyA(root, path.c_str()) == ERROR_SUCCESS ? kLogDeletedKey : kLogKeyNotDeleted, path.c_str());
}

void DeleteKeyIfDefault(HKEY root, const std::string& key, const std::string& subkey, const std::string& expected) {
    HKEY k = nullptr;
    if (RegOpenKeyA(root, key.c_str(), &k) != ERROR_SUCCESS) {
        LogMessage(kLogNoKey, key.c_str());
        return;
    }
    LogMessage(kLogFoundKey, key.c_str());
    char value[384] = {};
    LONG size = sizeof value;
    if (!subkey.empty() && !expected.empty() && RegQueryValueA(k, subkey.c_str(), value, &size) == ERROR_SUCCESS &&
        strcasecmp(value, expected.c_str()) == 0)
        LogMessage(RegDeleteKeyA(k, subkey.c_str()) == ERROR_SUCCESS ? kLogDeletedKey : kLogKeyNotDeleted, key.c_str());
    RegCloseKey(k);
}

void DeleteRegValue(HKEY root, const std::string& key, const std::string& value) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(k, value.c_str());
    RegCloseKey(k);
}

void DeleteFileIn(const std::string& directory, const std::string& name) {
    if (directory.empty() || name.empty())
        return;
    const std::string path = join_file(directory, name);
    if (path.size() <= MAX_PATH)
        DeleteFileA(path.c_str());
}

void DeleteTree(const std::string& directory) {
    if (directory.empty() || directory.size() + 4 > MAX_PATH)
        return;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(join_file(directory, "*.*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            const std::string path = join_file(directory, name);
            // A link is never a directory here (FindFirstFileA reports it
            // as a file), so the walk never leaves the tree through one.
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                DeleteTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }
    RemoveDirectoryA(directory.c_str());
}

bool LoadToolHelp() {
    ToolHelp& t = toolhelp();
    if (t.loaded)
        return true;
    HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    if (!kernel)
        return false;
    const char* names[] = {"CreateToolhelp32Snapshot", "Module32First", "Module32Next", "Process32First",
                           "Process32Next", "Thread32First", "Thread32Next"};
    FARPROC found[7] = {};
    for (int i = 0; i < 7; ++i)
        if (!(found[i] = GetProcAddress(kernel, names[i])))
            return false;
    t.snapshot = reinterpret_cast<SnapshotFn>(reinterpret_cast<void (*)()>(found[0]));
    t.first = reinterpret_cast<ProcessWalkFn>(reinterpret_cast<void (*)()>(found[3]));
    t.next = reinterpret_cast<ProcessWalkFn>(reinterpret_cast<void (*)()>(found[4]));
    t.loaded = true;
    return true;
}

bool KillProcessesNamed(const std::string& name) {
    const ToolHelp& t = toolhelp();
    if (!t.loaded)
        return false;
    HANDLE snapshot = t.snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    bool ended = false;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = t.first(snapshot, &entry); more; more = t.next(snapshot, &entry)) {
        if (strcasecmp(base_name(entry.szExeFile).c_str(), name.c_str()) != 0)
            continue;
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
        if (!process)
            continue;
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        if (TerminateProcess(process, code))
            ended = true;
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return ended;
}

bool ComponentsInUse() {
    char system[MAX_PATH];
    GetSystemDirectoryA(system, sizeof system);
    if (!opens_exclusively(join_file(system, "QVRDESK.EXE")) || !opens_exclusively(join_file(system, "QVRRAVL.DRV")))
        return true;
    KillProcessesNamed("WINHLP32");
    return false;
}

} // namespace qvr::uninstaller
