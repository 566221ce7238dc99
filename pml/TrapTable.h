#pragma once
// A port's trap table: the objects the port watches, with their last values
// (wire form). Entries with reference count 0 are free and never found.

#include "pml/PmlRecords.h"

#include <cstdint>

namespace qvr::pml {

class PmlProcess;

// h = 0; for every byte, h = (h rotated left by 3 within 8 bits) XOR byte.
uint8_t PmlOidHash(const uint8_t* oid, int32_t length);

// The index of the port's live entry for the OID, or -1.
int32_t PmlFindTrap(const uint8_t* oid, int32_t length, const PmlPort& port);

// The port's entries; empty when it has no table.
PmlTrapEntry* trap_entries(const PmlPort& port);

// Frees every cached value and the table itself; the port has 0 entries.
void free_trap_table(const PmlProcess& pml, PmlPort& port);

} // namespace qvr::pml
