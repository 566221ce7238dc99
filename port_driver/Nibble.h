#pragma once
// Nibble-mode reverse transfers: the hand-timed byte cycles (events 7 to 11,
// low nibble first) with the reverse-idle entry (events 20, 21).

#include "port_driver/PortContext.h"

#include <cstdint>

namespace qvr::port_driver {

// Reads up to `count` bytes on a link negotiated in nibble mode. Stops after
// a byte when the printer has no more data (nDataAvail high); then leaves
// HostBusy low (control 0x06, reverse idle), otherwise high (0x04: data still
// available, the next transfer starts its byte cycle at once).
// Results: 0 with *status the status after the last byte; -13 when a wait ran
// out (control 0x0C, *status 0). On both, *read is the number of bytes
// stored. A count of 0 touches nothing and answers 0.
[[nodiscard]] P1284Result NIBBLE_Transfer(DriverIo& io, uint16_t base, uint8_t* buffer, uint16_t count, uint16_t* read,
                                          uint8_t* status);

// Mode-4 read of up to `length` bytes (its low 16 bits: at most 65,535 per
// call). Results: 0; -13; -64 when the control register is not in a nibble
// phase; -56 when the printer has left nibble mode (XFlag high); 0x8000 for
// a negative length or a null buffer. *count is the bytes read, which the
// nibble-reverse statistic also counts. Success leaves current mode 4,
// phase 6; a failed transfer current mode 2, phase 3.
[[nodiscard]] P1284Result NIBBLE_ReadBlock(PortContext& ctx, uint8_t* buffer, int32_t length, uint32_t* count);

} // namespace qvr::port_driver
