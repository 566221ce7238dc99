/*
 * Builds the layers of one simulated printer and puts it into its starting state. The constructor
 * picks one sink for the print stream, the engine or the byte keeper, and hands it to the MLC
 * side. Start conditions are a separate call on the finished stack.
 */
#include "sim/PrinterStack.h"

#include "sim/PrinterControl.h"

namespace qvr::sim {

namespace {

std::unique_ptr<EngineSink> make_engine(const PrinterConfig& config, ModelClock& clock,
                                        const std::optional<std::filesystem::path>& pages_dir, EngineRuns runs) {
    if (!pages_dir)
        return nullptr;
    EngineConfig engine;
    engine.pages_dir = *pages_dir;
    engine.rows_per_second = config.layers.engine.rows_per_second;
    engine.drying_ms = config.layers.engine.drying_ms;
    engine.sheets = config.layers.engine.sheets;
    // One clean: the engine is busy for as long as the management side shows it.
    engine.clean_ms = config.layers.pml.clean_ms;
    return std::make_unique<EngineSink>(std::move(engine), clock, runs);
}

} // namespace

// Members are built in the order the struct declares them: mlc takes plain, pml and the chosen
// sink, and product_number reads pml's store, so each must stay declared after what it uses.
PrinterStack::PrinterStack(const PrinterConfig& config, EventLog& log, ModelClock& clock, int port_index,
                           std::optional<std::filesystem::path> pages_dir, EngineRuns runs)
    : plain(config.echo ? Echo::On : Echo::Off), engine(make_engine(config, clock, pages_dir, runs)),
      pml(config.layers.pml, log, clock, port_index),
      mlc(config.layers.mlc, plain, pml, engine ? static_cast<PrintStreamSink&>(*engine) : kept, log, clock,
          port_index),
      device_id(config.device_id), product_number(pml.store().text(pml::oid::kProductNumber)) {
    install_resolve_handler(*this);
    // Each job the engine finishes goes into the printer's journal as one line.
    if (engine)
        engine->on_job([&log, &clock, port_index](const JobRecord& job) {
            // The callback holds log and clock by reference, so both must outlive the engine.
            log.add(Event{clock.now_ns(), EventKind::Job, -1, int(job.number), false, job.describe(), port_index});
        });
}

void PrinterStack::apply_start_conditions(const PrinterLayersConfig& layers) {
    // Conditions apply in list order; a line that does not split or parse is skipped and the rest
    // still run.
    for (const auto& line : layers.conditions) {
        auto words = split_command(line);
        if (!words)
            continue;
        if (auto command = parse_printer_command(*words))
            (void)(*command)(*this);
    }
}

} // namespace qvr::sim
