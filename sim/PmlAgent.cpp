/*
 * Answers PML requests from an object store and queues replies and traps in one outbox, which is
 * emptied from the front as messages fall due. A host message goes through receive to answer,
 * which checks it and carries it out; only then may a configured fault withhold, delay or swap the
 * reply. The set_ methods pass a change on to changed, which queues a trap if the object has traps
 * enabled. settle compares the sink's status with what it last saw and brings the objects up to
 * date.
 */
#include "sim/PmlAgent.h"

#include <algorithm>
#include <cstdio>

namespace qvr::sim {

namespace pml {

// An item is a two-byte header, high byte first, then the data: the type sits above a 10-bit
// length, so data beyond 1023 bytes is cut off. Type 1 with 5 bytes gives 0x0405, sent as 04 05.
void put_item(std::vector<uint8_t>& out, uint8_t type, std::span<const uint8_t> data) {
    const size_t length = std::min<size_t>(data.size(), 1023);
    const uint16_t header = uint16_t(type << 10 | length);
    out.push_back(uint8_t(header >> 8));
    out.push_back(uint8_t(header));
    out.insert(out.end(), data.begin(), data.begin() + ptrdiff_t(length));
}

namespace {

// The cartridges-changed object's value when no cartridge changed.
constexpr int64_t kNoCartridgeChange = 3;

// The data is a view into the parsed message and must not be used once that message is changed or
// freed.
struct Item {
    uint8_t type;
    std::span<const uint8_t> data;
};

// The item at `at`, when its data lies within the message.
std::optional<Item> item_at(std::span<const uint8_t> m, size_t& at) {
    // On failure the position stays where it was; on success it moves past the item, so the next
    // call reads the one that follows.
    if (at + 2 > m.size())
        return std::nullopt;
    const uint8_t type = m[at] >> 2;
    const size_t length = size_t(m[at] & 3) << 8 | m[at + 1];
    if (at + 2 + length > m.size())
        return std::nullopt;
    Item item{type, m.subspan(at + 2, length)};
    at += 2 + length;
    return item;
}

} // namespace
} // namespace pml

using namespace pml;

PmlAgent::PmlAgent(PmlConfig config, EventLog& log, const ModelClock& clock, int port_index)
    : m_config(std::move(config)), m_log(log), m_clock(clock), m_port_index(port_index),
      m_store(ObjectStore::with_defaults()) {
    for (const auto& [oid, object] : m_config.objects)
        m_store.put(oid, object);
}

void PmlAgent::note(std::string what, int value) {
    Event e{m_clock.now_ns(), EventKind::PmlRequest, -1, value, false, std::move(what)};
    e.port = m_port_index;
    m_log.add(std::move(e));
}

void PmlAgent::note_condition(std::string what) {
    Event e{m_clock.now_ns(), EventKind::Condition, -1, 0, false, std::move(what)};
    e.port = m_port_index;
    m_log.add(std::move(e));
}

// The last matching fault in the list wins. A negative request matches every request and
// occurrence 0 matches every count; otherwise n, which the callers count from 1, must be equal.
// Traps are looked up with request -1, so a trap fault that names a request never matches.
const PmlFault* PmlAgent::fault_for(PmlFaultKind kind, int request, uint32_t n) const {
    const PmlFault* hit = nullptr;
    for (const auto& f : m_config.faults)
        if (f.kind == kind && (f.request < 0 || f.request == request) && (f.occurrence == 0 || f.occurrence == n))
            hit = &f;
    return hit;
}

// An empty OID leaves the item out, for requests refused before their OID could be read.
std::vector<uint8_t> PmlAgent::failure(uint8_t command, uint8_t outcome, const Oid& oid) const {
    std::vector<uint8_t> r{uint8_t(command | kReplyBit), outcome};
    if (!oid.empty())
        put_item(r, kOid, oid);
    return r;
}

std::vector<uint8_t> PmlAgent::success(uint8_t command, const Oid& oid, const Object& object) const {
    std::vector<uint8_t> r{uint8_t(command | kReplyBit), kSuccess};
    put_item(r, kOid, oid);
    put_item(r, object.type, object.value);
    return r;
}

void PmlAgent::receive(std::span<const uint8_t> message) {
    // This is the host's acknowledgement of one trap and gets no reply. The count stops at zero,
    // since channel_closed may have cleared it before the acknowledgement arrives.
    if (message.size() == 2 && message[0] == (kTrap | kReplyBit)) {
        if (m_unacknowledged > 0)
            --m_unacknowledged;
        return;
    }
    // The request takes effect here, before the faults are looked up: a Set whose reply is
    // withheld has still changed its object, and traps it raised are queued ahead of its reply.
    auto reply = answer(message, true);
    if (!reply)
        return;
    const int request = message.empty() ? -1 : message[0];
    const uint32_t n = ++m_request_counts[uint8_t(request)];
    uint64_t due = m_clock.now_ns();
    if (fault_for(PmlFaultKind::NoReply, request, n)) {
        note("reply withheld (fault)", request);
        return;
    }
    // Only the front of the outbox is checked for being due, so a late reply also holds back
    // whatever is queued behind it.
    if (const PmlFault* f = fault_for(PmlFaultKind::Late, request, n)) {
        due += uint64_t(f->delay_ms) * 1'000'000;
        note("reply late by " + std::to_string(f->delay_ms) + " ms (fault)", request);
    }
    if (fault_for(PmlFaultKind::OtherOid, request, n) && (*reply)[1] == kSuccess) {
        // The reply names another object: the first one of the store that is not the one asked.
        size_t at = 2;
        // Position 2 skips the command and outcome bytes. The item found is a view into the reply,
        // so the loop must end as soon as the reply is replaced.
        const auto asked = item_at(*reply, at);
        for (const auto& [oid, object] : m_store.objects()) {
            if (!asked || std::equal(oid.begin(), oid.end(), asked->data.begin(), asked->data.end()))
                continue;
            *reply = success(uint8_t((*reply)[0] & 0x7F), oid, object);
            note("reply for " + format_oid(oid) + " (fault)", request);
            break;
        }
    }
    if (m_outbox.size() >= kMaxOutbox) {
        note("reply dropped, too many messages waiting", request);
        return;
    }
    m_outbox.push_back(Outgoing{due, std::move(*reply)});
}

// The reply is thrown away and success is not logged, but refusals still are, and traps the
// request raises are queued as usual.
void PmlAgent::apply_request(std::span<const uint8_t> request) { (void)answer(request, false); }

void PmlAgent::take_clock_block(std::span<const uint8_t> block) {
    static const uint8_t kClockItem[] = {4, 1, 1, 2, 17};
    // The size test comes first because the comparison reads bytes 2 to 6 and the value is bytes 9
    // to 15. Bytes beyond the sixteenth are ignored.
    if (block.size() < 16 || !std::equal(std::begin(kClockItem), std::end(kClockItem), block.begin() + 2)) {
        note("clock block without the clock object", kSet);
        return;
    }
    // This goes straight to the store, without the access and type checks a Set from the host
    // passes through.
    set_value(oid::kClock, std::vector<uint8_t>(block.begin() + 9, block.begin() + 16));
    note("clock: set by the job's clock block", kSet);
}

std::optional<std::vector<uint8_t>> PmlAgent::answer(std::span<const uint8_t> m, bool from_host) {
    if (m.empty())
        return std::nullopt;
    const uint8_t command = m[0];
    if (command != kGet && command != kSet && command != kEnableTrap && command != kDisableTrap) {
        note("unknown request", command);
        return failure(command, kUnknownRequest, {});
    }
    size_t at = 1;
    auto oid_item = item_at(m, at);
    // An OID has 1 to 12 bytes; this is checked before the store is searched.
    if (!oid_item || oid_item->type != kOid || oid_item->data.empty() || oid_item->data.size() > 12) {
        note("request without a valid OID item", command);
        return failure(command, kSyntaxError, {});
    }
    const Oid oid(oid_item->data.begin(), oid_item->data.end());
    Object* object = m_store.find(oid);
    auto fail = [&](uint8_t outcome, const char* why) {
        char b[16];
        std::snprintf(b, sizeof b, " 0x%02X", outcome);
        note(object_name(oid) + ": " + why + b, command);
        return failure(command, outcome, oid);
    };
    if (!object)
        return fail(kUnknownObject, "no such object");
    switch (command) {
    case kGet:
        if (!(object->access & kRead))
            return fail(kNotSupported, "not readable");
        break;
    case kSet: {
        if (!(object->access & kWrite))
            return fail(kNotSupported, "not writable");
        auto value = item_at(m, at);
        // The value must be the last thing in the message: even one byte left over refuses the Set
        // before anything is written.
        if (!value || at != m.size())
            return fail(kSyntaxError, "no value item ending the request");
        if (uint8_t outcome = write(oid, *object, value->type, value->data); outcome != kSuccess)
            return fail(outcome, "value refused");
        break;
    }
    case kEnableTrap:
        if (!(object->access & kNotify))
            return fail(kNotSupported, "no traps");
        object->trap_enabled = true;
        break;
    case kDisableTrap:
        object->trap_enabled = false;
        break;
    }
    if (from_host)
        note(object_name(oid) + ": ok", command);
    // The reply carries the value as it stands after the request, which can differ from the one
    // sent, as when a write to the cartridges-changed object is set back.
    return success(command, oid, *object);
}

// All refusals come before the object is touched, so a failed write leaves the old value and
// starts nothing.
uint8_t PmlAgent::write(const Oid& oid, Object& object, uint8_t type, std::span<const uint8_t> value) {
    if (type != object.type)
        return kBadValue;
    std::optional<int64_t> number;
    if (is_integer_type(type)) {
        number = decode_integer(type, value);
        if (!number)
            return kBadValue;
    }
    if (oid == oid::kClean) {
        if (*number != 100 && *number != 200)
            return kBadValue;
        // Cleaning counts as busy too, so a second clean is refused until the first has run out.
        if (busy_bits(m_sink ? m_sink->status() : PrintStreamStatus{}) != 0)
            return kBusy;
        // The value scales the time: with clean_ms at 3000, 100 cleans for 3 seconds and 200 for
        // 6.
        m_clean_until_ns = m_clock.now_ns() + uint64_t(m_config.clean_ms) * 1'000'000 * uint64_t(*number / 100);
        if (m_sink)
            m_sink->clean(*number == 200);
    }
    // The value is stored directly, not through changed, so the write itself raises no trap for
    // this object.
    object.value = is_integer_type(type) ? encode_integer(type, *number)
                                          : std::vector<uint8_t>(value.begin(), value.end());
    // The user's answer to a change of cartridges: taken, the printer
    // reports no change again (bits 0 and 1 set: neither cartridge
    // changed), with a trap to those who watch it.
    if (oid == oid::kCartridgesChanged)
        set_integer(oid, kNoCartridgeChange);
    if (oid == oid::kEject && m_sink)
        m_sink->eject();
    // Only the value 1 acts; other values are just stored. The sink resumes before the resolve
    // callback runs.
    if ((oid == oid::kContinue || oid == oid::kRestart) && *number == 1) {
        if (m_sink)
            m_sink->resume();
        if (m_resolve)
            m_resolve(oid == oid::kContinue ? Resolve::Continue : Resolve::Restart);
    }
    // Brings the busy bits up to date before the reply is built, so a clean just started already
    // shows.
    settle();
    return kSuccess;
}

void PmlAgent::changed(const Oid& oid) {
    const Object* object = m_store.find(oid);
    if (!object || !object->trap_enabled)
        return;
    // Counts traps raised, not copies queued: a burst is one occurrence to the faults.
    const uint32_t n = ++m_trap_count;
    std::vector<uint8_t> trap{kTrap};
    put_item(trap, kOid, oid);
    put_item(trap, object->type, object->value);
    if (fault_for(PmlFaultKind::TruncatedTrap, -1, n)) {
        // The value item claims a byte more than the message holds.
        const size_t header_at = trap.size() - 2 - object->value.size();
        const uint16_t header = uint16_t((trap[header_at] << 8 | trap[header_at + 1]) + 1);
        trap[header_at] = uint8_t(header >> 8);
        trap[header_at + 1] = uint8_t(header);
        note(object_name(oid) + ": trap with a truncated value (fault)", kTrap);
    }
    uint32_t copies = 1;
    if (const PmlFault* f = fault_for(PmlFaultKind::TrapBurst, -1, n)) {
        // A count of 0 still sends one trap, and 5000 is cut to 1000.
        copies = std::max<uint32_t>(1, std::min<uint32_t>(f->count, 1000));
        note(object_name(oid) + ": trap burst of " + std::to_string(copies) + " (fault)", kTrap);
    }
    for (uint32_t i = 0; i < copies; ++i) {
        // Traps the host takes no credit for wait here, a bounded number of them.
        if (m_outbox.size() >= kMaxOutbox) {
            note(object_name(oid) + ": trap dropped, too many waiting", kTrap);
            break;
        }
        m_outbox.push_back(Outgoing{m_clock.now_ns(), trap});
        ++m_traps_sent;
        // Each copy is counted, so a burst of 10 needs 10 acknowledgements.
        ++m_unacknowledged;
    }
    Event e{m_clock.now_ns(), EventKind::PmlTrap, -1, int(m_unacknowledged), false, object_name(oid)};
    e.port = m_port_index;
    m_log.add(std::move(e));
}

void PmlAgent::set_integer(const Oid& oid, int64_t value) {
    if (m_store.set_integer(oid, value))
        changed(oid);
}

void PmlAgent::set_bit(const Oid& oid, unsigned bit, bool on) {
    if (m_store.set_bit(oid, bit, on))
        changed(oid);
}

void PmlAgent::set_value(const Oid& oid, std::vector<uint8_t> wire) {
    if (m_store.set_value(oid, std::move(wire)))
        changed(oid);
}

bool PmlAgent::message_ready() const { return !m_outbox.empty() && m_outbox.front().due_ns <= m_clock.now_ns(); }

// Call this only after message_ready has returned true: it takes the front without checking that
// there is one or that it is due.
std::vector<uint8_t> PmlAgent::take_message() {
    auto bytes = std::move(m_outbox.front().bytes);
    m_outbox.pop_front();
    return bytes;
}

// Bit 0 is printing or forced busy, bit 1 is cleaning; both at once give 3.
int PmlAgent::busy_bits(const PrintStreamStatus& s) const {
    return (s.busy || m_forced_busy ? 1 : 0) | (cleaning() ? 2 : 0);
}

void PmlAgent::settle() {
    if (m_in_settle)
        return;
    PrintStreamStatus s = m_sink ? m_sink->status() : PrintStreamStatus{};
    // Called at every register access: only a change reaches the objects.
    const int busy = busy_bits(s);
    const bool drying = s.drying || m_forced_drying;
    const bool page_in = s.busy || s.drying;
    if (busy == m_last_busy && drying == m_last_drying && s.paper_out == m_sink_paper_out && page_in == m_page_in)
        return;
    m_in_settle = true;
    // Must be worked out before the remembered state is overwritten below, or the drying seconds
    // would never be updated.
    const bool drying_changed = drying != m_last_drying;
    m_last_busy = busy;
    m_last_drying = drying;
    set_integer(oid::kBusyBits, busy);
    // A page the engine dries shows its drying seconds while it dries
    // (forced drying keeps the seconds it was given).
    if (drying_changed && !m_forced_drying)
        set_integer(oid::kDryingTime, drying ? int64_t(s.drying_seconds) : 0);
    set_bit(oid::kDryingBits, 0, drying);
    // A page in the printer can be ejected: hint-on moves above hint-off
    // when one comes in, and hint-off catches up when it goes out.
    if (page_in != m_page_in) {
        m_page_in = page_in;
        // With both hints at 4, a page coming in sets hint-on to 5, and its going out sets
        // hint-off to 5.
        const int64_t on = m_store.integer(oid::kHintOn).value_or(0);
        const int64_t off = m_store.integer(oid::kHintOff).value_or(0);
        if (page_in)
            set_integer(oid::kHintOn, std::max(on, off) + 1);
        else
            set_integer(oid::kHintOff, on);
    }
    // Paper the engine ran out of (or was given again) shows as no paper in the IN tray.
    if (s.paper_out != m_sink_paper_out) {
        m_sink_paper_out = s.paper_out;
        set_bit(oid::kConditionBits, 14, s.paper_out);
    }
    m_in_settle = false;
}

// Object values survive, but the next channel starts with traps disabled, no acknowledgements owed
// and no old replies or traps waiting.
void PmlAgent::channel_closed() {
    for (const auto& [oid, object] : m_store.objects())
        m_store.find(oid)->trap_enabled = false;
    m_outbox.clear();
    m_unacknowledged = 0;
}

} // namespace qvr::sim
