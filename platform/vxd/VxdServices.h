#pragma once
// What a hosted virtual device driver may ask of the system: the services of
// the virtual machine manager (time, heap, registry, debug output), the
// communications port driver (VCOMM) for LPTn, the system-monitor statistics
// service and the I/O-port bus. The kernel host implements it for the
// drivers it loads; unit tests give a driver a direct implementation.

#include "platform/vxd/PortIo.h"

#include <cstddef>
#include <cstdint>

namespace qvr::vxd {

// VCOMM's time-outs of a port, in milliseconds.
struct CommTimeouts {
    uint32_t read_interval = 0;
    uint32_t read_total_multiplier = 0;
    uint32_t read_total_constant = 0;
    uint32_t write_total_multiplier = 0;
    uint32_t write_total_constant = 0;
};

// VCOMM error flags, as the clear-error call returns them.
enum CommError : uint32_t {
    CE_TXFULL = 0x0100,
    CE_PTO = 0x0200,      // time-out
    CE_IOE = 0x0400,      // I/O error
    CE_DNS = 0x0800,      // device not selected
    CE_OOP = 0x1000,      // out of paper
    CE_MODE = 0x8000,
};

// VCOMM open results other than a handle.
constexpr int32_t kCommNoSuchPort = -1;
constexpr int32_t kCommPortClaimed = -2;

// A statistic registered with the system-monitor service.
struct PerfStatRecord {
    uint32_t level = 0;
    uint32_t flags = 0;
    const char* name = nullptr;
    const char* node_name = nullptr;
    const char* unit_name = nullptr;
    const char* description = nullptr;
    volatile uint32_t* counter = nullptr;
};

struct PerfServerRecord {
    uint32_t level = 0;
    uint32_t flags = 0;
    const char* name = nullptr;
    const char* node_name = nullptr;
};

class VxdServices {
public:
    virtual ~VxdServices() = default;

    // I/O ports, the BIOS data area and the 8254 timer (ports 0x40-0x43).
    virtual PortIo& ports() = 0;

    // System time in milliseconds, wrapping at 32 bits.
    virtual uint32_t system_time_ms() = 0;

    // Kernel heap. allocate returns nullptr when the heap refuses. Blocks lie
    // below 4 GiB, so their address fits a 32-bit slot (a port handle is the
    // address of its context record).
    virtual void* heap_allocate(size_t size) = 0;
    virtual void heap_free(void* block) = 0;

    // Registry services for drivers, on HKEY_LOCAL_MACHINE. Results are the
    // registry's error codes: 0 success, 2 not found, 234 more data.
    using RegKey = uint32_t;
    virtual int32_t reg_open_key(RegKey parent, const char* subkey, RegKey* key) = 0;
    virtual int32_t reg_query_value(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* size) = 0;
    virtual int32_t reg_close_key(RegKey key) = 0;
    static constexpr RegKey kLocalMachine = 0x80000002u;

    // Debug output, as the kernel debugger would receive it.
    virtual void debug_out(const char* text) = 0;

    // VCOMM for LPT1..LPT3. open answers a handle (> 0), kCommNoSuchPort or
    // kCommPortClaimed. write answers true on success and the count written.
    virtual int32_t comm_open(const char* port_name) = 0;
    virtual bool comm_get_timeouts(int32_t handle, CommTimeouts* out) = 0;
    virtual bool comm_set_timeouts(int32_t handle, const CommTimeouts& in) = 0;
    virtual bool comm_write(int32_t handle, const uint8_t* data, uint32_t length, uint32_t* written) = 0;
    virtual uint32_t comm_clear_error(int32_t handle) = 0;
    virtual void comm_close(int32_t handle) = 0;

    // System-monitor statistics (PERF). A version of 0 means absent; handles
    // of 0 mean refused.
    virtual uint32_t perf_get_version() = 0;
    virtual uint32_t perf_server_register(const PerfServerRecord& server) = 0;
    virtual void perf_server_deregister(uint32_t server) = 0;
    virtual uint32_t perf_add_stat(uint32_t server, const PerfStatRecord& stat) = 0;
    virtual void perf_remove_stat(uint32_t stat) = 0;
};

// The entry a hosted driver module exports: its control procedure. The host
// sends the system control messages (0x1B dynamic init, 0x1C dynamic exit,
// 0x23 Win32 device I/O control) through it.
struct DeviceIoParams {
    int32_t code = 0;              // the I/O-control code (0 open, -1 close)
    uint32_t device_handle = 0;    // the Win32 handle the call came through
    void* input = nullptr;         // the caller's input buffer, marshalled into the host; the
                                   // buffers its slots point at are host copies below 4 GiB
    uint32_t input_size = 0;
    void* output = nullptr;
    uint32_t output_size = 0;
    uint32_t bytes_returned = 0;   // set by the driver: bytes of `output` it filled
};

constexpr uint32_t kSysDynamicDeviceInit = 0x1B;
constexpr uint32_t kSysDynamicDeviceExit = 0x1C;
constexpr uint32_t kW32DeviceIoControl = 0x23;

// Sent by the kernel host, not by the original system: the driver lists the
// port handles it has open (the values code 2 handed out) into
// params->output, an array of params->output_size / 4 32-bit words, sets
// params->bytes_returned to 4 x their count and answers 0. The host refuses
// every I/O-control call whose handle slot holds a value not in that list
// (error kErrorInvalidHandle, block untouched), so no unknown or stale
// handle reaches the driver. A driver that ignores the message lists none.
constexpr uint32_t kHostQueryPortHandles = 0x7F000001;

// Error codes of a device I/O-control call itself (the call's own answer,
// apart from the driver's result in the parameter block).
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorInvalidParameter = 87;

} // namespace qvr::vxd

namespace qvr::vxd {

// A driver's control procedure. The host passes its services with every
// message; for kW32DeviceIoControl `params` describes the call (else null).
// The answer of kW32DeviceIoControl is the call's error code (0 success);
// for the other messages 0 means success.
using ControlProc = uint32_t (*)(uint32_t message, VxdServices& services, DeviceIoParams* params);
using ApiProc = uint32_t (*)(uint32_t function);

// The device descriptor a hosted driver module exports under the name
// "<DRIVER>_DDB" (for example "QVRPORTK_DDB"); the host looks it up by name.
struct VxdDescriptor {
    uint16_t device_number;
    uint8_t major_version;
    uint8_t minor_version;
    char name[8];          // blank-padded, not terminated
    uint32_t init_order;
    ControlProc control;
    ApiProc v86_api;
    ApiProc pm_api;
};

} // namespace qvr::vxd
