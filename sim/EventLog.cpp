/*
 * Turns logged events into readable text and answers queries on them and on the forward byte
 * counts. Events are stored in the order they were added, and both the filter and the dump keep
 * that order. Counts are keyed by port and channel, so per-channel figures are sums over the
 * ports.
 */
#include "sim/EventLog.h"

#include <cstdio>

namespace qvr::sim {

const char* to_string(EventKind kind) {
    switch (kind) {
    case EventKind::Negotiation: return "negotiation";
    case EventKind::LinkRequest: return "link request";
    case EventKind::TerminationBegun: return "termination begun";
    case EventKind::TerminationDone: return "termination done";
    case EventKind::HostRecovery: return "host recovery";
    case EventKind::AbortCode: return "abort code";
    case EventKind::ChannelAddress: return "channel address";
    case EventKind::EcpCommand: return "ECP command";
    case EventKind::FifoDiscarded: return "FIFO discarded";
    case EventKind::Contention: return "data line contention";
    case EventKind::DeviceIdSent: return "device ID sent";
    case EventKind::FaultInjected: return "fault injected";
    case EventKind::CompatibilityBusy: return "compatibility busy";
    case EventKind::Handshake: return "handshake";
    case EventKind::MlcCommand: return "MLC command";
    case EventKind::MlcError: return "MLC error";
    case EventKind::PmlRequest: return "PML request";
    case EventKind::PmlTrap: return "PML trap";
    case EventKind::Condition: return "condition";
    case EventKind::Job: return "printed";
    }
    return "?";
}

// For example, an AbortCode at 1500000 ns on port 0 with value 16 and no event number or detail
// reads "1.500 ms LPT1: abort code value 0x10", after padding that aligns the times.
std::string Event::describe() const {
    char head[160];
    std::snprintf(head, sizeof head, "%10.3f ms LPT%d: %s", double(time_ns) / 1e6, port + 1, to_string(kind));
    std::string s = head;
    if (ieee_event >= 0)
        s += " at event " + std::to_string(ieee_event);
    // The cast prints a negative value as its two's complement bits, so -1 shows as 0xFFFFFFFF.
    std::snprintf(head, sizeof head, " value 0x%X", unsigned(value));
    s += head;
    if (kind == EventKind::Negotiation || kind == EventKind::LinkRequest)
        s += accepted ? " accepted" : " refused";
    if (!detail.empty())
        s += " (" + detail + ")";
    return s;
}

std::vector<Event> EventLog::of_kind(EventKind kind) const {
    std::vector<Event> out;
    for (const auto& e : m_events)
        if (e.kind == kind)
            out.push_back(e);
    return out;
}

uint64_t EventLog::received(int channel) const {
    uint64_t n = 0;
    // The map sorts by port first, so one channel's entries are not adjacent and the whole map is
    // scanned.
    for (const auto& [key, count] : m_received)
        if (key.second == channel)
            n += count;
    return n;
}

std::map<int, uint64_t> EventLog::received_per_channel() const {
    std::map<int, uint64_t> out;
    for (const auto& [key, count] : m_received)
        out[key.second] += count;
    return out;
}

uint64_t EventLog::received(int port, int channel) const {
    // find leaves the map unchanged for a pair never counted, which reads as 0.
    auto it = m_received.find({port, channel});
    return it == m_received.end() ? 0 : it->second;
}

std::string EventLog::dump() const {
    std::string s;
    for (const auto& e : m_events)
        s += e.describe() + "\n";
    return s;
}

} // namespace qvr::sim
