// The simulated chips and printers of the machine's port files, on a model
// clock that follows real time (the host's clients wait in real time). What
// the printers see is published as the printer's journal, for the processes
// that test or show the system, and the printers take qvrsim's commands on
// their control socket.

#include "platform/vxd/host/Backend.h"
#include "platform/vxd/host/PublishedBus.h"
#include "sim/Bus.h"

#include <cstdio>

namespace qvr::vxd::host {
namespace {

constexpr uint32_t kBiosPortTable = 0x408;
constexpr uint16_t kEcpRegisters = 0x400;

// A port's chip answers at base..base+2 and, for its ECP registers, at
// base+0x400..base+0x402.
bool decodes(uint16_t base, uint16_t port) {
    return (port >= base && port <= base + 2) || (port >= base + kEcpRegisters && port <= base + kEcpRegisters + 2);
}

bool share_registers(uint16_t a, uint16_t b) {
    for (uint16_t first : {a, uint16_t(a + kEcpRegisters)})
        for (uint16_t port = first; port <= first + 2; ++port)
            if (decodes(b, port))
                return true;
    return false;
}

// Two ports whose registers meet would let a client of one drive the
// other's chip, past that port's claim.
Result<void> check_bases(sim::Bus& bus) {
    uint16_t bases[3];
    for (uint32_t i = 0; i < 3; ++i)
        bases[i] = bus.bios_word(kBiosPortTable + 2 * i);
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t k = i + 1; k < 3; ++k) {
            if (bases[i] == 0 || bases[k] == 0 || !share_registers(bases[i], bases[k]))
                continue;
            char text[200];
            std::snprintf(text, sizeof text,
                          "simulated ports: LPT%u (base 0x%X) and LPT%u (base 0x%X) share registers; "
                          "give each port its own base in its printer file",
                          i + 1, bases[i], k + 1, bases[k]);
            return Error::with(EINVAL, text);
        }
    return {};
}

} // namespace

Result<Backend> open_simulated_ports() {
    auto bus = sim::Bus::from_machine();
    if (!bus)
        return Error::with(bus.error().code, "simulated ports: " + bus.error().describe());
    QVR_TRY(check_bases(**bus));
    {
        auto guard = (*bus)->lock();
        (*bus)->clock().set_real_time(sim::RealTime::Follow);
    }
    return Backend(std::make_unique<PublishedBus>(std::move(*bus)));
}

} // namespace qvr::vxd::host
