#pragma once
// Everything of one simulated printer above its IEEE 1284 lines: the plain
// byte layer, the MLC side with its sockets, the management side with its
// objects, and the sink of the print stream: the print engine, drawing pages
// into a pages folder, or (for tests that look at the bytes, and a printer
// given no pages folder) a sink that keeps them. The bus makes one per
// printer; qvrsim's commands act on it.

#include "sim/ByteKeepingSink.h"
#include "sim/ByteLink.h"
#include "sim/EngineSink.h"
#include "sim/MlcPrinter.h"
#include "sim/PmlAgent.h"
#include "sim/PortConfig.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace qvr::sim {

class Printer;

struct PrinterStack {
    // With `pages_dir`, socket 2 feeds a print engine that puts its pages
    // there, paced as the printer file says, and runs as `runs` says;
    // without, the byte-keeping sink.
    PrinterStack(const PrinterConfig& config, EventLog& log, ModelClock& clock, int port_index,
                 std::optional<std::filesystem::path> pages_dir = std::nullopt,
                 EngineRuns runs = EngineRuns::Inline);
    PrinterStack(const PrinterStack&) = delete;
    PrinterStack& operator=(const PrinterStack&) = delete;

    // Applies the conditions the printer file starts it in (they parsed when it loaded).
    void apply_start_conditions(const PrinterLayersConfig& layers);

    ByteLink plain;
    ByteKeepingSink kept;
    std::unique_ptr<EngineSink> engine; // null without a pages folder
    PmlAgent pml;
    MlcPrinter mlc;
    Printer* line = nullptr;  // the IEEE 1284 side, set once the chip holds it
    std::string device_id;      // as configured (another printer's replaces it while on)
    std::string product_number; // likewise
    bool stopped = false;       // conditions hold the print stream
};

} // namespace qvr::sim
