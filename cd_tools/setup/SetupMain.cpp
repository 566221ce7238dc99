// setup: on screen when there is a display (for its language dialog),
// headless else.

#include "cd_tools/setup/Setup.h"
#include "platform/screen/Screen.h"

#include <string>

static qvr::cd_tools::CSetupApp theApp;

int main(int argc, char** argv) {
    std::string command_line;
    for (int i = 1; i < argc; ++i)
        command_line += (i > 1 ? " " : "") + std::string(argv[i]);
    auto screen = qvr::screen::Screen::open();
    return AfxWinMain(nullptr, command_line.c_str(), SW_SHOWNORMAL);
}
