/*
 * Maps the small integer handles drivers hold to the real registry keys behind them. Opening adds
 * an entry to the table, queries look it up, and closing removes it; one mutex covers both the
 * table and the registry calls. Whatever is still open is closed by close_all, at the latest in
 * the destructor.
 */
#include "platform/vxd/host/HostRegistry.h"

#include "platform/settings/Registry.h"

namespace qvr::vxd::host {
namespace {

constexpr int32_t kErrorInvalidHandleCode = 6;
constexpr int32_t kErrorInvalidParameterCode = 87;

} // namespace

HostRegistry::~HostRegistry() { close_all(); }

// Callers hold the mutex. The root is answered without a table entry, and an unknown handle gives
// null.
void* HostRegistry::system_key(VxdServices::RegKey key) {
    if (key == VxdServices::kLocalMachine)
        return HKEY_LOCAL_MACHINE;
    auto it = m_keys.find(key);
    return it == m_keys.end() ? nullptr : it->second;
}

int32_t HostRegistry::open_key(VxdServices::RegKey parent, const char* subkey, VxdServices::RegKey* key) {
    if (!key)
        return kErrorInvalidParameterCode;
    std::lock_guard lock(m_mutex);
    void* p = system_key(parent);
    if (!p)
        return kErrorInvalidHandleCode;
    HKEY opened = nullptr;
    const LONG r = RegOpenKeyExA(static_cast<HKEY>(p), subkey, 0, KEY_QUERY_VALUE, &opened);
    if (r != 0)
        return int32_t(r);
    // Handles count up from 1 and a closed one is not handed out next, so a stale handle fails the
    // lookup instead of reaching a newer key.
    const uint32_t handle = m_next++;
    m_keys.emplace(handle, opened);
    *key = handle;
    return 0;
}

int32_t HostRegistry::query_value(VxdServices::RegKey key, const char* name, uint32_t* type, void* data,
                                  uint32_t* size) {
    // Held across the query, so another thread cannot close the key while it is being read.
    std::lock_guard lock(m_mutex);
    void* p = system_key(key);
    if (!p)
        return kErrorInvalidHandleCode;
    DWORD t = 0;
    DWORD n = size ? *size : 0;
    const LONG r = RegQueryValueExA(static_cast<HKEY>(p), name, nullptr, &t, static_cast<LPBYTE>(data),
                                    size ? &n : nullptr);
    if (type)
        *type = t;
    if (size)
        *size = n;
    return int32_t(r);
}

int32_t HostRegistry::close_key(VxdServices::RegKey key) {
    std::lock_guard lock(m_mutex);
    auto it = m_keys.find(key);
    // Closing the root succeeds without doing anything, since it is never in the table; a second
    // close of another key returns 6.
    if (it == m_keys.end())
        return key == VxdServices::kLocalMachine ? 0 : kErrorInvalidHandleCode;
    RegCloseKey(static_cast<HKEY>(it->second));
    m_keys.erase(it);
    return 0;
}

size_t HostRegistry::close_all() {
    std::lock_guard lock(m_mutex);
    const size_t n = m_keys.size();
    for (auto& [handle, key] : m_keys)
        RegCloseKey(static_cast<HKEY>(key));
    m_keys.clear();
    return n;
}

} // namespace qvr::vxd::host
