#pragma once
// The IEEE 1284 peripheral at the far end of the cable: compatibility mode,
// negotiation (with the extensibility link), nibble mode and the device ID,
// ECP forward and reverse with both turnarounds, host recovery, and
// termination from any mode. It watches the lines the host drives and answers
// on its own lines, instantly unless a fault delays or withholds the answer.
// Forward bytes go to a PrinterLink, reverse bytes come from it (the device ID
// comes from the configuration).
//
// A fault names an answer by its IEEE 1284 event number and, optionally, by
// its n-th occurrence since the printer was made (events 9 and 11 occur twice
// a byte); one without an occurrence bites every time and is logged once.
//
// Each answer carries its IEEE 1284 event number (the extensibility link's
// byte handshake, which the standard leaves unnumbered, is kLinkAckEvent and
// kLinkDoneEvent here), so faults and the event log name where they bit.
//
// Owned and driven by a PortChip; not thread-safe by itself (the bus lock).

#include "sim/ModelClock.h"
#include "sim/EventLog.h"
#include "sim/Lines.h"
#include "sim/PortConfig.h"
#include "sim/PrinterLink.h"

#include <array>
#include <optional>

namespace qvr::sim {

// The link request byte's nAck low, and its XFlag answer with nAck high.
constexpr int kLinkAckEvent = 105;
constexpr int kLinkDoneEvent = 106;

// How long the compatibility-mode nAck pulse lasts.
constexpr uint64_t kAckPulseNs = 3000;

enum class PeripheralMode { Compatibility, Nibble, DeviceId, Ecp, EcpLink, Other };
const char* to_string(PeripheralMode mode);

class Printer {
public:
    enum class Trace { Off, On };

    // `port_index` (0 for LPT1) marks the printer's entries in the shared log.
    Printer(PrinterConfig config, PrinterLink& link, EventLog& log, const ModelClock& clock, int port_index = 0);
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    // The host's lines or data changed (data is what the host drives; 0xFF when it drives nothing).
    // `data_written` tells a write of the data register from a change of direction.
    void host_changed(HostLines lines, uint8_t data, bool data_written);
    // Gives the answers that are due by the clock's time, and follows data that became ready.
    void settle();

    const PeripheralLines& lines() const { return m_lines; }
    // Whether the printer drives the data lines (ECP reverse), and with what.
    bool drives_data() const;
    uint8_t data() const { return m_data_out; }

    PeripheralMode mode() const { return m_mode; }
    const char* state_name() const;
    // The configuration in use; tests may change the condition and faults at any time.
    PrinterConfig& config() { return m_config; }
    // With Trace::On every answer is logged as a Handshake event.
    void set_trace(Trace trace) { m_trace = trace; }
    // Replaces the higher layer (the link must outlive the printer).
    void set_link(PrinterLink& link) { m_link = &link; }
    // The ECP channel the next forward data bytes go to.
    int channel() const { return m_channel; }

private:
    // Names say what the printer waits for: "...Asked", "...Latched", "...Ending"
    // and the like owe an answer; the others wait for the host.
    enum class State {
        CompatIdle, CompatLatched, CompatAck, CompatStalled,
        NegEvent1, NegRequest, NegLatched, NegDeciding, NegEvent5,
        Refused, Accepted,
        LinkIdle, LinkLatched, LinkAcked, LinkDeciding,
        NibbleReady, NibbleIdle, NibbleWaking, NibbleLowAsked, NibbleLow, NibbleLowEnding, NibbleLowDone,
        NibbleHighAsked, NibbleHigh, NibbleEnding,
        EcpSetup, EcpSetupAsked, EcpFwdIdle, EcpFwdLatched, EcpFwdAcked, EcpFwdTaken,
        EcpRecovery, EcpRecovered, EcpRecoveryEnding,
        EcpTurning, EcpRevIdle, EcpRevOffering, EcpRevOffered, EcpRevHolding, EcpRevHeld, EcpRevTurning, EcpRevTurned,
        TermBegun, Terminating, TermEnding, Terminated,
    };
    struct Pending {
        uint64_t due_ns;
        int event;
        State from;
        State next;
        PeripheralLines lines;
    };

    // The phases of the standard, each with its own step routine.
    enum class Phase { Compatibility, Negotiation, Nibble, EcpForward, EcpReverse, Termination };
    static Phase phase_of(State state);

    void react();
    // Moves one handshake step in the phase the printer is in; false when it waits.
    bool step();
    bool step_compatibility();
    bool step_negotiation();
    bool step_nibble();
    bool step_ecp_forward();
    bool step_ecp_reverse();
    bool step_termination();
    bool abandon();
    bool recover();
    void set_state(State next);
    // Answers `event` by moving to `next` with `lines`: now, later or never, as the faults say.
    void answer(int event, State next, PeripheralLines lines);
    void withhold(int event, std::string why);
    const EventFault* fault_for(int event);
    void fault_log(int event, std::string what);
    void note(Event event);

    PeripheralLines compat_lines() const;
    PeripheralLines forward_idle_lines() const;
    PeripheralLines nibble_lines(uint8_t nibble) const;
    bool periph_request() const;

    bool reverse_ready() const;
    uint8_t reverse_front() const;
    void reverse_pop();

    void begin_termination();
    State negotiated_state() const;
    bool turn_to_forward();
    void take_forward_byte();
    bool forward_stop_reached(int event) const;

    PrinterConfig m_config;
    PrinterLink* m_link;
    EventLog& m_log;
    const ModelClock& m_clock;
    int m_port_index;
    Trace m_trace = Trace::Off;

    State m_state = State::CompatIdle;
    PeripheralMode m_mode = PeripheralMode::Compatibility;
    PeripheralLines m_lines;
    HostLines m_host;
    uint8_t m_host_data = 0xFF;
    std::optional<Pending> m_pending;
    bool m_withheld = false;
    std::array<uint32_t, 256> m_event_counts{};
    std::array<bool, 256> m_logged_every{};

    uint8_t m_latch = 0;
    bool m_latched_command = false;
    bool m_byte_latched = false;
    uint8_t m_request = 0;
    bool m_accepted = false;
    bool m_recovery_dropped = false;
    // In the extensibility-link ECP mode the printer gives up the reverse
    // channel at the end of each message it sent (nPeriphRequest high, as
    // when it has nothing), and asks for it again once the host has turned
    // the link forward: the host's driver turns it for a write only then.
    bool m_reverse_given_up = false;
    uint8_t m_data_out = 0;
    int m_channel = 0;
    uint64_t m_forward_count = 0;

    std::vector<uint8_t> m_id;
    size_t m_id_pos = 0;
    uint64_t m_id_resume_ns = 0;

    std::optional<uint8_t> m_abort_value;
    uint64_t m_abort_since_ns = 0;
};

} // namespace qvr::sim
