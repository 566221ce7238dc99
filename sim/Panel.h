#pragma once
// The client side of a running printer's panel, for the programs a person
// runs (qvrprint, qvrlp): what the printer on a port is doing and the
// conditions that hold it, read through the control socket's status.

#include <cstdint>
#include <string>

namespace qvr::sim {

struct PanelState {
    bool answered = false;  // a printer runs on the port and answered
    uint32_t job = 0;       // the job it prints, 0 between jobs
    std::string conditions; // "paper-out", "door open" ...; empty when none holds it
};

// Asks the printer on LPT<port + 1>. "busy" is the printer printing, not a
// condition that holds it, so it is left out.
PanelState read_panel(int port);

} // namespace qvr::sim
