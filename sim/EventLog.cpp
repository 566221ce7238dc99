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
    }
    return "?";
}

std::string Event::describe() const {
    char head[160];
    std::snprintf(head, sizeof head, "%10.3f ms %s", double(time_ns) / 1e6, to_string(kind));
    std::string s = head;
    if (ieee_event >= 0)
        s += " at event " + std::to_string(ieee_event);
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
    auto it = m_received.find(channel);
    return it == m_received.end() ? 0 : it->second;
}

std::string EventLog::dump() const {
    std::string s;
    for (const auto& e : m_events)
        s += e.describe() + "\n";
    return s;
}

} // namespace qvr::sim
