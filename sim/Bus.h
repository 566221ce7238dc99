#pragma once
// The simulated I/O-port bus a driver runs on: up to three parallel port
// chips (LPT1 to LPT3, usually at 0x378, 0x278 and 0x3BC), each with its
// printer or none, the 8254 timer's counter 0 at 0x40/0x43, the BIOS data
// area's port table, and the model clock.
//
// Every in8/out8 costs the clock one access (1 us unless set otherwise) and
// first lets the port's printer and chip catch up with the clock, so a printer
// answers as soon as the driver next looks. Block forms cost one access per
// byte. Timer: command 0x00 to port 0x43 latches counter 0; port 0x40 then
// reads its low and its high byte. The counter counts down, about 838 ns a
// tick, wrapping at 16 bits. Unmapped ports read 0xFF and ignore writes.
//
// Thread-safe: every access holds the bus lock. Tests that look at a chip,
// a printer, a link or the log while another thread drives the bus hold
// lock() meanwhile; single-threaded tests need not.

#include "platform/vxd/PortIo.h"
#include "sim/ByteLink.h"
#include "sim/ModelClock.h"
#include "sim/EventLog.h"
#include "sim/PortChip.h"
#include "sim/PortConfig.h"
#include "sim/PrinterStack.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>

namespace qvr::sim {

using PortConfigs = std::array<std::optional<PortConfig>, 3>;

// LPT1 with an ECP chip at 0x378 and the default printer; no LPT2, no LPT3.
PortConfigs default_ports();

// Where the printers' print streams go: into print engines that put their
// pages into the machine's pages folders (pages_path), inline on the bus's
// access path or each beside its port (EngineSink.h), or into sinks that
// keep the bytes (tests that look at them, benchmarks).
enum class PrintTo { KeptBytes, Pages, PagesBesideThePort };

class Bus final : public vxd::PortIo {
public:
    explicit Bus(const PortConfigs& ports = default_ports(), PrintTo print = PrintTo::KeptBytes);
    ~Bus() override;
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // The ports of the machine: <machine root>/printer/lpt1.ini to lpt3.ini
    // (PortConfig.h), a port for each file present; with no file at all,
    // default_ports(). A file that does not parse is an error. Its printers
    // print pages, each engine beside its port.
    static Result<std::unique_ptr<Bus>> from_machine();

    uint8_t in8(uint16_t port) override;
    void out8(uint16_t port, uint8_t value) override;
    void in_block(uint16_t port, uint8_t* buffer, size_t count) override;
    void out_block(uint16_t port, const uint8_t* data, size_t count) override;
    uint16_t bios_word(uint32_t address) override;
    uint32_t milliseconds() override;

    std::unique_lock<std::mutex> lock() { return std::unique_lock(m_mutex); }
    ModelClock& clock() { return m_clock; }
    EventLog& log() { return m_log; }
    // The chip of LPT<index + 1>, its printer, the layers above its lines and
    // their plain byte layer; null when absent.
    PortChip* chip(int index);
    Printer* printer(int index);
    PrinterStack* stack(int index);
    ByteLink* byte_link(int index);
    // Puts another higher layer behind the printer of LPT<index + 1>; it must outlive the bus.
    void set_link(int index, PrinterLink& link);
    // Lets every engine that runs beside its port finish the print stream it
    // can take now (as an inline one has by the time the host is done), for
    // a bus about to go: its last jobs reach the journal. Without the bus lock.
    void finish_printing();
    // Jumps the model clock and lets every printer catch up.
    void advance_ms(uint64_t ms);
    void advance_us(uint64_t us);

private:
    struct Port {
        std::unique_ptr<PrinterStack> stack;
        std::unique_ptr<PortChip> chip;
    };

    PortChip* chip_at(uint16_t port);
    uint8_t read(uint16_t port);
    void write(uint16_t port, uint8_t value);
    void settle_all();

    std::mutex m_mutex;
    ModelClock m_clock;
    EventLog m_log;
    std::array<Port, 3> m_ports;
    PortChip* m_last = nullptr;
    bool m_pit_latched = false;
    uint16_t m_pit_latch = 0;
    bool m_pit_high_next = false;
};

} // namespace qvr::sim
