#include "platform/vxd/host/HostServices.h"

#include "platform/vxd/IoControlLayout.h"
#include "platform/vxd/host/HostLog.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qvr::vxd::host {
namespace {

// Longest text one driver call may pass as a name or a debug line.
constexpr size_t kMaxDriverText = 4096;

} // namespace

HostServices::HostServices(uint64_t owner, PortIo& bus, LowHeap& heap, PortDevices& ports, PerfService& perf,
                           BoundedLog& debug_log)
    : m_bus(bus), m_heap(heap), m_port_devices(ports), m_perf(perf), m_owner(owner), m_debug_log(debug_log) {}

HostServices::~HostServices() = default;

// HostedDrivers::close runs this after the driver's exit message and before its module is
// released, since leftover statistics point into that module.
size_t HostServices::release_leftovers() {
    return m_port_devices.release_owner(m_owner) + m_perf.drop_owner(m_owner) + m_registry.close_all();
}

void HostServices::heap_free(void* block) {
    if (block && !m_heap.free(block))
        host_log("kernel heap: free of a block the heap does not hold");
}

int32_t HostServices::reg_open_key(RegKey parent, const char* subkey, RegKey* key) {
    // A result equal to the limit means no terminator was found in the first 4096 bytes, so 4095
    // characters is the longest name accepted. Null skips the check and is passed on.
    if (subkey && ::strnlen(subkey, kMaxDriverText) == kMaxDriverText)
        return 87;
    return m_registry.open_key(parent, subkey, key);
}

int32_t HostServices::reg_query_value(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* size) {
    if (name && ::strnlen(name, kMaxDriverText) == kMaxDriverText)
        return 87;
    return m_registry.query_value(key, name, type, data, size);
}

void HostServices::debug_out(const char* text) {
    if (text)
        m_debug_log.append(std::string_view(text, ::strnlen(text, kMaxDriverText)));
}

int32_t HostServices::comm_open(const char* port_name) {
    if (!port_name)
        return kCommNoSuchPort;
    return m_port_devices.open(std::string_view(port_name, ::strnlen(port_name, kMaxStringBytes)), m_owner);
}

bool HostServices::comm_write(int32_t handle, const uint8_t* data, uint32_t length, uint32_t* written) {
    // Null data is refused only with a nonzero length; the count is zeroed so the caller does not
    // read a stale one.
    if (!data && length > 0) {
        if (written)
            *written = 0;
        return false;
    }
    return m_port_devices.write(handle, {data, length}, written);
}

} // namespace qvr::vxd::host
