// The engine's steps. What the script gives is checked before it is acted
// on: file and directory entries stay below their folder, registry entries
// never name a whole root branch, SYSTEM.INI entries never match a section
// header and a blank one matches nothing; every value is bounded by its
// buffer, and a win.ini value too long to read whole is never written back.

#include "uninstaller/Engine.h"

#include "uninstaller/FixedItems.h"
#include "uninstaller/Log.h"
#include "uninstaller/Progman.h"
#include "uninstaller/Removal.h"
#include "uninstaller/Script.h"
#include "uninstaller/Words.h"

#include "platform/files/FileManagement.h"
#include "platform/files/Files.h"
#include "platform/files/WindowsPath.h"
#include "platform/settings/Profile.h"
#include "platform/user/Message.h"
#include "platform/user/Metrics.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace qvr::uninstaller {
namespace {

constexpr const char* kDefaultPrinter = "VH Lumora Photo Printer";
constexpr size_t kLoadLimit = 32768;

void pump(UninstallRun& run) {
    if (run.pump)
        run.pump();
}

std::string profile(const char* section, const char* key, const char* fallback, size_t size) {
    std::vector<char> buffer(size);
    GetProfileStringA(section, key, fallback, buffer.data(), static_cast<DWORD>(size));
    return buffer.data();
}

// Registry branches of HKEY_CLASSES_ROOT that belong to everyone: an entry
// naming one of them whole is never deleted.
constexpr const char* kSharedClassBranches[] = {
    "*", "AppID", "CLSID", "Component Categories", "Directory", "Drive", "File", "Folder", "Installer",
    "Interface", "Licenses", "MIME", "Network", "Protocols", "TypeLib", "Unknown", "exefile", "dllfile",
    "lnkfile", "txtfile", "inifile", "batfile", "comfile", "drvfile", "Applications", "SystemFileAssociations",
};

bool refused_registry_entry(const std::string& entry) {
    if (entry.empty() || entry.front() == '\\' || entry.find("\\\\") != std::string::npos)
        return true;
    std::string whole = entry;
    while (!whole.empty() && whole.back() == '\\')
        whole.pop_back();
    if (whole.empty())
        return true;
    for (const char* branch : kSharedClassBranches)
        if (strcasecmp(whole.c_str(), branch) == 0)
            return true;
    return false;
}

// Whether `dir` is `path` or lies below it (Windows paths, no case).
bool lies_within(const std::string& dir, const std::string& path) {
    if (dir.size() < path.size() || strncasecmp(dir.c_str(), path.c_str(), path.size()) != 0)
        return false;
    return dir.size() == path.size() || dir[path.size()] == '\\' || path.back() == '\\';
}

struct FilesSection {
    UninstallRun* run;
    const char* section;
    const std::string* folder;
    bool directories;
};

int remove_script_entry(const char* entry, void* data) {
    auto& s = *static_cast<FilesSection*>(data);
    const std::string path = *s.folder + "\\" + entry;
    const bool holds_system =
        s.directories && (lies_within(s.run->system_dir, path) || lies_within(s.run->windows_dir, path));
    if (!IsContainedEntry(entry) || path.size() > MAX_PATH || holds_system) {
        LogMessage(kLogRefusedEntry, s.section, entry);
        return 1;
    }
    if (s.directories)
        DeleteTree(path);
    else
        DeleteFileA(path.c_str());
    return 1;
}

int load_entry(const char* entry, void*) {
    LogMessage(RemoveFromLoad(entry) ? kLogLoadRemoved : kLogLoadMissing, entry);
    return 1;
}

int delete_section(const char* entry, void*) {
    WriteProfileStringA(entry, nullptr, nullptr);
    LogMessage(kLogSectionRemoved, entry);
    return 1;
}

int registry_entry(const char* entry, void* data) {
    const auto& run = *static_cast<UninstallRun*>(data);
    if (refused_registry_entry(entry)) {
        LogMessage(kLogRefusedKey, entry);
        return 1;
    }
    std::string key = upper_case(entry);
    for (size_t at = key.find("%PORT%"); at != std::string::npos; at = key.find("%PORT%", at + run.port.size()))
        key.replace(at, 6, run.port);
    if (key.size() > 127) {
        LogMessage(kLogRefusedKey, entry);
        return 1;
    }
    DeleteRegKey(HKEY_CLASSES_ROOT, "", key);
    DeleteRegKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes", key);
    return 1;
}

bool contains_no_case(const std::string& line, const char* entry) {
    return upper_case(line).find(upper_case(entry)) != std::string::npos;
}

} // namespace

