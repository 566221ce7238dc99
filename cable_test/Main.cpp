// qvrwire: the cable test, on screen when there is a display, headless else.

#include "cable_test/CableTestApp.h"
#include "platform/framework/ScreenMain.h"

static qvr::cable::CCableTestApp theApp(qvr::cable::linked_cable_link());

int main(int argc, char** argv) { return qvr::framework::run_on_screen(argc, argv); }
