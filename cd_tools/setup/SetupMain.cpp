// setup: on screen when there is a display (for its language dialog),
// headless else.

#include "cd_tools/setup/Setup.h"
#include "platform/framework/ScreenMain.h"

static qvr::cd_tools::CSetupApp theApp;

int main(int argc, char** argv) { return qvr::framework::run_on_screen(argc, argv); }
