/*
 * Turns byte reads and writes at the chip's addresses into changes of the data latch, control
 * bits, ECR mode and FIFO, and reports the resulting line levels to the printer through notify().
 * In ECR mode 3 a state machine takes over two of the host lines and carries FIFO bytes across the
 * cable, one handshake step per run_engine() call. Register accesses don't advance that machine:
 * settle() does, so bytes written to the FIFO stay there until it next runs.
 */
#include "sim/PortChip.h"

namespace qvr::sim {

namespace {
constexpr uint16_t kFifo = 0x400;
constexpr uint16_t kCnfgB = 0x401;
constexpr uint16_t kEcr = 0x402;
} // namespace

// A configured FIFO depth of 0 becomes 1. The closing notify() gives the printer the starting line
// levels before any register write.
PortChip::PortChip(const ChipConfig& config, std::unique_ptr<Printer> printer, EventLog& log, const ModelClock& clock,
                   int port_index)
    : m_config(config), m_printer(std::move(printer)), m_log(log), m_clock(clock), m_port_index(port_index),
      m_fifo(config.fifo_depth ? config.fifo_depth : 1), m_has_ecr(kind_has_ecr(config.kind)) {
    notify();
}

bool PortChip::kind_has_ecr(ChipKind kind) {
    switch (kind) {
    case ChipKind::Ecp:
    case ChipKind::EcpWrongImplementation:
    case ChipKind::EcpBrokenFifo:
        return true;
    default:
        return false;
    }
}

// With base 0x378 this accepts 0x378 to 0x37A and 0x778 to 0x77A, whatever the chip kind. The sums
// are computed as int, so a high base can't wrap.
bool PortChip::decodes(uint16_t port) const {
    uint16_t b = m_config.base;
    return (port >= b && port <= b + 2) || (port >= b + kFifo && port <= b + kEcr);
}

bool PortChip::direction_in() const {
    if (!(m_control & kCtlDirectionIn))
        return false;
    switch (m_config.kind) {
    case ChipKind::Ps2: return true;
    case ChipKind::Standard:
    case ChipKind::EcrMirrorsControl: return false;
    default: return m_ecr_mode != 0 && m_ecr_mode != 2;
    }
}

HostLines PortChip::host_lines() const {
    HostLines l = lines_from_control(m_control);
    // In mode 3 the engine owns these two lines and their control bits have no effect on the
    // cable. The flags mean low, hence the negation.
    if (engine_active()) {
        l.n_strobe = !m_hw_strobe_low;
        l.n_auto_fd = !m_hw_auto_fd_low;
    }
    return l;
}

// Call it after the state has changed, since it works out the levels from the current members.
// With the data lines turned to input it passes 0xFF, the level of undriven lines. Contention is
// checked last because the printer may start or stop driving in answer.
void PortChip::notify(bool data_written) {
    if (m_printer)
        m_printer->host_changed(host_lines(), direction_in() ? 0xFF : host_data(), data_written);
    check_contention();
}

// Logs only the start of a contention: m_contention holds the last answer, so a lasting conflict
// gives one entry and a new one after it has ended gives another.
void PortChip::check_contention() {
    bool both = m_printer && m_printer->drives_data() && !direction_in();
    if (both && !m_contention)
        note(Event{m_clock.now_ns(), EventKind::Contention, -1, host_data(), false,
                        "printer drives " + std::to_string(m_printer->data())});
    m_contention = both;
}

void PortChip::note(Event event) {
    event.port = m_port_index;
    m_log.add(std::move(event));
}

void PortChip::settle() {
    if (!m_printer)
        return;
    m_printer->settle();
    check_contention();
    // Each engine step moves one handshake step; the bound only guards against a bug.
    for (int i = 0; i < 1'000'000 && run_engine(); ++i) {
    }
}

// ---------------------------------------------------------------- registers

uint8_t PortChip::in8(uint16_t port) {
    uint16_t offset = uint16_t(port - m_config.base);
    switch (offset) {
    case 0: return read_data();
    case 1: return read_status();
    case 2: return uint8_t(m_control | 0xC0);
    case kFifo:
        if (!has_ecr())
            return 0xFF;
        if (m_ecr_mode == 7)
            return uint8_t((m_config.implementation & 7) << 4);
        return read_fifo();
    case kCnfgB:
        if (!has_ecr() || m_ecr_mode != 7)
            return 0xFF;
        return uint8_t(((m_config.irq & 7) << 3) | (m_config.dma & 7));
    case kEcr:
        // This address reaches the control register again, so 0x34 written here reads back as
        // 0xF4.
        if (m_config.kind == ChipKind::EcrMirrorsControl)
            return uint8_t(m_control | 0xC0);
        return has_ecr() ? read_ecr() : 0xFF;
    default: return 0xFF;
    }
}

void PortChip::out8(uint16_t port, uint8_t value) {
    uint16_t offset = uint16_t(port - m_config.base);
    switch (offset) {
    case 0:
        // The latch keeps its old byte, which host_data() shows again once the mode leaves 3.
        if (engine_active())
            return write_fifo(value, true);
        m_data_latch = value;
        return notify(true);
    case 2: return write_control(value);
    case kFifo:
        if (has_ecr())
            write_fifo(value, false);
        return;
    case kEcr:
        if (m_config.kind == ChipKind::EcrMirrorsControl)
            return write_control(value);
        if (has_ecr())
            write_ecr(value);
        return;
    default: return;
    }
}

uint8_t PortChip::read_data() {
    if (!direction_in())
        return host_data();
    return m_printer && m_printer->drives_data() ? m_printer->data() : 0xFF;
}

uint8_t PortChip::read_status() const {
    // With nothing on the cable every status line floats high.
    PeripheralLines floating{true, true, true, true, true};
    return status_byte(m_printer ? m_printer->lines() : floating);
}

// A direction change in mode 3 doesn't reset the engine; the Idle state in run_engine() corrects
// HostAck afterwards.
void PortChip::write_control(uint8_t value) {
    m_control = value & 0x3F;
    notify();
}

// Mode 3 with bits 0x14 and an empty FIFO reads 0x60 + 0x14 + 0x01 = 0x75. The EcpBrokenFifo kind
// never shows the full bit.
uint8_t PortChip::read_ecr() const {
    bool full = m_fifo.full() && m_config.kind != ChipKind::EcpBrokenFifo;
    return uint8_t((m_ecr_mode << 5) | m_ecr_bits | (full ? 0x02 : 0) | (m_fifo.empty() ? 0x01 : 0));
}

void PortChip::write_ecr(uint8_t value) {
    uint8_t mode = value >> 5;
    m_ecr_bits = value & 0x1C;
    if (mode == 0 || mode == 1) {
        if (size_t dropped = m_fifo.clear())
            note(Event{m_clock.now_ns(), EventKind::FifoDiscarded, -1, int(dropped), false,
                            mode == 0 ? "to standard mode" : "to PS/2 mode"});
    }
    // A write that keeps the mode leaves a running handshake alone. m_ecr_mode must be set first,
    // since reset_engine() and notify() both depend on it.
    if (mode != m_ecr_mode) {
        m_ecr_mode = mode;
        reset_engine();
        notify();
    }
}

uint8_t PortChip::read_fifo() {
    bool reverse = m_ecr_mode == 3 && direction_in();
    if ((reverse || m_ecr_mode == 6) && !m_fifo.empty())
        return m_fifo.pop().value;
    return 0xFF;
}

void PortChip::write_fifo(uint8_t value, bool command) {
    bool forward = (m_ecr_mode == 3 || m_ecr_mode == 2) && !direction_in();
    if (forward || m_ecr_mode == 6)
        (void)m_fifo.push(FifoEntry{value, command});
}

// ---------------------------------------------------------------- ECP engine

void PortChip::reset_engine() {
    // A handshake cut off here isn't resumed, and a byte already popped for it doesn't return to
    // the FIFO.
    m_engine = Engine::Idle;
    m_hw_strobe_low = false;
    // Reverse: HostAck low says the chip is ready for a byte.
    m_hw_auto_fd_low = engine_active() && direction_in();
}

// Returns true after taking one step, so that settle() calls again, and false when it must wait.
// Forward bytes go Idle, Strobing, Releasing, Idle; reverse bytes go Idle, Receiving, Idle.
bool PortChip::run_engine() {
    if (!engine_active() || !m_printer)
        return false;
    const PeripheralLines& p = m_printer->lines();
    switch (m_engine) {
    case Engine::Idle:
        if (direction_in()) {
            if (!m_hw_auto_fd_low) {
                m_hw_auto_fd_low = true;
                notify();
                return true;
            }
            // Event 43 seen (PeriphClk low); take the byte while there is room.
            if (p.n_ack || m_fifo.full())
                return false;
            // PeriphAck high marks a data byte, low a command. The handshake goes on in both
            // cases, so a dropped command doesn't stall the transfer.
            if (p.busy)
                (void)m_fifo.push(FifoEntry{m_printer->data(), false});
            else
                note(Event{m_clock.now_ns(), EventKind::EcpCommand, 43, m_printer->data(), false,
                                "reverse command dropped by the chip"});
            // Event 44: HostAck high.
            m_hw_auto_fd_low = false;
            m_engine = Engine::Receiving;
            notify();
            return true;
        }
        // HostAck can still be low from waiting in reverse before the direction was turned. With a
        // byte to send, the pop below sets it anyway.
        if (m_hw_auto_fd_low && m_fifo.empty()) {
            m_hw_auto_fd_low = false;
            notify();
            return true;
        }
        if (m_fifo.empty())
            return false;
        {
            FifoEntry e = m_fifo.pop();
            // Event 34: the byte on the data lines, HostAck low for a command. Event 35: HostClk low.
            m_engine_data = e.value;
            m_hw_auto_fd_low = e.command;
            m_hw_strobe_low = true;
        }
        m_engine = Engine::Strobing;
        notify();
        return true;
    case Engine::Strobing:
        // Event 36 seen (PeriphAck high). Event 37: HostClk high.
        if (!p.busy)
            return false;
        m_hw_strobe_low = false;
        m_engine = Engine::Releasing;
        notify();
        return true;
    case Engine::Releasing:
        // Event 32 seen (PeriphAck low).
        if (p.busy)
            return false;
        m_hw_auto_fd_low = false;
        m_engine = Engine::Idle;
        notify();
        return true;
    case Engine::Receiving:
        // Event 45 seen (PeriphClk high). Event 46: HostAck low.
        if (!p.n_ack)
            return false;
        m_hw_auto_fd_low = true;
        m_engine = Engine::Idle;
        notify();
        return true;
    }
    return false;
}

} // namespace qvr::sim
