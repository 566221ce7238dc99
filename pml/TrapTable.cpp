/*
 * Looks up watched OIDs in a port's trap table and releases the table, working on blocks of the
 * shared area through addresses held in the port record.
 */
#include "pml/TrapTable.h"

#include "pml/PmlProcess.h"

#include <cstring>

namespace qvr::pml {

// Bytes 01 02 give 01, then 08 XOR 02 = 0A.
uint8_t PmlOidHash(const uint8_t* oid, int32_t length) {
    uint8_t h = 0;
    for (int32_t i = 0; i < length; ++i)
        h = static_cast<uint8_t>(((h << 3) | (h >> 5)) ^ oid[i]);
    return h;
}

PmlTrapEntry* trap_entries(const PmlPort& port) { return from_address<PmlTrapEntry>(port.trap_table); }

int32_t PmlFindTrap(const uint8_t* oid, int32_t length, const PmlPort& port) {
    PmlTrapEntry* entries = trap_entries(port);
    if (entries == nullptr || length < 1 || length > kPmlMaxOidLength)
        return -1;
    const uint8_t hash = PmlOidHash(oid, length);
    for (int32_t i = 0; i < port.trap_count; ++i) {
        const PmlTrapEntry& e = entries[i];
        // The hash only rejects quickly; length and bytes decide, since different OIDs can share
        // one.
        if (e.hash == hash && e.references > 0 && e.oid_length == length &&
            std::memcmp(e.oid, oid, static_cast<size_t>(length)) == 0)
            return i;
    }
    return -1;
}

void free_trap_table(const PmlProcess& pml, PmlPort& port) {
    if (PmlTrapEntry* entries = trap_entries(port)) {
        // Cached values go first, because their addresses are stored in the table.
        for (int32_t i = 0; i < port.trap_count; ++i)
            pml.free(entries[i].value);
        pml.free(port.trap_table);
    }
    port.trap_table = 0;
    port.trap_count = 0;
}

} // namespace qvr::pml
