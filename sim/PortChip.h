#pragma once
// A parallel port chip at its I/O base, with the printer on its cable (or
// none). Registers: data (base), status (base+1), control (base+2); on ECP
// chips the FIFO / cnfgA at base+0x400, cnfgB at base+0x401 and the extended
// control register (ECR) at base+0x402.
//
// ECR modes: 0 standard, 1 PS/2, 2 FIFO (bytes are kept, not sent), 3 ECP,
// 6 FIFO test, 7 configuration. ECR bit 0 reads FIFO empty, bit 1 full. A
// change to mode 0 or 1 empties the FIFO (logged with the count dropped). In
// mode 3 the chip's own engine runs the ECP byte handshakes: forward it sends
// FIFO bytes (data bytes from base+0x400, commands from base+0 there) with
// HostClk/HostAck and the printer's PeriphAck; reverse (direction bit set) it
// takes the printer's bytes into the FIFO with HostAck as the printer's
// PeriphClk paces it, and only while the FIFO has room.
//
// The direction bit (control bit 5) turns the data lines to input only on
// PS/2 chips and on ECP chips in ECR modes other than 0 and 2; a standard chip
// always drives them. Whenever both the chip and the printer drive the data
// lines, the event log says so. Unconnected status bits 0 to 2 read 1;
// control bits 6 and 7 read 1; addresses a chip does not decode read 0xFF.
//
// Owned by a Bus, which serialises every call.

#include "sim/ModelClock.h"
#include "sim/EventLog.h"
#include "sim/Fifo.h"
#include "sim/PortConfig.h"
#include "sim/Printer.h"

#include <memory>

namespace qvr::sim {

class PortChip {
public:
    // `port_index` (0 for LPT1) marks the chip's entries in the shared log.
    PortChip(const ChipConfig& config, std::unique_ptr<Printer> printer, EventLog& log, const ModelClock& clock,
             int port_index = 0);
    PortChip(const PortChip&) = delete;
    PortChip& operator=(const PortChip&) = delete;

    uint16_t base() const { return m_config.base; }
    // Whether `port` is one of this chip's registers.
    bool decodes(uint16_t port) const;
    uint8_t in8(uint16_t port);
    void out8(uint16_t port, uint8_t value);

    // Lets the printer give its due answers and the ECP engine run until it
    // waits; the bus calls it before every access.
    void settle();

    Printer* printer() { return m_printer.get(); }
    const ChipConfig& config() const { return m_config; }
    uint8_t ecr_mode() const { return m_ecr_mode; }
    size_t fifo_size() const { return m_fifo.size(); }

private:
    enum class Engine { Idle, Strobing, Releasing, Receiving };

    static bool kind_has_ecr(ChipKind kind);
    bool has_ecr() const { return m_has_ecr; }
    bool engine_active() const { return has_ecr() && m_ecr_mode == 3; }
    bool direction_in() const;
    HostLines host_lines() const;
    uint8_t host_data() const { return engine_active() ? m_engine_data : m_data_latch; }
    uint8_t read_data();
    uint8_t read_status() const;
    uint8_t read_ecr() const;
    void write_ecr(uint8_t value);
    void write_control(uint8_t value);
    uint8_t read_fifo();
    void write_fifo(uint8_t value, bool command);
    void reset_engine();
    bool run_engine();
    void notify(bool data_written = false);
    void check_contention();
    void note(Event event);

    ChipConfig m_config;
    std::unique_ptr<Printer> m_printer;
    EventLog& m_log;
    const ModelClock& m_clock;
    int m_port_index;

    uint8_t m_data_latch = 0;
    uint8_t m_control = 0x0C;
    uint8_t m_ecr_mode = 0;
    uint8_t m_ecr_bits = 0x14 & 0x1C;
    Fifo m_fifo;
    bool m_has_ecr;

    Engine m_engine = Engine::Idle;
    bool m_hw_strobe_low = false;
    bool m_hw_auto_fd_low = false;
    uint8_t m_engine_data = 0;
    bool m_contention = false;
};

} // namespace qvr::sim
