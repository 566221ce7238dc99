#pragma once
// The driver's five cumulative byte counters, in the order they are
// registered with the system-monitor statistics service. The transfer
// routines add to them; the service reads them and shows them as rates.
// Plain 32-bit additions, no lock: calls for one port arrive one at a time.

#include <cstdint>

namespace qvr::port_driver {

struct TransferStatistics {
    uint32_t tamber_forward = 0; // bytes the printer took in mode 8
    uint32_t ecp_forward = 0;    // bytes put into the ECP FIFO
    uint32_t nibble_reverse = 0; // bytes of nibble-mode reads (not device-ID reads)
    uint32_t tamber_reverse = 0; // bytes read in mode 8 and by mode 10's programmed reverse
    uint32_t ecp_reverse = 0;    // bytes delivered from the ECP FIFO
};

} // namespace qvr::port_driver
