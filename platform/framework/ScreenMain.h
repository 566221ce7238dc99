#pragma once
// The main of a framework program: the command line its starter gave, else
// its arguments joined (platform/kernel/CommandLine.h), the screen opened
// when there is a display (headless else), and the application object run.
// A program's main is then one line:
//     int main(int argc, char** argv) { return qvr::framework::run_on_screen(argc, argv); }

#include "platform/framework/App.h"
#include "platform/kernel/CommandLine.h"
#include "platform/screen/Screen.h"

#include <string>

namespace qvr::framework {

inline int run_on_screen(int argc, char** argv) {
    const std::string command_line = kernel::own_command_line(argc, argv);
    auto screen = screen::Screen::open();
    return AfxWinMain(nullptr, command_line.c_str(), SW_SHOWNORMAL);
}

} // namespace qvr::framework
