#pragma once
// Everything of one simulated printer above its IEEE 1284 lines: the plain
// byte layer, the MLC side with its sockets, the management side with its
// objects, and the sink of the print stream (bytes kept until an engine is
// plugged in). The bus makes one per printer; qvrsim's commands act on it.

#include "sim/ByteKeepingSink.h"
#include "sim/ByteLink.h"
#include "sim/MlcPrinter.h"
#include "sim/PmlAgent.h"
#include "sim/PortConfig.h"

namespace qvr::sim {

class Printer;

struct PrinterStack {
    PrinterStack(const PrinterConfig& config, EventLog& log, const ModelClock& clock, int port_index);
    PrinterStack(const PrinterStack&) = delete;
    PrinterStack& operator=(const PrinterStack&) = delete;

    // Applies the conditions the printer file starts it in (they parsed when it loaded).
    void apply_start_conditions(const PrinterLayersConfig& layers);

    ByteLink plain;
    ByteKeepingSink kept;
    PmlAgent pml;
    MlcPrinter mlc;
    Printer* line = nullptr;  // the IEEE 1284 side, set once the chip holds it
    std::string device_id;      // as configured (another printer's replaces it while on)
    std::string product_number; // likewise
    bool stopped = false;       // conditions hold the print stream
};

} // namespace qvr::sim
