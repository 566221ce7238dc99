// TESTHOOK: a library that is not a driver (it carries no descriptor) and
// opens a driver through the kernel host as it loads, as the port link
// library does. Loading it leaves a mark in the machine root.

#include "platform/machine/Machine.h"
#include "platform/vxd/Device.h"

#include <fstream>

namespace {

struct OpensADriverAsItLoads {
    OpensADriverAsItLoads() {
        std::ofstream(qvr::machine::root() / "testhook.loaded") << "loaded\n";
        auto driver = qvr::vxd::Device::open("\\\\.\\TESTDRV.VXD");
        (void)driver;
    }
} g_opens;

} // namespace

extern "C" {
__attribute__((visibility("default"))) int testhook_marker = 1;
}
