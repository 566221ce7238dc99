#pragma once
// What the simulated printer and its port chip saw, for tests to read: the
// moments that matter on the wire, in order, with the IEEE 1284 event number
// where the standard gives one, plus the forward bytes received per channel.
// Handshake steps that went as expected are not logged (a transfer of a
// megabyte would drown the log) unless a printer's tracing is on; injected
// faults are, where they bit. One log serves every port of a bus.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qvr::sim {

enum class EventKind {
    Negotiation,     // value: request byte; accepted or not
    LinkRequest,     // value: extensibility-link request byte; accepted or not
    TerminationBegun,    // event 24 given; value: the IEEE 1284 mode left (PeripheralMode)
    TerminationDone,     // event 27 given, back in compatibility mode
    HostRecovery,    // events 72 to 75; value: forward bytes dropped by it
    AbortCode,       // value: the byte the host held on the data lines in compatibility idle; detail: for how long
    ChannelAddress,  // value: ECP channel address received (command byte with bit 7 set)
    EcpCommand,      // value: ECP command byte without bit 7 (run-length count; not supported)
    FifoDiscarded,   // value: bytes the chip's FIFO dropped at a change of its mode
    Contention,      // host and printer drive the data lines at once; value: host byte, detail: printer byte
    DeviceIdSent,    // value: device-ID bytes sent since the negotiation
    FaultInjected,   // ieee_event: where it took effect; detail: which fault
    CompatibilityBusy, // value: byte count at which the printer stopped taking compatibility bytes
    Handshake,       // tracing only: an answer given at ieee_event; detail: the printer's state after it
    MlcCommand,      // a transaction packet taken or sent; value: its command byte; detail: what it did
    MlcError,        // an error packet taken or sent, or a link fault; value: its code
    PmlRequest,      // value: the request's command byte; detail: object and outcome
    PmlTrap,         // value: traps not acknowledged yet; detail: the object
    Condition,       // a printer condition changed; detail: the command that changed it
    Job,             // the print engine finished a job; value: its number; detail: the job's record
};

const char* to_string(EventKind kind);

struct Event {
    uint64_t time_ns = 0;
    EventKind kind{};
    int ieee_event = -1;   // IEEE 1284 event number, -1 when none applies
    int value = 0;
    bool accepted = false; // Negotiation and LinkRequest
    std::string detail;
    int port = 0;          // LPT1 = 0 .. LPT3 = 2

    std::string describe() const;
};

class EventLog {
public:
    EventLog() = default;
    // Not copied: it keeps a pointer into its own counts.
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    void add(Event event) { m_events.push_back(std::move(event)); }
    // Called for every forward byte: the last channel's count is kept at hand.
    void count_forward(int port, int channel, size_t bytes) {
        if (!m_last_count || m_last_key != std::pair{port, channel}) {
            m_last_key = {port, channel};
            m_last_count = &m_received[m_last_key];
        }
        *m_last_count += bytes;
    }

    const std::vector<Event>& events() const { return m_events; }
    std::vector<Event> of_kind(EventKind kind) const;
    // Forward bytes received on a channel (kCompatibilityChannel for
    // compatibility mode), by every printer of the bus or by one.
    uint64_t received(int channel) const;
    uint64_t received(int port, int channel) const;
    // Bytes per channel, summed over the ports.
    std::map<int, uint64_t> received_per_channel() const;
    void clear() { m_events.clear(), m_received.clear(), m_last_count = nullptr; }
    // Forgets all but the newest `keep` events; the byte counts stay.
    void keep_newest(size_t keep) {
        if (m_events.size() > keep)
            m_events.erase(m_events.begin(), m_events.end() - std::ptrdiff_t(keep));
    }
    // One line per event, for failure messages.
    std::string dump() const;

private:
    std::vector<Event> m_events;
    std::map<std::pair<int, int>, uint64_t> m_received; // (port, channel)
    std::pair<int, int> m_last_key;
    uint64_t* m_last_count = nullptr; // m_received[m_last_key] (map entries stay put)
};

} // namespace qvr::sim
