/*
 * Routes the host's control messages to one driver object held in g_driver. Dynamic init or a
 * device I/O call creates it on demand, and dynamic exit destroys it. The handle query only looks
 * at it, so asking before any load state exists lists nothing and creates nothing.
 */
#include "port_driver/DriverShell.h"

#include "port_driver/DeviceIoControl.h"
#include "port_driver/Driver.h"

#include <cstring>
#include <memory>

namespace qvr::port_driver {

namespace {

constexpr uint16_t kDeviceNumber = 0x39D6;
constexpr uint32_t kUndefinedInitOrder = 0x80000000u;

// The state of this load. The host delivers control messages one at a time.
std::unique_ptr<Driver> g_driver;

// The services passed on the first call stay bound to the driver until dynamic exit; later calls
// do not replace them, so that object must outlive the driver.
Driver& driver_for(vxd::VxdServices& services) {
    // A driver loaded without dynamic initialisation works the same,
    // without statistics.
    if (!g_driver)
        g_driver = std::make_unique<Driver>(services);
    return *g_driver;
}

uint32_t DynamicInit(vxd::VxdServices& services) {
    services.debug_out("QVRPORTK.VXD: Dynamic Init\r\n");
    Driver& driver = driver_for(services);
    if (driver.perf().server() == 0)
        driver.perf().register_with(services, driver.stats());
    return 0;
}

uint32_t DynamicExit(vxd::VxdServices& services) {
    services.debug_out("QVRPORTK.VXD: Dynamic Exit\r\n");
    if (g_driver)
        g_driver->perf().deregister(services);
    // Deregistering comes first because the registration is a member of the object destroyed here.
    g_driver.reset();
    return 0;
}

// Lists the open ports' handles into the output words.
uint32_t list_port_handles(vxd::DeviceIoParams& params) {
    // Set before the early return, so a query without a driver or an output buffer reports no
    // bytes.
    params.bytes_returned = 0;
    if (!g_driver || params.output == nullptr)
        return 0;
    // Rounds down to whole handles: 10 bytes have room for 2.
    uint32_t capacity = params.output_size / sizeof(uint32_t);
    uint32_t listed = 0;
    for (uint16_t index = 0; index < kPortCount && listed < capacity; ++index) {
        // Closed ports give 0 and are skipped, so the list has no gaps: with only ports 0 and 2
        // open, two words and 8 bytes are returned.
        if (uint32_t handle = g_driver->ports().handle_at(index)) {
            std::memcpy(static_cast<uint8_t*>(params.output) + listed * sizeof(uint32_t), &handle, sizeof(handle));
            ++listed;
        }
    }
    params.bytes_returned = listed * uint32_t(sizeof(uint32_t));
    return 0;
}

uint32_t answer_api(uint32_t function) { return function == 1 || function == 2 ? function : 0; }

} // namespace

uint32_t ControlProc(uint32_t message, vxd::VxdServices& services, vxd::DeviceIoParams* params) {
    switch (message) {
    case vxd::kSysDynamicDeviceInit:
        return DynamicInit(services);
    case vxd::kSysDynamicDeviceExit:
        return DynamicExit(services);
    case vxd::kW32DeviceIoControl:
        // Checked before driver_for, so a call without parameters does not create the driver.
        if (params == nullptr)
            return vxd::kErrorInvalidParameter;
        return W32_DeviceIoControl(driver_for(services), *params);
    case vxd::kHostQueryPortHandles:
        return params == nullptr ? 0 : list_port_handles(*params);
    default:
        return 0;
    }
}

uint32_t V86_API(uint32_t function) { return answer_api(function); }
uint32_t PM_API(uint32_t function) { return answer_api(function); }

} // namespace qvr::port_driver

extern "C" {

// A const object is private to its source file by default in C++; the extern declaration in the
// header is what gives this one external linkage, so that include must stay.
const qvr::vxd::VxdDescriptor QVRPORTK_DDB = {
    qvr::port_driver::kDeviceNumber,
    1,
    0,
    {'Q', 'V', 'R', 'P', 'O', 'R', 'T', 'K'},
    qvr::port_driver::kUndefinedInitOrder,
    qvr::port_driver::ControlProc,
    qvr::port_driver::V86_API,
    qvr::port_driver::PM_API,
};

}
