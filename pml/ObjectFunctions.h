#pragma once
// What a registered client does with the printer's objects: read a value
// (from the trap cache when the port watches the OID, else with a Get),
// write one with a Set, start and stop watching an OID, read its pending
// traps, and build a Set request into its own buffer.
//
// Values are in host form (see Codec.h); OIDs are their bytes (1 to 12)
// without an item header. Requests are sent with neither PML_GLOBAL_MUTEX
// nor the client table held; every look at or change of a trap table or a
// registration array holds both.

#include "qvrmgmt.h" // the exports
#include "pml/PmlProcess.h"

#include <cstdint>

namespace qvr::pml {

int32_t PmlGetObjectValue(PmlProcess& pml, int32_t id, const uint8_t* oid, int32_t oid_length, uint8_t* buffer,
                          int32_t size, uint8_t* type_out, int32_t* length_out);
int32_t PmlSetObjectValue(PmlProcess& pml, int32_t id, const uint8_t* oid, int32_t oid_length, const uint8_t* value,
                          uint8_t type, int32_t value_length, uint8_t* reply, int32_t reply_size,
                          int32_t* reply_length);
int32_t PmlEnableNotification(PmlProcess& pml, int32_t id, const uint8_t* oid, int32_t oid_length, int16_t tag);
int32_t PmlDisableNotification(PmlProcess& pml, int32_t id, const uint8_t* oid, int32_t oid_length);
int32_t PmlReadTrap(PmlProcess& pml, int32_t id, int16_t* tag, uint8_t* buffer, int32_t size, int32_t* length,
                    uint8_t* type);

} // namespace qvr::pml
