#pragma once
// The printer's management side, behind the MLC link's socket 1: it answers
// Get, Set, EnableTrap and DisableTrap from its object store, sends a trap
// (one group of OID and value) whenever the printer changes an object whose
// trap is enabled, and counts the traps the host has not acknowledged
// (0x87 0x00). Writes have a printer's effects: a clean keeps it busy for a
// while, continue and restart clear the conditions they resolve, eject ends
// the page, the clock takes the job's clock block.
//
// Items are a 16-bit big-endian header (type << 10 | length, 10 bits of
// length) and the data. Replies carry the request's command with bit 7 set,
// then the outcome: 0 success, or one of the failures below with bit 7 set.
//
// Owned by the MLC side; called from the bus's access path.

#include "sim/ModelClock.h"
#include "sim/EventLog.h"
#include "sim/PmlObjectStore.h"
#include "sim/PrintStreamSink.h"
#include "sim/PrinterLayersConfig.h"

#include <array>
#include <deque>
#include <functional>
#include <span>
#include <vector>

namespace qvr::sim {

namespace pml {

enum Command : uint8_t {
    kGet = 0x00,
    kSet = 0x04,
    kEnableTrap = 0x05,
    kDisableTrap = 0x06,
    kTrap = 0x07,
    kReplyBit = 0x80,
};

enum Outcome : uint8_t {
    kSuccess = 0x00,
    kUnknownRequest = 0x81,
    kUnknownObject = 0x83,   // no such object on this printer
    kNotSupported = 0x84,    // the object does not allow it (read-only, write-only, no notify)
    kBadValue = 0x86,        // a value of the wrong type or out of range
    kBusy = 0x87,            // not now: the printer is printing or busy (a clean)
    kSyntaxError = 0x89,     // the request's items do not parse
};

void put_item(std::vector<uint8_t>& out, uint8_t type, std::span<const uint8_t> data);

} // namespace pml

// What continue and restart resolve.
enum class Resolve { Continue, Restart };

class PmlAgent {
public:
    PmlAgent(PmlConfig config, EventLog& log, const ModelClock& clock, int port_index);
    PmlAgent(const PmlAgent&) = delete;
    PmlAgent& operator=(const PmlAgent&) = delete;

    void set_sink(PrintStreamSink* sink) { m_sink = sink; }
    // Called after a continue or restart was written (conditions clear there).
    void set_resolve_handler(std::function<void(Resolve)> handler) { m_resolve = std::move(handler); }

    // A message the host sent on the management socket.
    void receive(std::span<const uint8_t> message);
    // A request that came another way: its effects, no reply.
    void apply_request(std::span<const uint8_t> request);
    // The job's clock block, from the byte after its blank: a Set of the clock
    // object whose command and value header the host does not fill in, so only
    // the object's identifier (bytes 2 to 6) and the value (bytes 9 to 15) count.
    void take_clock_block(std::span<const uint8_t> block);

    // The next message for the host, once it is due.
    bool message_ready() const;
    std::vector<uint8_t> take_message();
    size_t messages_waiting() const { return m_outbox.size(); }

    // Follows the clock and the sink: cleaning, busy, drying, paper.
    void settle();
    // The channel closed: traps are off, what was not sent is dropped.
    void channel_closed();

    pml::ObjectStore& store() { return m_store; }
    const pml::ObjectStore& store() const { return m_store; }
    // The printer's own changes: each sends a trap when the object's trap is
    // enabled and the value changed.
    void set_integer(const pml::Oid& oid, int64_t value);
    void set_bit(const pml::Oid& oid, unsigned bit, bool on);
    void set_value(const pml::Oid& oid, std::vector<uint8_t> wire);
    // Busy or drying as a condition, besides what the engine reports.
    void force_busy(bool on) { m_forced_busy = on; settle(); }
    void force_drying(bool on) { m_forced_drying = on; settle(); }
    void add_fault(PmlFault fault) { m_config.faults.push_back(fault); }
    void clear_faults() { m_config.faults.clear(); }

    // Logs a change of the printer's conditions.
    void note_condition(std::string what);

    uint64_t traps_sent() const { return m_traps_sent; }
    uint64_t unacknowledged_traps() const { return m_unacknowledged; }
    bool cleaning() const { return m_clean_until_ns > m_clock.now_ns(); }
    // The busy object's bits: 1 printing (or forced busy), 2 cleaning.
    int busy_bits(const PrintStreamStatus& s) const;

private:
    struct Outgoing {
        uint64_t due_ns;
        std::vector<uint8_t> bytes;
    };
    struct Request {
        uint8_t command;
        pml::Oid oid;
        uint8_t value_type = 0;
        std::span<const uint8_t> value;
    };

    // The reply to a request (nothing for an acknowledgement).
    std::optional<std::vector<uint8_t>> answer(std::span<const uint8_t> message, bool from_host);
    std::vector<uint8_t> failure(uint8_t command, uint8_t outcome, const pml::Oid& oid) const;
    std::vector<uint8_t> success(uint8_t command, const pml::Oid& oid, const pml::Object& object) const;
    uint8_t write(const pml::Oid& oid, pml::Object& object, uint8_t type, std::span<const uint8_t> value);
    void changed(const pml::Oid& oid);
    // The fault for the n-th request of its command (or the n-th trap).
    const PmlFault* fault_for(PmlFaultKind kind, int request, uint32_t n) const;
    void note(std::string what, int value = 0);

    PmlConfig m_config;
    EventLog& m_log;
    const ModelClock& m_clock;
    int m_port_index;
    pml::ObjectStore m_store;
    PrintStreamSink* m_sink = nullptr;
    std::function<void(Resolve)> m_resolve;
    static constexpr size_t kMaxOutbox = 1024;
    std::deque<Outgoing> m_outbox;
    std::array<uint32_t, 256> m_request_counts{};
    uint32_t m_trap_count = 0;
    uint64_t m_traps_sent = 0;
    uint64_t m_unacknowledged = 0;
    uint64_t m_clean_until_ns = 0;
    bool m_forced_busy = false;
    bool m_forced_drying = false;
    bool m_sink_paper_out = false;
    bool m_page_in = false; // the engine prints or dries a page
    bool m_in_settle = false;
    int m_last_busy = 0;
    bool m_last_drying = false;
};

} // namespace qvr::sim
