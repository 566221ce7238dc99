#pragma once
// The services the kernel host gives the drivers it loads: the host's bus,
// its clock, kernel heap, registry, debug log, port devices and statistics
// service, behind the driver interface. Thread-safe as its parts are.

#include "platform/base/BoundedLog.h"
#include "platform/base/UniqueFd.h"
#include "platform/vxd/VxdServices.h"
#include "platform/vxd/host/HostRegistry.h"
#include "platform/vxd/host/LowHeap.h"
#include "platform/vxd/host/PerfService.h"
#include "platform/vxd/host/PortDevices.h"

#include <filesystem>
#include <mutex>

namespace qvr::vxd::host {

class HostServices final : public VxdServices {
public:
    // `owner` names the driver these services are for: the port claims and
    // statistics it leaves behind are released under that name.
    HostServices(uint64_t owner, PortIo& bus, LowHeap& heap, PortDevices& ports, PerfService& perf,
                 BoundedLog& debug_log);
    // Releases what the driver left behind (claims, statistics, registry keys);
    // returns how many there were.
    size_t release_leftovers();
    ~HostServices() override;

    PortIo& ports() override { return m_bus; }
    uint32_t system_time_ms() override { return m_bus.milliseconds(); }

    void* heap_allocate(size_t size) override { return m_heap.allocate_injectable(size); }
    void heap_free(void* block) override;

    int32_t reg_open_key(RegKey parent, const char* subkey, RegKey* key) override;
    int32_t reg_query_value(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* size) override;
    int32_t reg_close_key(RegKey key) override { return m_registry.close_key(key); }

    void debug_out(const char* text) override;

    int32_t comm_open(const char* port_name) override;
    bool comm_get_timeouts(int32_t handle, CommTimeouts* out) override { return m_port_devices.get_timeouts(handle, out); }
    bool comm_set_timeouts(int32_t handle, const CommTimeouts& in) override { return m_port_devices.set_timeouts(handle, in); }
    bool comm_write(int32_t handle, const uint8_t* data, uint32_t length, uint32_t* written) override;
    uint32_t comm_clear_error(int32_t handle) override { return m_port_devices.clear_error(handle); }
    void comm_close(int32_t handle) override { m_port_devices.close(handle); }

    uint32_t perf_get_version() override { return m_perf.version(); }
    uint32_t perf_server_register(const PerfServerRecord& server) override { return m_perf.register_server(server, m_owner); }
    void perf_server_deregister(uint32_t server) override { m_perf.deregister_server(server); }
    uint32_t perf_add_stat(uint32_t server, const PerfStatRecord& stat) override { return m_perf.add_stat(server, stat); }
    void perf_remove_stat(uint32_t stat) override { m_perf.remove_stat(stat); }

private:
    PortIo& m_bus;
    LowHeap& m_heap;
    PortDevices& m_port_devices;
    PerfService& m_perf;
    HostRegistry m_registry;
    uint64_t m_owner;
    BoundedLog& m_debug_log;
};

} // namespace qvr::vxd::host
