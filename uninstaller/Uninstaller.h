#pragma once
// qvrsweep, the uninstaller program: its options, its one record, the main
// window with its gradient and logo, the dialogs the UI level calls for, the
// in-use check, the run behind a please-wait dialog and the caller's
// notification at the end.

#include "uninstaller/Engine.h"

#include "platform/user/Types.h"

#include <cstdint>
#include <string>

namespace qvr::uninstaller {

// The program's dialogs and commands.
enum : int {
    kConfirmDialog = 104,
    kAboutDialog = 110,
    kPleaseWaitDialog = 114,
    kCompletionDialog = 115,
    kErrorDialog = 116,
    kIconId = 108,
    kLogoBitmap = 113,
    kCornerBitmap = 146,
    kAboutVersion = 1005,
    kErrorText = 1006,
    kCommandDone = 102,
    kCommandStart = 115,
    kCommandAbout = 117,
};

// What the command line sets.
struct Options {
    int delete_lines = 1;
    uint16_t ui_level = 2;
    HWND caller_window = 0;
    UINT caller_message = 0;
};

// Options separated by blanks, tabs, line feeds or slashes, each known by
// its beginning without regard to case, wherever it stands: "Comment",
// "RemovePCL", "UI:n", "WindowMsg:window,message" (hexadecimal, each up to
// the full 32 bits; colons or commas between them).
Options ParseCommandLine(const std::string& command_line);

struct ModelessDialog {
    HWND window = 0;
    HWND owner = 0;
};

// The program's one record.
struct UninstallerState {
    HINSTANCE instance = nullptr;
    HWND main_window = 0;
    HWND current_dialog = 0;
    Options options;
    std::string own_path;
    std::string script_path;
    std::string title;
    int exit_code = 1;
    bool run_started = false; // the uninstall runs at most once a start
    ModelessDialog confirm, please_wait, completion, error;
    UninstallRun run;
};

// Runs the program on the calling thread: answers its exit code.
int RunUninstaller(HINSTANCE instance, const std::string& command_line);

// The running program's record, for its tests (null when none runs).
const UninstallerState* running_uninstaller();

// Posts the caller its message with the code, when it still has a window.
void NotifyCaller(const Options& options, WPARAM code);

// Centres `window` over `reference` (the desktop when that is no window).
void CentreWindow(HWND window, HWND reference);

// The script beside the program (its own directory, "QVRSWEEP.INF"), else
// in the System directory; upper-cased. Empty when neither exists.
std::string LocateScript(const std::string& own_path);

} // namespace qvr::uninstaller
