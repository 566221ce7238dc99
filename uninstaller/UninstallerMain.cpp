// qvrsweep: the uninstaller, on screen when there is a display, headless
// else (its dialogs then live in the model only).
//
//   qvrsweep [Comment] [RemovePCL] [UI:0|1|2] [WindowMsg:hwnd,message]

#include "uninstaller/Uninstaller.h"

#include "platform/screen/Screen.h"

#include <string>

int main(int argc, char** argv) {
    std::string command_line;
    for (int i = 1; i < argc; ++i)
        command_line += (i > 1 ? " " : "") + std::string(argv[i]);
    auto screen = qvr::screen::Screen::open();
    return qvr::uninstaller::RunUninstaller(nullptr, command_line);
}
