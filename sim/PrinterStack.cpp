#include "sim/PrinterStack.h"

#include "sim/PrinterControl.h"

namespace qvr::sim {

PrinterStack::PrinterStack(const PrinterConfig& config, EventLog& log, const ModelClock& clock, int port_index)
    : plain(config.echo ? Echo::On : Echo::Off), pml(config.layers.pml, log, clock, port_index),
      mlc(config.layers.mlc, plain, pml, kept, log, clock, port_index), device_id(config.device_id),
      product_number(pml.store().text(pml::oid::kProductNumber)) {
    install_resolve_handler(*this);
}

void PrinterStack::apply_start_conditions(const PrinterLayersConfig& layers) {
    for (const auto& line : layers.conditions) {
        auto words = split_command(line);
        if (!words)
            continue;
        if (auto command = parse_printer_command(*words))
            (void)(*command)(*this);
    }
}

} // namespace qvr::sim