bool IsContainedEntry(const std::string& entry) {
    if (entry.empty() || entry.front() == '\\' || entry.front() == '/' || entry.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    while (start <= entry.size()) {
        size_t sep = entry.find_first_of("\\/", start);
        if (sep == std::string::npos)
            sep = entry.size();
        const std::string name = entry.substr(start, sep - start);
        // ".", ".." and names of dots and blanks alone name the folder or its parent.
        if (!name.empty() && name.find_first_not_of(". ") == std::string::npos)
            return false;
        start = sep + 1;
    }
    return true;
}

bool RemoveFromLoad(const std::string& entry) {
    const std::string value = profile("Windows", "Load", "", kLoadLimit);
    if (value.empty())
        return false;
    if (value.size() >= kLoadLimit - 1) {
        LogMessage(kLogValueTooLong, "Windows", "Load");
        return true;
    }
    std::vector<std::string> kept;
    for (const std::string& part : split_list(value))
        if (strcasecmp(part.c_str(), entry.c_str()) != 0)
            kept.push_back(part);
    WriteProfileStringA("Windows", "Load", join_list(kept).c_str());
    return true;
}

void ReadUninstallSettings(UninstallRun& run) {
    LogMessage(kLogScript, run.script_path.c_str());
    LogMessage(kLogGettingWindows);
    char dir[64];
    GetWindowsDirectoryA(dir, sizeof dir);
    run.windows_dir = dir;
    LogMessage(kLogWindowsDir, dir);
    LogMessage(kLogGettingSystem);
    GetSystemDirectoryA(dir, sizeof dir);
    run.system_dir = dir;
    LogMessage(kLogSystemDir, dir);
    char device[64];
    GetPrivateProfileStringA("general", "device", kDefaultPrinter, device, sizeof device, run.script_path.c_str());
    std::string name = device;
    if (!name.empty() && name.front() == '"') {
        name.erase(0, 1);
        if (!name.empty() && name.back() == '"')
            name.pop_back();
    }
    run.printer = name;
}

void FindPrinterPort(UninstallRun& run) {
    run.port = "LPT1:";
    if (run.printer.empty())
        return;
    const std::vector<std::string> fields = split_list(profile("PrinterPorts", run.printer.c_str(), "", 128));
    if (fields.size() >= 2)
        run.port = fields[1];
}

void FixWinIni(UninstallRun& run) {
    LogMessage(kLogUpdatingWinIni);
    ForEachScriptLine(run.script_path, "win.ini-load", load_entry, nullptr);
    ForEachScriptLine(run.script_path, "win.ini-delete", delete_section, nullptr);
    std::string port = run.port;
    if (!port.empty() && port.back() == ':')
        port.pop_back();
    if (!port.empty())
        WriteProfileStringA("spooler", ("ZP." + port).c_str(), nullptr);
    if (!run.printer.empty()) {
        // The default printer's entry is "name,driver,port": its name is the
        // text before the first comma, compared whole.
        const std::string device = profile("windows", "device", "", 64);
        if (strcasecmp(device.substr(0, device.find(',')).c_str(), run.printer.c_str()) == 0)
            WriteProfileStringA("windows", "device", nullptr);
        WriteProfileStringA("PrinterPorts", run.printer.c_str(), nullptr);
        WriteProfileStringA("devices", run.printer.c_str(), nullptr);
    }
    SendMessage(HWND_BROADCAST, WM_WININICHANGE, 0, 0);
    LogMessage(kLogDoneWinIni);
}

void FixSystemIni(UninstallRun& run) {
    ScriptLineTable remove{};
    ScriptLineTable restore{};
    ForEachScriptLine(run.script_path, "system.ini", CollectScriptLine, &remove);
    ForEachScriptLine(run.script_path, "system-ini-fixups", CollectScriptLine, &restore);
    if (remove.count == 0 && restore.count == 0)
        return;
    const std::string ini = run.windows_dir + "\\SYSTEM.INI";
    const std::string temp = run.windows_dir + "\\VHSYSINI.QVW";
    Result<std::filesystem::path> ini_host = files::to_host_path(ini);
    std::FILE* in = ini_host ? std::fopen(ini_host->c_str(), "r") : nullptr;
    if (!in) {
        LogMessage(kLogCannotOpen, ini.c_str());
        return;
    }
    Result<std::filesystem::path> temp_host = files::to_host_path(temp);
    std::FILE* out = temp_host ? std::fopen(temp_host->c_str(), "w") : nullptr;
    if (!out) {
        LogMessage(kLogCannotOpen, temp.c_str());
        std::fclose(in);
        return;
    }
    std::string raw;
    bool crlf = false;
    while (ReadWholeLine(in, raw, crlf)) {
        const std::string line = trim(raw);
        const char* eol = crlf ? "\r\n" : "\n";
        const char* removal = nullptr;
        const char* fixup = nullptr;
        // A section header is never a match: the sections stay.
        if (!IsSectionHeader(line.c_str())) {
            for (uint32_t i = 0; i < remove.count && !removal; ++i)
                if (!trim(remove.lines[i]).empty() && contains_no_case(line, remove.lines[i]))
                    removal = remove.lines[i];
            for (uint32_t i = 0; i < restore.count && !fixup; ++i)
                if (line.size() > 1 && line[0] == ';' &&
                    strncasecmp(line.c_str() + 1, restore.lines[i], std::strlen(restore.lines[i])) == 0)
                    fixup = restore.lines[i];
        }
        if (removal) {
            if (line[0] == ';')
                continue;
            if (run.delete_lines) {
                LogMessage(kLogLineDeleted, line.c_str());
                continue;
            }
            LogMessage(kLogLineCommented, line.c_str());
            std::fprintf(out, "; %s%s", line.c_str(), eol);
        } else if (fixup) {
            LogMessage(kLogLineRestored, fixup);
            std::fprintf(out, "%s%s", fixup, eol);
        } else {
            std::fprintf(out, "%s%s", line.c_str(), eol);
        }
    }
    std::fclose(in);
    if (std::ferror(out) | std::fclose(out)) {
        LogMessage(kLogTempNotClosed);
        return;
    }
    // One rename: SYSTEM.INI names the old file or the new one, never none.
    MoveFileExA(temp.c_str(), ini.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void CleanRegistry(UninstallRun& run) {
    LogMessage(kLogUpdatingRegistry);
    ForEachScriptLine(run.script_path, "registry", registry_entry, &run);
    const std::string& printer = run.printer;
    const std::string printers = "System\\CurrentControlSet\\Control\\Print\\Printers";
    const std::string config_printers = "Config\\0001\\System\\CurrentControlSet\\Control\\Print\\Printers";
    DeleteRegKey(HKEY_LOCAL_MACHINE, printers, printer);
    DeleteRegKey(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Print\\Environments\\Windows 4.0\\Drivers",
                 printer);
    DeleteKeyIfDefault(HKEY_CURRENT_CONFIG, printers, "Default", printer);
    DeleteRegKey(HKEY_LOCAL_MACHINE, config_printers, printer);
    DeleteRegKey(HKEY_CLASSES_ROOT, "Pipeline", "Remind");
    DeleteRegKey(HKEY_CURRENT_USER, "Software\\Varnholt\\QVRDESK", "VH Photo Printer Toolbox");
    DeleteRegKey(HKEY_CURRENT_USER, "Software\\Varnholt", "QVRDESK");
    DeleteRegKey(HKEY_LOCAL_MACHINE, "Software\\Varnholt", printer);
    DeleteRegKey(HKEY_CURRENT_USER, "Software\\Varnholt", "VH Lumora");
    DeleteRegKey(HKEY_LOCAL_MACHINE, "Software\\Varnholt", "Media Player");
    DeleteRegKey(HKEY_LOCAL_MACHINE, "Software\\Varnholt", "Photo Printer Pallwick");
    DeleteRegKey(HKEY_LOCAL_MACHINE, "Software\\Varnholt", "Photo Printer CD");
    DeleteRegKey(HKEY_LOCAL_MACHINE, "Enum\\LPTENUM\\VARNHOLTZEPHRFFF7", "ROOT&*PNP0401&0000");
    DeleteRegKey(HKEY_LOCAL_MACHINE, "Enum\\LPTENUM\\VARNHOLTLUMORA7B0", "ROOT&*PNP0401&0000");
    DeleteRegKey(HKEY_LOCAL_MACHINE, "Enum\\LPTENUM", "VARNHOLTZEPHRFFF7");
    DeleteRegKey(HKEY_LOCAL_MACHINE, "Enum\\LPTENUM", "VARNHOLTLUMORA7B0");
    DeleteKeyIfDefault(HKEY_LOCAL_MACHINE, config_printers, "Default", printer);
    LogMessage(kLogDoneRegistry);
}

void RemoveScriptFiles(UninstallRun& run) {
    LogMessage(kLogDeletingFiles);
    run.removed_files = 0;
    FilesSection sections[] = {
        {&run, "windows-files", &run.windows_dir, false},
        {&run, "windows-directories", &run.windows_dir, true},
        {&run, "system-files", &run.system_dir, false},
        {&run, "system-directories", &run.system_dir, true},
    };
    for (FilesSection& s : sections) {
        ForEachScriptLine(run.script_path, s.section, remove_script_entry, &s);
        pump(run);
    }
}

int RunUninstall(UninstallRun& run) {
    if (run.running)
        return 0;
    run.running = true;
    ReadUninstallSettings(run);
    pump(run);
    FindPrinterPort(run);
    FixWinIni(run);
    pump(run);
    LogMessage(kLogUpdatingSystemIni);
    FixSystemIni(run);
    LogMessage(kLogDoneSystemIni);
    pump(run);
    CleanRegistry(run);
    pump(run);
    LogMessage(kLogUpdatingProgman);
    ScriptLineTable groups{};
    ForEachScriptLine(run.script_path, "Program-Manager", CollectScriptLine, &groups);
    RemoveProgmanGroups(groups, run);
    LogMessage(kLogDoneProgman);
    pump(run);
    RemoveScriptFiles(run);
    const std::string script = run.script_path;
    SetFileAttributesA(script.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileA(script.c_str())) {
        ++run.removed_files;
        LogMessage(kLogFileDeleted, script.c_str());
        run.script_path.clear();
    } else {
        LogMessage(kLogFileNotDeleted, script.c_str());
    }
    LogMessage(kLogRemovedCounts, run.removed_files, 0);
    RemoveFixedItems(run);
    LogMessage(kLogFinished);
    run.running = false;
    return 0;
}

} // namespace qvr::uninstaller
