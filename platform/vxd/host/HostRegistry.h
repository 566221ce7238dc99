#pragma once
// The registry services for drivers, on the machine's registry (the store
// the user-mode libraries use). Keys are 32-bit handles of this table;
// kLocalMachine is the root. Results are the registry's error codes.
// Thread-safe.

#include "platform/vxd/VxdServices.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace qvr::vxd::host {

class HostRegistry {
public:
    HostRegistry() = default;
    HostRegistry(const HostRegistry&) = delete;
    HostRegistry& operator=(const HostRegistry&) = delete;
    ~HostRegistry();

    int32_t open_key(VxdServices::RegKey parent, const char* subkey, VxdServices::RegKey* key);
    int32_t query_value(VxdServices::RegKey key, const char* name, uint32_t* type, void* data, uint32_t* size);
    int32_t close_key(VxdServices::RegKey key);
    // Closes every key still open (a driver that unloads leaves none
    // behind); returns how many there were.
    size_t close_all();

private:
    void* system_key(VxdServices::RegKey key);

    std::mutex m_mutex;
    std::map<uint32_t, void*> m_keys;
    uint32_t m_next = 1;
};

} // namespace qvr::vxd::host
