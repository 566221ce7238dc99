#pragma once
// The system's parallel-port devices LPT1 to LPT3, as VCOMM offers them to
// the driver and as the host offers them to user-mode processes: an open
// claims the port exclusively for one owner, until that owner closes it.
// Each claim has its own time-outs (all 0 at the claim) and gathers error
// flags until they are cleared.
//
// A port exists when the BIOS data area's table gives it a base. Handles are
// positive, name their port and their claim, and are never reused, so a
// stale handle finds nothing. Thread-safe; a write runs outside the lock
// (only the claim's owner writes, one call at a time).

#include "platform/vxd/PortIo.h"
#include "platform/vxd/VxdServices.h"
#include "platform/vxd/host/VcommCompatibilityWrite.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace qvr::vxd::host {

// "LPT1" to "LPT3" in any case, optionally followed by one ":": index 0..2.
[[nodiscard]] std::optional<uint32_t> parse_port_name(std::string_view name);

class PortDevices {
public:
    explicit PortDevices(PortIo& bus) : m_bus(bus) {}

    // A handle (> 0), kCommNoSuchPort or kCommPortClaimed. `owner` names
    // who claims (a hosted driver or a connection) for release_owner.
    [[nodiscard]] int32_t open(std::string_view name, uint64_t owner);
    void close(int32_t handle);
    // Closes every claim of `owner`; returns how many there were.
    size_t release_owner(uint64_t owner);

    // Get fails for an unknown handle, and for every handle while
    // set_get_timeouts_fails(true) holds.
    [[nodiscard]] bool get_timeouts(int32_t handle, CommTimeouts* out);
    [[nodiscard]] bool set_timeouts(int32_t handle, const CommTimeouts& in);
    void set_get_timeouts_fails(bool fails) { m_get_timeouts_fails = fails; }

    // A compatibility-mode write under the claim's write time-outs
    // (multiplier x length + constant; both 0: no limit). True when every
    // byte went; otherwise the flags are kept for clear_error.
    [[nodiscard]] bool write(int32_t handle, std::span<const uint8_t> data, uint32_t* written,
                             const std::function<bool()>& abandoned = {});
    // The flags gathered since the last call; clears them. 0 for an unknown handle.
    [[nodiscard]] uint32_t clear_error(int32_t handle);

private:
    struct Port {
        int32_t handle = 0;  // 0: not claimed
        uint64_t owner = 0;
        CommTimeouts timeouts;
        uint32_t errors = 0;
    };
    // The port a live handle names, or null. Called with the lock held.
    Port* find(int32_t handle);

    PortIo& m_bus;
    std::mutex m_mutex;
    std::array<Port, 3> m_ports{};
    uint32_t m_generation = 0;
    std::atomic<bool> m_get_timeouts_fails{false};
};

} // namespace qvr::vxd::host
