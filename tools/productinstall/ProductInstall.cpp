// qvrinstallproduct: what the product's installer lays down beside the
// printer that qvraddprinter adds, so that the machine holds everything the
// uninstaller removes: the toolbox's files, profile and start at log-on, its
// Program Manager group, the win.ini and SYSTEM.INI entries and registry
// keys the uninstall script names, the install engine's leftovers, and the
// machine's shell folders. The script QVRSWEEP.INF itself is installed into
// the System directory by the build's install step. Running it again
// changes nothing that is there already.
//
//   QVR_MACHINE=<machine> qvrinstallproduct

#include "platform/files/FileManagement.h"
#include "platform/files/Files.h"
#include "platform/files/WindowsPath.h"
#include "platform/settings/Profile.h"
#include "platform/settings/Registry.h"
#include "platform/shell/ShellFolders.h"
#include "platform/shell/progman/ProgmanStore.h"

#include <cstdio>
#include <cstring>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace progman = qvr::shell::progman;

constexpr const char* kProductFolder = "\\VH Lumora\\Photo Printer";
constexpr const char* kGroup = "VH Lumora";

int failures = 0;

void refused(const std::string& what) {
    std::fprintf(stderr, "qvrinstallproduct: cannot %s (error %u)\n", what.c_str(), unsigned(GetLastError()));
    ++failures;
}

bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A file of the product, written when missing.
void lay_file(const std::string& path, const std::string& text) {
    if (exists(path))
        return;
    qvr::shell::make_folder_path(path.substr(0, path.find_last_of('\\')));
    auto host = qvr::files::to_host_path(path);
    if (!host || !(std::ofstream(*host, std::ios::binary) << text))
        refused("write " + path);
}

void set_text(HKEY root, const std::string& key, const char* name, const std::string& value) {
    HKEY k = nullptr;
    if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return refused("make the key " + key);
    if (RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1)) != ERROR_SUCCESS)
        refused("set " + key + " " + (name ? name : "(default)"));
    RegCloseKey(k);
}

void set_number(HKEY root, const std::string& key, const char* name, DWORD value) {
    HKEY k = nullptr;
    if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return refused("make the key " + key);
    if (RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) != ERROR_SUCCESS)
        refused("set " + key + " " + name);
    RegCloseKey(k);
}

