#pragma once
// The main of a framework program: its arguments joined as the command line,
// the screen opened when there is a display (headless else), and the
// application object run. A program's main is then one line:
//     int main(int argc, char** argv) { return qvr::framework::run_on_screen(argc, argv); }

#include "platform/framework/App.h"
#include "platform/screen/Screen.h"

#include <string>

namespace qvr::framework {

inline int run_on_screen(int argc, char** argv) {
    std::string command_line;
    for (int i = 1; i < argc; ++i)
        command_line += (i > 1 ? " " : "") + std::string(argv[i]);
    auto screen = screen::Screen::open();
    return AfxWinMain(nullptr, command_line.c_str(), SW_SHOWNORMAL);
}

} // namespace qvr::framework
