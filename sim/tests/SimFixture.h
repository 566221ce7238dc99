#pragma once
// Shared set-up of the printer tests: a bus with one port at 0x378 whose
// printer the test configures, and the scripted host on it.

#include "HostScript.h"

#include "platform/testing/TestMachine.h"

#include <memory>

namespace qvr::sim::testing {

class SimTest : public qvr::testing::MachineTest {
protected:
    // (Re)builds the bus with this printer on an ECP chip (or the chip given).
    void make(PrinterConfig printer = {}, ChipKind chip = ChipKind::Ecp) {
        PortConfigs ports;
        PortConfig c;
        c.chip.kind = chip;
        c.printer = std::move(printer);
        ports[0] = std::move(c);
        host.reset();
        bus = std::make_unique<Bus>(ports);
        host = std::make_unique<HostScript>(*bus);
    }
    EventLog& log() { return bus->log(); }
    Printer& printer() { return *bus->printer(0); }
    ByteLink& link() { return *bus->byte_link(0); }

    std::unique_ptr<Bus> bus;
    std::unique_ptr<HostScript> host;
};

inline PrinterConfig with_fault(EventFault f, PrinterConfig p = {}) {
    p.faults.events.push_back(f);
    return p;
}

} // namespace qvr::sim::testing
