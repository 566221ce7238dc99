/*
 * Claims on the parallel ports live in a fixed array of slots, and a slot whose handle is 0 is
 * free. Opening fills a slot and hands out a handle that encodes it; later calls take the lock and
 * go through find, which turns the handle back into its slot or rejects it. A write copies what it
 * needs under the lock, transfers without it, then locks again to record errors. Closing or
 * releasing an owner resets the slot to its defaults.
 */
#include "platform/vxd/host/PortDevices.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace qvr::vxd::host {
namespace {

constexpr uint32_t kBiosPortTable = 0x408;
constexpr uint16_t kLowestPortBase = 0x100;

} // namespace

std::optional<uint32_t> parse_port_name(std::string_view name) {
    if (name.size() == 5 && name[4] == ':')
        name.remove_suffix(1);
    if (name.size() != 4 || std::toupper(uint8_t(name[0])) != 'L' || std::toupper(uint8_t(name[1])) != 'P' ||
        std::toupper(uint8_t(name[2])) != 'T' || name[3] < '1' || name[3] > '3')
        return std::nullopt;
    return uint32_t(name[3] - '1');
}

PortDevices::Port* PortDevices::find(int32_t handle) {
    // Handle 6 (binary 110) has low bits 2, so it means index 1, LPT2. A multiple of 4 gives index
    // -1 and is refused before the array is touched.
    const int32_t index = (handle & 3) - 1;
    if (handle <= 0 || index < 0)
        return nullptr;
    Port& p = m_ports[size_t(index)];
    return p.handle == handle ? &p : nullptr;
}

int32_t PortDevices::open(std::string_view name, uint64_t owner) {
    const auto index = parse_port_name(name);
    // The table holds one 16-bit base per port, so LPT2's is at 0x40A. An empty entry of 0 also
    // falls below the lowest base.
    if (!index || m_bus.bios_word(kBiosPortTable + 2 * *index) < kLowestPortBase)
        return kCommNoSuchPort;
    std::lock_guard lock(m_mutex);
    Port& p = m_ports[*index];
    if (p.handle != 0)
        return kCommPortClaimed;
    // Handle: port index + 1 in the low two bits, a claim number above them.
    m_generation = (m_generation + 1) & 0x1FFFFFFF;
    p = Port{};
    // The first claim of all, if on LPT2, gets (1 << 2) | 2 = 6. The 29-bit claim number leaves
    // the sign bit clear after the shift.
    p.handle = int32_t((m_generation << 2) | (*index + 1));
    p.owner = owner;
    return p.handle;
}

size_t PortDevices::release_owner(uint64_t owner) {
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    for (Port& p : m_ports) {
        if (p.handle != 0 && p.owner == owner) {
            p = Port{};
            ++n;
        }
    }
    return n;
}

void PortDevices::close(int32_t handle) {
    std::lock_guard lock(m_mutex);
    if (Port* p = find(handle))
        *p = Port{};
}

bool PortDevices::get_timeouts(int32_t handle, CommTimeouts* out) {
    std::lock_guard lock(m_mutex);
    Port* p = find(handle);
    if (!p || !out || m_get_timeouts_fails)
        return false;
    *out = p->timeouts;
    return true;
}

bool PortDevices::set_timeouts(int32_t handle, const CommTimeouts& in) {
    std::lock_guard lock(m_mutex);
    Port* p = find(handle);
    if (!p)
        return false;
    p->timeouts = in;
    return true;
}

bool PortDevices::write(int32_t handle, std::span<const uint8_t> data, uint32_t* written,
                        const std::function<bool()>& abandoned) {
    if (written)
        *written = 0;
    uint16_t base = 0;
    uint64_t timeout = 0;
    {
        std::lock_guard lock(m_mutex);
        Port* p = find(handle);
        if (!p)
            return false;
        base = m_bus.bios_word(kBiosPortTable + 2 * uint32_t(p - m_ports.data()));
        // Computed in 64 bits and capped below: multiplier 2, 100 bytes and constant 50 give 250
        // ms.
        timeout = uint64_t(p->timeouts.write_total_multiplier) * data.size() + p->timeouts.write_total_constant;
    }
    const auto r = compatibility_write(m_bus, base, data, uint32_t(std::min<uint64_t>(timeout, UINT32_MAX)), abandoned);
    if (written)
        *written = r.written;
    if (r.errors == 0)
        return true;
    std::lock_guard lock(m_mutex);
    // The claim may have ended during the transfer; looking the handle up again keeps the flags
    // off a newer claim in the same slot.
    if (Port* p = find(handle))
        p->errors |= r.errors;
    return false;
}

uint32_t PortDevices::clear_error(int32_t handle) {
    std::lock_guard lock(m_mutex);
    Port* p = find(handle);
    if (!p)
        return 0;
    return std::exchange(p->errors, 0);
}

} // namespace qvr::vxd::host
