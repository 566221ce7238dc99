#include "platform/shell/ShellFolders.h"

#include "platform/files/FileManagement.h"
#include "platform/settings/Registry.h"

#include <cstring>

namespace qvr::shell {
namespace {

constexpr const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const char* kVersionKey = "Software\\Microsoft\\Windows\\CurrentVersion";

struct Folder {
    HKEY root;
    const char* key;
    const char* value;
    const char* path;
};

const Folder kFolders[] = {
    {HKEY_CURRENT_USER, kShellFolders, "Desktop", "C:\\WINDOWS\\Desktop"},
    {HKEY_CURRENT_USER, kShellFolders, "Programs", "C:\\WINDOWS\\Start Menu\\Programs"},
    {HKEY_CURRENT_USER, kShellFolders, "Startup", "C:\\WINDOWS\\Start Menu\\Programs\\StartUp"},
    {HKEY_LOCAL_MACHINE, kVersionKey, "ProgramFilesDir", "C:\\Program Files"},
};

} // namespace

std::string registry_text(HKEY root, const std::string& key, const std::string& value) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
        return {};
    char buffer[MAX_PATH] = {};
    DWORD size = sizeof buffer - 1, type = 0;
    const LONG r = RegQueryValueExA(k, value.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(k);
    return r == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) ? std::string(buffer) : std::string();
}

void make_folder_path(const std::string& path) {
    if (path.empty())
        return;
    for (size_t sep = path.find('\\', 3);; sep = path.find('\\', sep + 1)) {
        CreateDirectoryA(path.substr(0, sep).c_str(), nullptr);
        if (sep == std::string::npos)
            break;
    }
}

Result<void> ensure_shell_folders() {
    for (const Folder& f : kFolders) {
        std::string path = registry_text(f.root, f.key, f.value);
        if (path.empty()) {
            HKEY k = nullptr;
            LONG r = RegCreateKeyExA(f.root, f.key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
            if (r != ERROR_SUCCESS)
                return Error::with(r, std::string("cannot make ") + f.key);
            r = RegSetValueExA(k, f.value, 0, REG_SZ, reinterpret_cast<const BYTE*>(f.path), std::strlen(f.path) + 1);
            RegCloseKey(k);
            if (r != ERROR_SUCCESS)
                return Error::with(r, std::string("cannot set ") + f.value);
            path = f.path;
        }
        make_folder_path(path);
    }
    return {};
}

std::string shell_folder(const std::string& name) {
    for (const Folder& f : kFolders)
        if (name == f.value)
            return registry_text(f.root, f.key, f.value);
    return {};
}

} // namespace qvr::shell
