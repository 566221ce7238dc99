// qvrwire: the cable test, on screen when there is a display, headless else.

#include "cable_test/CableTestApp.h"
#include "platform/screen/Screen.h"

#include <string>

static qvr::cable::CCableTestApp theApp(qvr::cable::linked_cable_link());

int main(int argc, char** argv) {
    std::string command_line;
    for (int i = 1; i < argc; ++i)
        command_line += (i > 1 ? " " : "") + std::string(argv[i]);
    auto screen = qvr::screen::Screen::open();
    return AfxWinMain(nullptr, command_line.c_str(), SW_SHOWNORMAL);
}