bool has_value(HKEY root, const std::string& key, const char* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    const bool found = RegQueryValueExA(k, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(k);
    return found;
}

void win_ini(const char* section, const char* key, const char* value) {
    char current[512];
    GetProfileStringA(section, key, "", current, sizeof current);
    if (!*current && !WriteProfileStringA(section, key, value))
        refused(std::string("write win.ini [") + section + "]");
}

// The reminder starts at log-on from win.ini's Load list, by its short path.
void add_to_load(const std::string& program) {
    char load[4096];
    GetProfileStringA("windows", "Load", "", load, sizeof load);
    std::string value = load;
    if (value.find(program) != std::string::npos)
        return;
    value += (value.empty() ? "" : " ") + program;
    if (!WriteProfileStringA("windows", "Load", value.c_str()))
        refused("write win.ini Load");
}

// The port driver's line in SYSTEM.INI [386Enh], beside the other drivers'
// "device=" lines (which the profile functions, one key a section, cannot add).
void add_system_ini_device() {
    const std::string path = "C:\\WINDOWS\\SYSTEM.INI";
    auto host = qvr::files::to_host_path(path);
    if (!host)
        return refused("find SYSTEM.INI");
    std::ifstream in(*host, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string lower = text;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("qvrportk.vxd") != std::string::npos)
        return;
    const std::string line = "device=qvrportk.vxd\r\n";
    if (const size_t header = lower.find("[386enh]"); header != std::string::npos) {
        const size_t end = text.find('\n', header);
        text.insert(end == std::string::npos ? text.size() : end + 1, (end == std::string::npos ? "\r\n" : "") + line);
    } else {
        text += (text.empty() || text.back() == '\n' ? "" : "\r\n") + std::string("[386Enh]\r\n") + line;
    }
    const std::string temp = "C:\\WINDOWS\\SYSTEM.NEW";
    auto temp_host = qvr::files::to_host_path(temp);
    if (!temp_host || !(std::ofstream(*temp_host, std::ios::binary) << text) ||
        !MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
        refused("write SYSTEM.INI");
}

void add_group_items(const std::string& system, const std::string& folder) {
    const std::string items[] = {
        "\"Photo Printer Toolbox\",\"" + system + "\\QVRDESK.EXE\"," + system + ",,0,0,0,0,0",
        "\"Photo Printer Release Notes\",\"" + folder + "\\README.TXT\"," + folder + ",,0,0,0,0,0",
        "\"Photo Printer Uninstaller\",\"" + system + "\\QVRSWEEP.EXE\"," + system + ",,0,0,0,0,0",
    };
    std::optional<progman::Group> group = progman::find_group(kGroup);
    for (const std::string& item : items) {
        const std::string name = progman::item_name(item);
        bool there = false;
        if (group)
            for (const std::string& line : group->items)
                there = there || progman::item_name(line) == name;
        if (!there && !progman::add_item(kGroup, item))
            refused("add the Program Manager item " + name);
    }
}

} // namespace

int main() {
    if (auto folders = qvr::shell::ensure_shell_folders(); !folders)
        refused("make the shell folders: " + folders.error().what);
    char dir[MAX_PATH];
    GetSystemDirectoryA(dir, sizeof dir);
    const std::string system = dir;
    GetWindowsDirectoryA(dir, sizeof dir);
    const std::string windows = dir;

    // The printer driver's file and the toolbox: a stand-in while the build
    // has no toolbox program of its own (a built qvrdesk is the toolbox).
    lay_file(system + "\\QVRRAVL.DRV", "VH Lumora Photo Printer driver\r\n");
    if (!exists(system + "\\qvrdesk") && !exists(system + "\\QVRDESK.EXE"))
        lay_file(system + "\\QVRDESK.EXE", "VH Photo Printer Toolbox (stand-in)\r\n");
    else if (exists(system + "\\qvrdesk") && qvr::files::find_entry(*qvr::files::to_host_path(system), "QVRDESK.EXE")
                                                      .filename() != "qvrdesk")
        DeleteFileA((system + "\\QVRDESK.EXE").c_str()); // the stand-in gives way to the built toolbox

    const std::string program_files = qvr::shell::shell_folder("ProgramFilesDir");
    const std::string folder = program_files + kProductFolder;
    lay_file(folder + "\\README.TXT", "VH Lumora Photo Printer: release notes.\r\n");
    lay_file(folder + "\\QVRDESK.HLP", "VH Photo Printer Toolbox help.\r\n");
    lay_file(folder + "\\VozIdari\\remind32", "registration reminder\r\n");
    qvr::shell::make_folder_path(qvr::shell::shell_folder("Programs") + "\\VH Lumora");

    // The toolbox's profile and its start at log-on.
    const std::string profile = "Software\\Varnholt\\QVRDESK\\VH Photo Printer Toolbox";
    // The last printer used: its port as a number (1 = LPT1) and its name.
    if (!has_value(HKEY_CURRENT_USER, profile, "LastLPTx")) {
        set_number(HKEY_CURRENT_USER, profile, "LastLPTx", 1);
        set_text(HKEY_CURRENT_USER, profile, "LastFN", "VH Lumora Photo Printer");
    }
    set_text(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "VH Photo Printer Toolbox",
             system + "\\QVRDESK.EXE");
    set_text(HKEY_CURRENT_USER, "Software\\Varnholt\\VH Lumora", "Installed", "1");
    set_text(HKEY_LOCAL_MACHINE, "Software\\Varnholt\\VH Lumora Photo Printer", "Version", "1.0");
    set_text(HKEY_LOCAL_MACHINE, "Enum\\LPTENUM\\VARNHOLTLUMORA7B0\\ROOT&*PNP0401&0000", "DeviceDesc",
             "VH Lumora Photo Printer");
    set_text(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnholt\\VH Fleetdesk\\Applet Manager\\Applets\\Transport\\MLC",
             "QVRPORT,LPT1DefaultOutputMode", "ECP");
    set_text(HKEY_CLASSES_ROOT, "VHLumora.Photo", nullptr, "VH Lumora Photo");
    set_text(HKEY_CLASSES_ROOT, ".vhp", nullptr, "VHLumora.Photo");

    // The install engine's leftovers in its temporary folder.
    const std::string temp = windows + "\\TEMP\\VHINSTAL";
    set_text(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnholt\\DVN\\Lumora\\Install", "TempDir", temp);
    lay_file(temp + "\\vhilog.txt", "install log\r\n");
    lay_file(temp + "\\qvrstage.dll", "stage\r\n");

    // win.ini and SYSTEM.INI.
    win_ini("VH Lumora Photo Printer,LPT1", "Resolution", "300");
    win_ini("spooler", "ZP.LPT1", "VH Lumora Photo Printer");
    char short_path[MAX_PATH];
    if (GetShortPathNameA((folder + "\\VozIdari\\remind32").c_str(), short_path, sizeof short_path))
        add_to_load(short_path);
    add_system_ini_device();

    add_group_items(system, folder);
    if (failures == 0)
        std::printf("the toolbox's files, profile, group and settings are in place\n");
    return failures ? 1 : 0;
}
