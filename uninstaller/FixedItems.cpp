// Folders come from the registry; a folder value that is empty or cannot be
// read names nothing, so no step then acts on a drive's root or on the
// Windows directory in its place.

#include "uninstaller/FixedItems.h"

#include "uninstaller/Engine.h"
#include "uninstaller/Removal.h"
#include "uninstaller/Words.h"

#include "platform/files/FileManagement.h"
#include "platform/files/Files.h"
#include "platform/settings/Profile.h"
#include "platform/settings/Registry.h"
#include "platform/shell/ShellFolders.h"
#include "platform/spooler/Spooler.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace qvr::uninstaller {
namespace {

constexpr const char* kPrinter = "VH Lumora Photo Printer";
constexpr const char* kMonitor = "VH Lumora Photo Printer Language Monitor";

LPSTR s(const char* text) { return const_cast<LPSTR>(text); }

using shell::registry_text;
using shell::shell_folder;

std::string program_files() { return shell_folder("ProgramFilesDir"); }

std::string windows_directory() {
    char dir[MAX_PATH];
    GetWindowsDirectoryA(dir, sizeof dir);
    return dir;
}

std::string system_directory() {
    char dir[MAX_PATH];
    GetSystemDirectoryA(dir, sizeof dir);
    return dir;
}

void delete_printer(const char* name) {
    HANDLE h = nullptr;
    if (!OpenPrinterA(s(name), &h, nullptr))
        return;
    DeletePrinter(h);
    ClosePrinter(h);
}

void remove_shortcuts() {
    const std::string programs = shell_folder("Programs");
    if (!programs.empty()) {
        const std::string folder = programs + "\\VH Lumora";
        for (const char* link : {"Photo Printer Toolbox.lnk", "Photo Printer Release Notes.lnk",
                                 "Photo Printer Media Loading Instructions.lnk", "Photo Printer Help File.lnk",
                                 "Photo Printer Uninstaller.lnk", "Photo Printer CD.lnk"})
            DeleteFileIn(folder, link);
    }
    DeleteFileIn(shell_folder("Startup"), "Reminder-vhk51902.lnk");
    if (!programs.empty())
        RemoveDirectoryA((programs + "\\VH Lumora").c_str());
}

void remove_install_leftovers() {
    const std::string temp = registry_text(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnholt\\DVN\\Lumora\\Install", "TempDir");
    for (const char* name : {"qvrstage.dll", "vhoiui.exe", "vhoinst.dll", "vhilog.txt"})
        DeleteFileIn(temp, name);
    DeleteRegKey(HKEY_LOCAL_MACHINE, "Software\\Varnholt", "DVN");
}

} // namespace

std::vector<std::string> FindDriverPrinters() {
    std::vector<std::string> out;
    // The key list is read whole, however long: every such printer goes.
    std::vector<char> names(1200);
    while (GetProfileStringA("devices", nullptr, "", names.data(), static_cast<DWORD>(names.size())) ==
               names.size() - 2 &&
           names.size() < (1u << 20))
        names.resize(names.size() * 2);
    for (const char* name = names.data(); *name; name += std::strlen(name) + 1) {
        char entry[80];
        GetProfileStringA("devices", name, "none", entry, sizeof entry);
        const std::string text = entry;
        if (!text.empty() && strcasecmp(trim(text.substr(0, text.find(','))).c_str(), "QVRRAVL") == 0)
            out.emplace_back(name);
    }
    return out;
}

void RemoveReminder() {
    LoadToolHelp();
    KillProcessesNamed("remind32");
    KillProcessesNamed("ddhelp");
    const std::string folder = program_files();
    if (folder.empty())
        return;
    const std::string path = folder + "\\VH Lumora\\Photo Printer\\VozIdari\\remind32";
    char short_path[MAX_PATH] = {};
    if (GetShortPathNameA(path.c_str(), short_path, sizeof short_path) == 0 || !*short_path)
        return;
    RemoveFromLoad(short_path);
}

void RemoveOemInfFiles() {
    const std::string inf = windows_directory() + "\\inf\\oem";
    for (int n = 0;; ++n) {
        const std::string path = inf + std::to_string(n) + ".inf";
        if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
            return;
        char copy_files[25];
        GetPrivateProfileStringA("QVRRAVL.DRV", "CopyFiles", "none", copy_files, sizeof copy_files, path.c_str());
        if (std::string(copy_files) != "none")
            DeleteFileA(path.c_str());
    }
}

void RemoveFixedItems(UninstallRun& run) {
    const std::string windows = windows_directory();
    const std::string system = system_directory();
    SetCurrentDirectoryA(windows.c_str());
    delete_printer(kPrinter);
    for (const char* port : {",LPT1", ",LPT1:", ",LPT2", ",LPT2:", ",LPT3", ",LPT3:", ",FILE", ",FILE:"})
        WriteProfileStringA((std::string(kPrinter) + port).c_str(), nullptr, nullptr);
    for (const std::string& printer : FindDriverPrinters())
        delete_printer(printer.c_str());
    DeleteMonitorA(nullptr, nullptr, s(kMonitor));
    DeletePrinterDriverA(nullptr, nullptr, s(kPrinter));
    const char* mlc = "SOFTWARE\\Varnholt\\VH Fleetdesk\\Applet Manager\\Applets\\Transport\\MLC";
    for (const char* value : {"QVRPORT,LPT1DefaultInputMode", "QVRPORT,LPT1DefaultOutputMode",
                              "QVRPORT,LPT2DefaultInputMode", "QVRPORT,LPT2DefaultOutputMode",
                              "QVRPORT,LPT3DefaultInputMode", "QVRPORT,LPT3DefaultOutputMode"})
        DeleteRegValue(HKEY_LOCAL_MACHINE, mlc, value);
    const char* explorer_printers = ".Default\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Printers";
    DeleteRegValue(HKEY_USERS, explorer_printers, kPrinter);
    DeleteRegValue(HKEY_CURRENT_USER, explorer_printers, kPrinter);
    DeleteRegValue(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "VH Photo Printer Toolbox");
    DeleteFileIn(windows, "qvrio.ini");
    for (const char* name : {"qvrport.dll", "qvrchan.dll", "qvrmon.dll", "qvrshare.dll"})
        DeleteFileIn(system, name);
    DeleteFileIn(shell_folder("Desktop"), "VH Photo Printer Toolbox.lnk");
    DeleteFileIn(windows + "\\inf", "tovelle.inf");
    RemoveReminder();
    if (const std::string folder = program_files(); !folder.empty()) {
        DeleteTree(folder + "\\VH Lumora\\Photo Printer");
        RemoveDirectoryA((folder + "\\VH Lumora").c_str());
    }
    remove_shortcuts();
    RemoveOemInfFiles();
    remove_install_leftovers();
    (void)run;
}

} // namespace qvr::uninstaller
