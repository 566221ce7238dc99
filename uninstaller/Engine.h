#pragma once
// The uninstall engine: RunUninstall runs every removal step in its fixed
// order, win.ini, SYSTEM.INI, the registry, Program Manager groups, the
// script's files and directories, the script itself and last the fixed
// removal list (FixedItems.h). It runs on the program's user-interface
// thread and hands control to `pump` between its steps so windows repaint.

#include "platform/user/Types.h"

#include <functional>
#include <string>

namespace qvr::uninstaller {

// What the program gives the engine, and the values the run sets up.
struct UninstallRun {
    std::string script_path;      // a Windows path; emptied once the script is deleted
    int delete_lines = 1;         // 1 drops matching SYSTEM.INI lines, 0 comments them out
    std::function<void()> pump;   // dispatches waiting window messages, without waiting
    std::function<void(unsigned)> wait_pumping; // pumps for that many milliseconds
    HWND main_window = 0;         // brought to the top after Program Manager's step

    // Set up by the run.
    std::string printer;
    std::string port;
    std::string windows_dir;
    std::string system_dir;
    int removed_files = 0;
    bool running = false;
};

// The whole removal; answers 0. A call made while a run is going on (from a
// window message dispatched between its steps) returns at once.
int RunUninstall(UninstallRun& run);

// The steps, for the program and the tests.
void ReadUninstallSettings(UninstallRun& run);
void FindPrinterPort(UninstallRun& run);
void FixWinIni(UninstallRun& run);
void FixSystemIni(UninstallRun& run);
void CleanRegistry(UninstallRun& run);
void RemoveScriptFiles(UninstallRun& run);

// Removes `entry` from the win.ini [Windows] "Load" list (split at blanks,
// tabs and commas, joined with one blank); true when the value was there to
// edit. A value too long to read whole is left as it is.
bool RemoveFromLoad(const std::string& entry);

// Whether a script entry may name a file or directory below `folder`:
// relative, without a drive, never leaving its folder.
bool IsContainedEntry(const std::string& entry);

} // namespace qvr::uninstaller
