#include "port_driver/PortLifecycle.h"

#include "port_driver/DeviceDetection.h"
#include "port_driver/DeviceId.h"
#include "port_driver/LinkModes.h"
#include "port_driver/PortDetection.h"
#include "port_driver/ReadAheadRing.h"
#include "port_driver/Settings.h"

#include <cstring>

namespace qvr::port_driver {

namespace {

// Below this there is no parallel port, only an empty BIOS table entry.
constexpr uint16_t kLowestPortBase = 0x100;

constexpr const char* kCommNames[kPortCount] = {"LPT1", "LPT2", "LPT3"};

// VCOMM's time-outs of an open port: every compatibility write gives up
// after 200 ms.
constexpr vxd::CommTimeouts kPortTimeouts{200, 0, 200, 0, 200};

struct PortAddress {
    uint16_t index;
    uint16_t base;
};

// The index and base of a named port, or -1.
P1284Result find_port(Driver& driver, const char* name, PortAddress* out) {
    uint16_t index = PortIndexFromName(name);
    if (index == kNoPortIndex)
        return kP1284BadPort;
    uint16_t base = driver.io().P1284_GetPortBase(index);
    if (base < kLowestPortBase)
        return kP1284BadPort;
    *out = PortAddress{index, base};
    return kP1284Ok;
}

DCB* allocate_context(vxd::VxdServices& services) {
    void* block = services.heap_allocate(sizeof(DCB));
    if (block == nullptr)
        return nullptr;
    std::memset(block, 0, sizeof(DCB));
    return static_cast<DCB*>(block);
}

// Claims the port from VCOMM and sets its time-outs. -1 or -2 with nothing
// claimed, or 0 with the VCOMM handle in the context.
P1284Result claim_port(vxd::VxdServices& services, const PortAddress& port, DCB& dcb) {
    int32_t comm = services.comm_open(kCommNames[port.index]);
    if (comm == vxd::kCommPortClaimed)
        return kP1284PortOpen;
    if (comm <= 0)
        return kP1284BadPort;
    vxd::CommTimeouts timeouts;
    if (!services.comm_get_timeouts(comm, &timeouts)) {
        services.comm_close(comm);
        return kP1284BadPort;
    }
    (void)services.comm_set_timeouts(comm, kPortTimeouts);
    dcb.vcomm_handle = uint32_t(comm);
    dcb.port_base = port.base;
    dcb.port_index = port.index;
    return kP1284Ok;
}

// The common first steps of codes 2 and 7: the named port must exist and
// not be open in this driver; a zeroed context is allocated and the port
// claimed from VCOMM. On failure nothing is left taken.
P1284Result take_port(Driver& driver, const char* name, DCB** out) {
    PortAddress port{};
    if (P1284Result r = find_port(driver, name, &port); r != kP1284Ok)
        return r;
    // One context per port, whatever the system's claim would say.
    if (driver.ports().is_open(port.index))
        return kP1284PortOpen;
    vxd::VxdServices& services = driver.services();
    DCB* dcb = allocate_context(services);
    if (dcb == nullptr)
        return kP1284NoMemory;
    if (P1284Result r = claim_port(services, port, *dcb); r != kP1284Ok) {
        services.heap_free(dcb);
        return r;
    }
    *out = dcb;
    return kP1284Ok;
}

void read_driver_settings(Driver& driver, uint16_t index) {
    vxd::VxdServices& services = driver.services();
    driver.set_map_error_codes(ReadGlobalSetting(services, kMapErrorCodes, 1));
    driver.io().set_enable_timeouts(ReadGlobalSetting(services, kEnableTimeouts, 1));
    // Nibble reads have no delay to tune; the value is only reported.
    if (ReadPortSetting(services, index, kNibbleDelayTime, 0) != 0)
        services.debug_out("QVRPORTK.VXD: NibbleDelayTime is not used\r\n");
}

void read_port_timing(vxd::VxdServices& services, DCB& dcb) {
    uint16_t index = dcb.port_index;
    dcb.output_timeout = ReadPortSetting(services, index, kDefaultOutputTimeout, kDefaultTimeoutMs);
    dcb.input_timeout = ReadPortSetting(services, index, kDefaultInputTimeout, kDefaultTimeoutMs);
    dcb.synchronous_writes = ReadPortSetting(services, index, kSynchronousWrites, 0);
    dcb.relax_state32 = ReadPortSetting(services, index, kRelaxState32Timeout, 0);
}

} // namespace

P1284Result P1284_MapError(Driver& driver, int32_t value) {
    return driver.map_error_codes() != 0 && value < 0 ? kP1284IoError : value;
}

P1284Result P1284_Open(Driver& driver, uint32_t* handle, const char* name) {
    DCB* dcb = nullptr;
    if (P1284Result r = take_port(driver, name, &dcb); r != kP1284Ok)
        return r;
    vxd::VxdServices& services = driver.services();
    read_driver_settings(driver, dcb->port_index);

    dcb->channel_pending = 1;
    dcb->ecp_dma_width = 1;
    dcb->ecp_implementation = 1;
    PortContext ctx = driver.context(*dcb);
    FixPortAtOpen(ctx);
    (void)DetectPortCaps(ctx);
    if (dcb->fifo_depth != 0)
        (void)Ring_Alloc(ctx, uint16_t(2 * dcb->fifo_depth));
    (void)DetectDeviceCaps(ctx);
    (void)ChooseDefaultModes(ctx, dcb->port_caps, dcb->device_caps);
    dcb->input_mode = dcb->default_input_mode;
    dcb->output_mode = dcb->default_output_mode;
    read_port_timing(services, *dcb);
    (void)P1284_NegotiateMode(ctx, dcb->output_mode);

    *handle = driver.ports().mark_open(dcb->port_index, dcb);
    return kP1284Ok;
}

P1284Result P1284_Close(Driver& driver, DCB& dcb) {
    PortContext ctx = driver.context(dcb);
    P1284Result r = P1284_TerminateMode(ctx);
    Ring_Free(ctx);
    driver.services().comm_close(int32_t(dcb.vcomm_handle));
    driver.ports().clear(dcb.port_index);
    driver.services().heap_free(&dcb);
    return r;
}

P1284Result P1284_OpenDeviceID(Driver& driver, const char* name, uint8_t* buffer, int32_t size, uint32_t* count) {
    *count = 0;
    DCB* dcb = nullptr;
    if (P1284Result r = take_port(driver, name, &dcb); r != kP1284Ok)
        return r;
    vxd::VxdServices& services = driver.services();
    PortContext ctx = driver.context(*dcb);
    (void)DetectPortCaps(ctx);
    P1284Result r = kP1284Ok;
    if (size != 0) {
        int32_t stored = size;
        r = P1284_ReadDeviceID(ctx, buffer, &stored);
        if (r == kP1284Ok)
            *count = uint32_t(stored);
    }
    services.comm_close(int32_t(dcb->vcomm_handle));
    services.heap_free(dcb);
    return r;
}

} // namespace qvr::port_driver
