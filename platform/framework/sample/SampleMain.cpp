// The framework sample: on screen when there is a display, headless else.

#include "platform/framework/sample/Sample.h"
#include "platform/framework/ScreenMain.h"

static qvr::framework::sample::SampleApp theApp;

int main(int argc, char** argv) { return qvr::framework::run_on_screen(argc, argv); }
