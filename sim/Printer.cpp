#include "sim/Printer.h"

#include <cstdio>

namespace qvr::sim {

const char* to_string(PeripheralMode mode) {
    switch (mode) {
    case PeripheralMode::Compatibility: return "compatibility";
    case PeripheralMode::Nibble: return "nibble";
    case PeripheralMode::DeviceId: return "device ID";
    case PeripheralMode::Ecp: return "ECP";
    case PeripheralMode::EcpLink: return "ECP through the extensibility link";
    case PeripheralMode::Other: return "other";
    }
    return "?";
}

Printer::Printer(PrinterConfig config, PrinterLink& link, EventLog& log, const ModelClock& clock, int port_index)
    : m_config(std::move(config)), m_link(&link), m_log(log), m_clock(clock), m_port_index(port_index) {
    m_lines = compat_lines();
}

const char* Printer::state_name() const {
    static const char* const names[] = {
        "CompatIdle", "CompatLatched", "CompatAck", "CompatStalled",
        "NegEvent1", "NegRequest", "NegLatched", "NegDeciding", "NegEvent5",
        "Refused", "Accepted",
        "LinkIdle", "LinkLatched", "LinkAcked", "LinkDeciding",
        "NibbleReady", "NibbleIdle", "NibbleWaking", "NibbleLowAsked", "NibbleLow", "NibbleLowEnding", "NibbleLowDone",
        "NibbleHighAsked", "NibbleHigh", "NibbleEnding",
        "EcpSetup", "EcpSetupAsked", "EcpFwdIdle", "EcpFwdLatched", "EcpFwdAcked", "EcpFwdTaken",
        "EcpRecovery", "EcpRecovered", "EcpRecoveryEnding",
        "EcpTurning", "EcpRevIdle", "EcpRevOffering", "EcpRevOffered", "EcpRevHolding", "EcpRevHeld", "EcpRevTurning",
        "EcpRevTurned",
        "TermBegun", "Terminating", "TermEnding", "Terminated",
    };
    static_assert(sizeof names / sizeof names[0] == size_t(State::Terminated) + 1);
    return names[size_t(m_state)];
}

bool Printer::drives_data() const {
    switch (m_state) {
    case State::EcpRevIdle:
    case State::EcpRevOffering:
    case State::EcpRevOffered:
    case State::EcpRevHolding:
    case State::EcpRevHeld:
    case State::EcpRevTurning:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------- lines

PeripheralLines Printer::compat_lines() const {
    PeripheralLines l; // ready: not busy, nAck high, paper, selected, no fault
    switch (m_config.condition) {
    case Condition::Ready: break;
    case Condition::Offline: l.busy = true, l.select = false; break;
    case Condition::PaperOut: l.busy = true, l.p_error = true; break;
    case Condition::Fault: l.busy = true, l.n_fault = false; break;
    case Condition::StuckBusy: l.busy = true; break;
    }
    return l;
}

bool Printer::periph_request() const {
    if (m_reverse_given_up && phase_of(m_state) == Phase::EcpReverse)
        return m_config.faults.periph_request_without_data;
    return reverse_ready() || m_config.faults.periph_request_without_data;
}

PeripheralLines Printer::forward_idle_lines() const {
    return PeripheralLines{false, true, true, true, !periph_request()};
}

// A nibble on the lines, bit 0 to 3 on nFault, Select, PError and Busy; nAck low (event 9).
PeripheralLines Printer::nibble_lines(uint8_t v) const {
    return PeripheralLines{bool(v & 8), false, bool(v & 4), bool(v & 2), bool(v & 1)};
}

// ---------------------------------------------------------------- reverse data

bool Printer::reverse_ready() const {
    if (m_mode == PeripheralMode::DeviceId)
        return m_id_pos < m_id.size() && m_clock.now_ns() >= m_id_resume_ns;
    return m_link->reverse_ready();
}

uint8_t Printer::reverse_front() const { return m_mode == PeripheralMode::DeviceId ? m_id[m_id_pos] : m_link->reverse_front(); }

void Printer::reverse_pop() {
    if (m_mode != PeripheralMode::DeviceId)
        return m_link->reverse_pop();
    ++m_id_pos;
    if (m_config.device_id_pause_after != 0 && m_id_pos == m_config.device_id_pause_after && m_id_pos < m_id.size()) {
        m_id_resume_ns = m_clock.now_ns() + uint64_t(m_config.device_id_pause_ms) * 1'000'000;
        fault_log(-1, "device ID pause of " + std::to_string(m_config.device_id_pause_ms) + " ms after " +
                          std::to_string(m_id_pos) + " bytes");
    }
}

// ---------------------------------------------------------------- faults and answers

const EventFault* Printer::fault_for(int event) {
    if (event < 0 || event > 255)
        return nullptr;
    uint32_t n = ++m_event_counts[size_t(event)];
    for (const auto& f : m_config.faults.events)
        if (f.event == event && (f.occurrence == 0 || f.occurrence == n))
            return &f;
    return nullptr;
}

void Printer::fault_log(int event, std::string what) {
    note(Event{m_clock.now_ns(), EventKind::FaultInjected, event, 0, false, std::move(what)});
}

void Printer::note(Event event) {
    event.port = m_port_index;
    m_log.add(std::move(event));
}

void Printer::answer(int event, State next, PeripheralLines lines) {
    const EventFault* f = fault_for(event);
    // A fault that bites every time (a slow printer) is logged the first time only.
    bool log_it = true;
    if (f && f->occurrence == 0) {
        log_it = !m_logged_every[size_t(event)];
        m_logged_every[size_t(event)] = true;
    }
    if (f && f->action == FaultAction::Withhold) {
        m_withheld = true;
        if (log_it)
            fault_log(event, "withheld");
        return;
    }
    if (f) {
        if (log_it)
            fault_log(event, "delayed " + std::to_string(f->delay_us) + " us");
        m_pending = Pending{m_clock.now_ns() + f->delay_us * 1000, event, m_state, next, lines};
        return;
    }
    m_lines = lines;
    set_state(next);
    if (m_trace == Trace::On)
        note(Event{m_clock.now_ns(), EventKind::Handshake, event, 0, false, state_name()});
}

void Printer::withhold(int event, std::string why) {
    fault_log(event, std::move(why));
    m_withheld = true;
}

void Printer::set_state(State next) {
    m_state = next;
    m_withheld = false;
    m_pending.reset();
}

bool Printer::forward_stop_reached(int event) const {
    const auto& stop = m_config.faults.forward_stop;
    return stop && (event < 0 || stop->event == event) && m_forward_count >= stop->after_bytes;
}

// ---------------------------------------------------------------- the host's side

void Printer::host_changed(HostLines lines, uint8_t data, bool data_written) {
    m_host = lines;
    m_host_data = data;
    // An abort code: a byte the host holds on the data lines outside any
    // IEEE 1284 mode, without a strobe, then clears to 0.
    if (lines.n_select_in || !lines.n_strobe) {
        m_abort_value.reset();
    } else if (data_written) {
        if (data != 0) {
            m_abort_value = data;
            m_abort_since_ns = m_clock.now_ns();
        } else if (m_abort_value) {
            char held[48];
            std::snprintf(held, sizeof held, "held %.1f us", double(m_clock.now_ns() - m_abort_since_ns) / 1000.0);
            note(Event{m_clock.now_ns(), EventKind::AbortCode, -1, *m_abort_value, false, held});
            m_abort_value.reset();
        }
    }
    react();
}

void Printer::settle() {
    m_link->settle();
    if (m_pending && m_clock.now_ns() >= m_pending->due_ns) {
        Pending p = *m_pending;
        m_pending.reset();
        if (m_state == p.from) {
            m_lines = p.lines;
            set_state(p.next);
            if (m_trace == Trace::On)
                note(Event{m_clock.now_ns(), EventKind::Handshake, p.event, 0, false, state_name()});
        }
    }
    react();
}

void Printer::react() {
    // Each step moves one handshake step; the bound only guards against a bug.
    for (int i = 0; i < 64 && step(); ++i) {
    }
}

// The host left the IEEE 1284 modes (nSelectIn low): before event 2 the
// negotiation is simply dropped; anything later is a termination.
bool Printer::abandon() {
    if (m_host.n_select_in)
        return false;
    switch (m_state) {
    case State::CompatIdle:
    case State::CompatLatched:
    case State::CompatAck:
    case State::CompatStalled:
    case State::TermBegun:
    case State::Terminating:
    case State::TermEnding:
    case State::Terminated:
        return false;
    case State::NegEvent1:
        set_state(State::CompatIdle);
        m_lines = compat_lines();
        return true;
    default:
        begin_termination();
        return true;
    }
}

void Printer::begin_termination() {
    if (m_mode == PeripheralMode::DeviceId)
        note(Event{m_clock.now_ns(), EventKind::DeviceIdSent, -1, int(m_id_pos), false, {}});
    note(Event{m_clock.now_ns(), EventKind::TerminationBegun, 24, int(m_mode), false, to_string(m_mode)});
    set_state(State::TermBegun);
    bool xflag = m_lines.select;
    // Event 23: Busy and nFault high.
    m_lines.busy = true;
    m_lines.n_fault = true;
    // Event 24: nAck low, XFlag inverted.
    PeripheralLines l = m_lines;
    l.n_ack = false;
    l.select = !xflag;
    answer(24, State::Terminating, l);
}

// Host recovery (events 72 to 75): nReverseRequest low during a forward
// transfer, or in forward idle without HostAck low (that would be event 39).
bool Printer::recover() {
    if (m_host.n_init)
        return false;
    switch (m_state) {
    case State::EcpFwdIdle:
        if (!m_host.n_auto_fd && m_host.n_strobe)
            return false;
        break;
    case State::EcpFwdLatched:
    case State::EcpFwdAcked:
    case State::EcpFwdTaken:
        break;
    default:
        return false;
    }
    m_recovery_dropped = m_byte_latched;
    m_byte_latched = false;
    set_state(State::EcpRecovery);
    // Event 73: nAckReverse low.
    PeripheralLines l = m_lines;
    l.p_error = false;
    l.n_ack = true;
    l.select = true;
    answer(73, State::EcpRecovered, l);
    return true;
}

// Event 47 seen in a reverse state: answer 48 (PeriphAck low, PeriphClk high);
// 49 follows from EcpRevTurned. A byte offered and not yet taken stays queued.
bool Printer::turn_to_forward() {
    if (!m_host.n_init)
        return false;
    set_state(State::EcpRevTurning);
    PeripheralLines l = m_lines;
    l.busy = false;
    l.n_ack = true;
    answer(48, State::EcpRevTurned, l);
    return true;
}

Printer::State Printer::negotiated_state() const {
    if (!m_accepted)
        return State::Refused;
    switch (m_request) {
    case 0x00:
    case 0x04: return State::NibbleReady;
    case 0x10: return State::EcpSetup;
    case 0x80: return State::LinkIdle;
    default: return State::Accepted;
    }
}

void Printer::take_forward_byte() {
    m_byte_latched = false;
    if (!m_latched_command) {
        m_link->forward(m_channel, m_latch);
        m_log.count_forward(m_port_index, m_channel, 1);
        ++m_forward_count;
    } else if (m_latch & 0x80) {
        m_channel = m_latch & 0x7F;
        note(Event{m_clock.now_ns(), EventKind::ChannelAddress, 35, m_channel, false, {}});
    } else {
        note(Event{m_clock.now_ns(), EventKind::EcpCommand, 35, m_latch, false, "run-length count ignored"});
    }
}

Printer::Phase Printer::phase_of(State state) {
    switch (state) {
    case State::CompatIdle:
    case State::CompatLatched:
    case State::CompatAck:
    case State::CompatStalled:
        return Phase::Compatibility;
    case State::NegEvent1:
    case State::NegRequest:
    case State::NegLatched:
    case State::NegDeciding:
    case State::NegEvent5:
    case State::Refused:
    case State::Accepted:
    case State::LinkIdle:
    case State::LinkLatched:
    case State::LinkAcked:
    case State::LinkDeciding:
        return Phase::Negotiation;
    case State::NibbleReady:
    case State::NibbleIdle:
    case State::NibbleWaking:
    case State::NibbleLowAsked:
    case State::NibbleLow:
    case State::NibbleLowEnding:
    case State::NibbleLowDone:
    case State::NibbleHighAsked:
    case State::NibbleHigh:
    case State::NibbleEnding:
        return Phase::Nibble;
    case State::EcpSetup:
    case State::EcpSetupAsked:
    case State::EcpFwdIdle:
    case State::EcpFwdLatched:
    case State::EcpFwdAcked:
    case State::EcpFwdTaken:
    case State::EcpRecovery:
    case State::EcpRecovered:
    case State::EcpRecoveryEnding:
        return Phase::EcpForward;
    case State::EcpTurning:
    case State::EcpRevIdle:
    case State::EcpRevOffering:
    case State::EcpRevOffered:
    case State::EcpRevHolding:
    case State::EcpRevHeld:
    case State::EcpRevTurning:
    case State::EcpRevTurned:
        return Phase::EcpReverse;
    case State::TermBegun:
    case State::Terminating:
    case State::TermEnding:
    case State::Terminated:
        return Phase::Termination;
    }
    return Phase::Compatibility;
}

bool Printer::step() {
    if (abandon() || recover())
        return true;
    // Event 47 also ends a reverse byte the printer has not finished offering.
    if ((m_state == State::EcpRevOffering || m_state == State::EcpRevHolding) && turn_to_forward())
        return true;
    if (m_pending || m_withheld)
        return false;
    switch (phase_of(m_state)) {
    case Phase::Compatibility: return step_compatibility();
    case Phase::Negotiation: return step_negotiation();
    case Phase::Nibble: return step_nibble();
    case Phase::EcpForward: return step_ecp_forward();
    case Phase::EcpReverse: return step_ecp_reverse();
    case Phase::Termination: return step_termination();
    }
    return false;
}

// Compatibility mode: bytes strobed in, and the start of a negotiation.
bool Printer::step_compatibility() {
    const HostLines& h = m_host;
    PeripheralLines l = m_lines;
    switch (m_state) {
    case State::CompatIdle:
        // An offline printer is as one turned off: it answers no negotiation.
        if (h.n_select_in && !h.n_auto_fd && h.n_strobe && m_config.condition != Condition::Offline) {
            // Event 1 seen (request byte on the data lines since event 0).
            // Event 2: PError high, nAck low, nFault high, Select high.
            set_state(State::NegEvent1);
            answer(2, State::NegRequest, PeripheralLines{m_lines.busy, false, true, true, true});
            return true;
        }
        if (!h.n_strobe && m_config.condition == Condition::Ready) {
            if (forward_stop_reached(-1)) {
                note(Event{m_clock.now_ns(), EventKind::CompatibilityBusy, -1, int(m_forward_count), false, {}});
                fault_log(-1, "forward stop after " + std::to_string(m_forward_count) + " bytes: busy");
                set_state(State::CompatStalled);
                m_lines.busy = true;
                return true;
            }
            m_latch = m_host_data;
            set_state(State::CompatLatched);
            m_lines.busy = true;
            return true;
        }
        m_lines = compat_lines();
        return !(m_lines == l);
    case State::CompatLatched:
        if (!h.n_strobe)
            return false;
        m_link->forward(kCompatibilityChannel, m_latch);
        m_log.count_forward(m_port_index, kCompatibilityChannel, 1);
        ++m_forward_count;
        set_state(State::CompatAck);
        m_lines.n_ack = false;
        m_pending = Pending{m_clock.now_ns() + kAckPulseNs, -1, State::CompatAck, State::CompatIdle, compat_lines()};
        return true;
    case State::CompatStalled:
        if (forward_stop_reached(-1))
            return false;
        set_state(State::CompatIdle);
        return true;
    case State::CompatAck:
        return false;
    default:
        // States that owe an answer the faults held back, or belong to another phase.
        return false;
    }
}

// Negotiation (events 3 to 6) and the extensibility link's request byte.
bool Printer::step_negotiation() {
    const HostLines& h = m_host;
    PeripheralLines l = m_lines;
    switch (m_state) {
    case State::NegRequest:
        if (h.n_strobe)
            return false;
        // Event 3: nStrobe low latches the request byte.
        m_request = m_host_data;
        set_state(State::NegLatched);
        return true;
    case State::NegLatched: {
        if (!h.n_strobe || !h.n_auto_fd)
            return false;
        // Event 4 seen. Event 5: PError low, XFlag and nDataAvail as the mode says.
        bool known = m_config.accepted.count(m_request) != 0;
        bool refused_by_fault = known && m_config.faults.refused.count(m_request) != 0;
        m_accepted = known && !refused_by_fault;
        if (refused_by_fault)
            fault_log(5, "request byte refused");
        char req[8];
        std::snprintf(req, sizeof req, "0x%02X", m_request);
        note(Event{m_clock.now_ns(), EventKind::Negotiation, 5, m_request, m_accepted, req});
        m_mode = PeripheralMode::Other;
        if (m_accepted && m_request == 0x00)
            m_mode = PeripheralMode::Nibble;
        if (m_accepted && m_request == 0x04) {
            m_mode = PeripheralMode::DeviceId;
            m_id = m_config.device_id_bytes();
            m_id_pos = 0;
            m_id_resume_ns = 0;
        }
        if (m_accepted && m_request == 0x10)
            m_mode = PeripheralMode::Ecp;
        // Nibble mode is accepted with XFlag low, every other mode with XFlag high.
        bool xflag = m_request == 0x00 ? !m_accepted : m_accepted;
        bool data = m_mode == PeripheralMode::Ecp ? periph_request()
                    : m_mode == PeripheralMode::Nibble || m_mode == PeripheralMode::DeviceId ? reverse_ready()
                                                                                             : false;
        set_state(State::NegDeciding);
        answer(5, State::NegEvent5, PeripheralLines{false, false, false, xflag, !data});
        return true;
    }
    case State::NegEvent5:
        // Event 6: nAck high.
        l.n_ack = true;
        answer(6, negotiated_state(), l);
        return true;

    case State::LinkIdle:
        if (h.n_strobe)
            return false;
        m_request = m_host_data;
        set_state(State::LinkLatched);
        l.n_ack = false;
        answer(kLinkAckEvent, State::LinkAcked, l);
        return true;
    case State::LinkAcked: {
        if (!h.n_strobe)
            return false;
        bool accepted = m_config.link_accepted.count(m_request) != 0;
        char req[8];
        std::snprintf(req, sizeof req, "0x%02X", m_request);
        note(Event{m_clock.now_ns(), EventKind::LinkRequest, kLinkDoneEvent, m_request, accepted, req});
        State next = !accepted ? State::Refused : m_request == 0x10 ? State::EcpSetup : State::Accepted;
        if (accepted && m_request == 0x10)
            m_mode = PeripheralMode::EcpLink;
        set_state(State::LinkDeciding);
        l.select = accepted;
        l.n_ack = true;
        answer(kLinkDoneEvent, next, l);
        return true;
    }
    default:
        // States that owe an answer the faults held back, or belong to another phase.
        return false;
    }
}

// Nibble mode and the device ID: reverse bytes four bits at a time.
bool Printer::step_nibble() {
    const HostLines& h = m_host;
    PeripheralLines l = m_lines;
    switch (m_state) {
    case State::NibbleReady:
        if (!h.n_auto_fd) {
            if (reverse_ready()) {
                // Event 7 seen. Events 8 and 9: low nibble on the lines, PtrClk low.
                set_state(State::NibbleLowAsked);
                answer(9, State::NibbleLow, nibble_lines(reverse_front() & 0x0F));
            } else {
                // Reverse idle: nothing to send, AckDataReq high.
                set_state(State::NibbleIdle);
                m_lines.p_error = true;
            }
            return true;
        }
        m_lines.n_fault = !reverse_ready();
        return !(m_lines == l);
    case State::NibbleIdle:
        m_lines.n_fault = !reverse_ready();
        if (h.n_auto_fd && reverse_ready()) {
            // Event 20 seen. Event 21: AckDataReq low.
            set_state(State::NibbleWaking);
            l = m_lines;
            l.p_error = false;
            answer(21, State::NibbleReady, l);
            return true;
        }
        return !(m_lines == l);
    case State::NibbleLow:
        if (!h.n_auto_fd)
            return false;
        // Event 10 seen. Event 11: PtrClk high.
        set_state(State::NibbleLowEnding);
        l.n_ack = true;
        answer(11, State::NibbleLowDone, l);
        return true;
    case State::NibbleLowDone:
        if (h.n_auto_fd)
            return false;
        // Event 7 seen. Events 8 and 9: high nibble, PtrClk low.
        set_state(State::NibbleHighAsked);
        answer(9, State::NibbleHigh, nibble_lines(reverse_front() >> 4));
        return true;
    case State::NibbleHigh: {
        if (!h.n_auto_fd)
            return false;
        // Event 10 seen: the byte is the host's. Event 11: PtrClk high, with
        // nDataAvail and XFlag back for the next byte.
        reverse_pop();
        set_state(State::NibbleEnding);
        bool xflag = m_mode != PeripheralMode::Nibble;
        answer(11, State::NibbleReady, PeripheralLines{false, true, false, xflag, !reverse_ready()});
        return true;
    }
    default:
        // States that owe an answer the faults held back, or belong to another phase.
        return false;
    }
}

// ECP forward: setup, data and command bytes, host recovery.
bool Printer::step_ecp_forward() {
    const HostLines& h = m_host;
    PeripheralLines l = m_lines;
    switch (m_state) {
    case State::EcpSetup:
        if (h.n_auto_fd)
            return false;
        // Event 30 seen. Event 31: nAckReverse high.
        set_state(State::EcpSetupAsked);
        answer(31, State::EcpFwdIdle, forward_idle_lines());
        return true;
    case State::EcpFwdIdle:
        if (!h.n_init) {
            // Events 38 and 39 seen (HostAck low, nReverseRequest low). Event 40: nAckReverse low.
            set_state(State::EcpTurning);
            m_reverse_given_up = false;
            l.p_error = false;
            answer(40, State::EcpRevIdle, l);
            return true;
        }
        if (!h.n_strobe) {
            // Events 34 and 35 seen: a data byte (HostAck high) or a command (HostAck low).
            m_latch = m_host_data;
            m_latched_command = !h.n_auto_fd;
            m_byte_latched = true;
            set_state(State::EcpFwdLatched);
            if (forward_stop_reached(36))
                withhold(36, "forward stop after " + std::to_string(m_forward_count) + " bytes");
            else {
                // Event 36: PeriphAck high.
                l.busy = true;
                answer(36, State::EcpFwdAcked, l);
            }
            return true;
        }
        m_lines.n_fault = !periph_request();
        return !(m_lines == l);
    case State::EcpFwdAcked:
        if (!h.n_strobe)
            return false;
        // Event 37 seen.
        set_state(State::EcpFwdTaken);
        if (forward_stop_reached(32)) {
            withhold(32, "forward stop after " + std::to_string(m_forward_count) + " bytes");
            return true;
        }
        take_forward_byte();
        // Event 32: PeriphAck low.
        l.busy = false;
        answer(32, State::EcpFwdIdle, l);
        return true;
    case State::EcpRecovered:
        if (!h.n_init)
            return false;
        // Event 74 seen. Event 75: nAckReverse high, forward idle.
        note(Event{m_clock.now_ns(), EventKind::HostRecovery, 74, m_recovery_dropped ? 1 : 0, false,
                        m_recovery_dropped ? "byte in transfer dropped" : ""});
        set_state(State::EcpRecoveryEnding);
        answer(75, State::EcpFwdIdle, forward_idle_lines());
        return true;
    default:
        // States that owe an answer the faults held back, or belong to another phase.
        return false;
    }
}

// ECP reverse: bytes offered to the host, and the turn back to forward.
bool Printer::step_ecp_reverse() {
    const HostLines& h = m_host;
    PeripheralLines l = m_lines;
    switch (m_state) {
    case State::EcpRevIdle:
        if (turn_to_forward())
            return true;
        m_lines.n_fault = !periph_request();
        if (!h.n_auto_fd && reverse_ready() && !m_reverse_given_up) {
            // Event 42: the byte on the data lines, PeriphAck high (data). Event 43: PeriphClk low.
            m_data_out = reverse_front();
            m_lines.busy = true;
            l = m_lines;
            set_state(State::EcpRevOffering);
            l.n_ack = false;
            answer(43, State::EcpRevOffered, l);
            return true;
        }
        return !(m_lines == l);
    case State::EcpRevOffered:
        if (turn_to_forward())
            return true;
        if (!h.n_auto_fd)
            return false;
        // Event 44 seen. Event 45: PeriphClk high.
        set_state(State::EcpRevHolding);
        l.n_ack = true;
        answer(45, State::EcpRevHeld, l);
        return true;
    case State::EcpRevHeld:
        if (turn_to_forward())
            return true;
        if (h.n_auto_fd)
            return false;
        // Event 46 seen: the host has the byte.
        reverse_pop();
        if (m_mode == PeripheralMode::EcpLink && m_link->reverse_message_ended())
            m_reverse_given_up = true;
        set_state(State::EcpRevIdle);
        m_lines.n_fault = !periph_request();
        return true;
    case State::EcpRevTurned:
        // Event 49: nAckReverse high, forward idle.
        answer(49, State::EcpFwdIdle, forward_idle_lines());
        return true;
    default:
        // States that owe an answer the faults held back, or belong to another phase.
        return false;
    }
}

// Termination (events 25 to 28) back to compatibility mode.
bool Printer::step_termination() {
    const HostLines& h = m_host;
    PeripheralLines l = m_lines;
    switch (m_state) {
    case State::Terminating:
        if (h.n_auto_fd)
            return false;
        // Event 25 seen. Events 26 and 27: compatibility lines (still busy), nAck high.
        set_state(State::TermEnding);
        l = compat_lines();
        l.busy = true;
        answer(27, State::Terminated, l);
        return true;
    case State::Terminated:
        if (!h.n_auto_fd)
            return false;
        // Event 28 seen: back in compatibility mode.
        note(Event{m_clock.now_ns(), EventKind::TerminationDone, 28, int(m_mode), false, to_string(m_mode)});
        m_mode = PeripheralMode::Compatibility;
        set_state(State::CompatIdle);
        m_lines = compat_lines();
        return true;
    default:
        // States that owe an answer the faults held back, or belong to another phase.
        return false;
    }
}

} // namespace qvr::sim
