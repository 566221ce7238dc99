// The check of the PML manager's shared records before they are followed.
// Any process of the machine can write into "PML_SHARED_MEM", or make it
// before a manager attaches, so a record is not trusted: every address it
// holds must lie inside the area with the whole block it stands for, every
// count must keep its table inside the area, and a client's port must be one
// of the three port records. A damaged record is dropped without following
// it (what it pointed at stays in the area): a port loses its trap table and
// stored reply, a client its slot, a client table that runs past the area
// its slots (the next registration starts again with six).

#include "pml/PmlProcess.h"

#include "pml/TrapTable.h"

namespace qvr::pml {

bool PmlProcess::holds(uint32_t address, uint32_t bytes) const {
    const uint32_t base = to_address(m_area);
    return address >= base && bytes <= kPmlAreaSize && address - base <= kPmlAreaSize - bytes;
}

bool PmlProcess::check_port(PmlPort& port) const {
    bool sound = port.trap_table ? holds(port.trap_table, port.trap_count * uint32_t(sizeof(PmlTrapEntry)))
                                 : port.trap_count == 0;
    if (sound) {
        for (uint16_t i = 0; i < port.trap_count; ++i) {
            const PmlTrapEntry& entry = trap_entries(port)[i];
            if (entry.oid_length > kPmlMaxOidLength || (entry.value && !holds(entry.value, entry.value_length)) ||
                (!entry.value && entry.value_length != 0))
                sound = false;
        }
    }
    if (!sound) {
        port.trap_table = 0;
        port.trap_count = 0;
    }
    if (port.reply ? !holds(port.reply, port.reply_length) : port.reply_length != 0) {
        port.reply = 0;
        port.reply_length = 0;
        sound = false;
    }
    if (port.channel != 0 && (static_cast<uint16_t>(port.channel) >> 8) != index_of(port)) {
        port.channel = 0;
        sound = false;
    }
    return sound;
}

bool PmlProcess::check_records(PmlClient* slots) const {
    bool sound = true;
    for (uint8_t i = 0; i < kPmlPortCount; ++i)
        sound = check_port(m_ports[i]) && sound;
    PmlGlobal& g = *m_global;
    if (g.state != PmlManagerNotReady && g.state != PmlManagerReady && g.state != PmlManagerShuttingDown) {
        g.state = PmlManagerNotReady;
        sound = false;
    }
    if (slots == nullptr)
        return sound;
    if (!holds(to_address(slots), g.client_slots * uint32_t(sizeof(PmlClient)))) {
        g.client_slots = 0;
        return false;
    }
    for (uint16_t i = 0; i < g.client_slots; ++i) {
        PmlClient& client = slots[i];
        bool known = client.port == 0;
        for (uint8_t p = 0; p < kPmlPortCount && !known; ++p)
            known = client.port == to_address(&m_ports[p]);
        const bool registrations = client.registration
                                       ? holds(client.registration,
                                               client.registrations * uint32_t(sizeof(PmlTrapRegistration)))
                                       : client.registrations == 0;
        if (!known || !registrations || client.pending < 0 || client.pending > client.registrations) {
            client = PmlClient{};
            sound = false;
        }
    }
    return sound;
}

} // namespace qvr::pml
