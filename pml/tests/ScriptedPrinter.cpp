/*
 * Plays the printer's end of a PML channel in memory. write() records a request and gets its
 * answers from the responder; they wait in the outbox until poll_channels() moves them to the
 * inbox and posts a notice to the window given at open, and read() then takes them one by one.
 * Held answers wait in a list of their own until release_held(). One mutex guards the queues, the
 * object table and the counters, and the functions ending in _locked expect the caller to hold it.
 */
#include "pml/tests/ScriptedPrinter.h"

#include "pml/Codec.h"
#include "pml/PmlRecords.h"
#include "platform/user/Message.h"

#include <cstring>

namespace qvr::pml::testing {

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The two header bytes are written first and the wire bytes follow, so a value of 2 bytes makes an
// item of 4.
Bytes value_item(uint8_t type, const Bytes& wire) {
    Bytes out(2);
    PmlWriteItemHeader(type, static_cast<uint16_t>(wire.size()), out.data());
    out.insert(out.end(), wire.begin(), wire.end());
    return out;
}

Bytes oid_item(const Bytes& oid) { return value_item(PmlTypeOid, oid); }

Bytes request(uint8_t command, const Bytes& oid) { return concat({{command}, oid_item(oid)}); }

Bytes set_request(const Bytes& oid, uint8_t type, const Bytes& wire) {
    return concat({{PmlCmdSet}, oid_item(oid), value_item(type, wire)});
}

// Bit 7 turns the command into its reply: 0x04 is answered with 0x84.
Bytes reply(uint8_t command, uint8_t outcome, const Bytes& items) {
    return concat({{static_cast<uint8_t>(command | kPmlReplyBit), outcome}, items});
}

ScriptedPrinter::ScriptedPrinter() {
    // The lambda keeps this, which stays valid because the mutex member makes the printer neither
    // copyable nor movable.
    m_responder = [this](const Bytes& r) { return answer_from_table(r); };
}

void ScriptedPrinter::set_object(const Bytes& oid, uint8_t type, const Bytes& wire) {
    std::lock_guard lock(m_mutex);
    m_objects[oid] = {type, wire};
}

Bytes ScriptedPrinter::object_value(const Bytes& oid) {
    std::lock_guard lock(m_mutex);
    return m_objects[oid].second;
}

void ScriptedPrinter::set_responder(Responder responder) {
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

// Takes the mutex itself, so the caller must not hold it. The request must be whole: one command
// byte, a two-byte item header, then the OID from offset 3.
std::vector<Bytes> ScriptedPrinter::answer_from_table(const Bytes& r) {
    const uint8_t command = r[0];
    const Bytes oid(r.begin() + 3, r.begin() + 3 + PmlItemLength(r.data() + 1));
    std::lock_guard lock(m_mutex);
    auto found = m_objects.find(oid);
    if (found == m_objects.end())
        return {reply(command, kPmlOutcomeUnavailable, oid_item(oid))};
    if (command == PmlCmdSet) {
        // With a 4-byte OID the value item starts at 7 and its bytes at 9. The Set replaces type
        // and value together, and the reply below echoes what was just stored.
        const size_t value = 3 + oid.size();
        found->second = {PmlItemType(r.data() + value), Bytes(r.begin() + value + 2, r.end())};
    }
    return {reply(command, 0x00, concat({oid_item(oid), value_item(found->second.first, found->second.second)}))};
}

void ScriptedPrinter::hold_answers(bool hold) {
    std::lock_guard lock(m_mutex);
    m_hold = hold;
}

// Goes straight to the inbox without waiting for a poll. Holding stays switched on, so answers to
// later requests are held again.
void ScriptedPrinter::release_held() {
    std::lock_guard lock(m_mutex);
    for (const Bytes& m : m_held)
        deliver_locked(m, -1);
    m_held.clear();
}

void ScriptedPrinter::send(const Bytes& message, int32_t count) {
    std::lock_guard lock(m_mutex);
    deliver_locked(message, count);
}

size_t ScriptedPrinter::unread() {
    std::lock_guard lock(m_mutex);
    return m_inbox.size();
}

void ScriptedPrinter::deliver_locked(const Bytes& message, int32_t count) {
    // With no channel open there is nobody to hear the printer.
    if (!m_open)
        return;
    // The message is queued before its notice is posted, so whoever handles the notice finds it in
    // the inbox.
    m_inbox.push_back(message);
    // The length fills the upper 16 bits and the event the lower: 7 bytes give 0x00070000 or'ed
    // with the event. A count from the test can differ from the real size.
    const auto length = static_cast<uint32_t>(count < 0 ? message.size() : count);
    PostMessage(m_window, m_message, m_user_value, static_cast<LPARAM>((length << 16) | MlcEventMessage));
}

void ScriptedPrinter::drop_link() {
    std::lock_guard lock(m_mutex);
    PostMessage(m_window, m_message, m_user_value, MlcEventClosed);
    end_channel_locked();
}

// Only unread messages are lost here. Outbox and held answers stay, and deliver_locked() drops
// them if no channel is open when their turn comes.
void ScriptedPrinter::end_channel_locked() {
    m_open = false;
    m_inbox.clear();
}

std::vector<ScriptedPrinter::OpenCall> ScriptedPrinter::opens() {
    std::lock_guard lock(m_mutex);
    return m_opens;
}

int ScriptedPrinter::closes() {
    std::lock_guard lock(m_mutex);
    return m_closes;
}

std::vector<Bytes> ScriptedPrinter::requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

int ScriptedPrinter::acks() {
    std::lock_guard lock(m_mutex);
    return m_acks;
}

bool ScriptedPrinter::overlapped() {
    std::lock_guard lock(m_mutex);
    return m_overlapped;
}

int32_t ScriptedPrinter::open_channel(uint8_t port, uint8_t printer_socket, uint8_t type, uint16_t* size,
                                      uint16_t* handle, HWND window, uint16_t notice_message, uint32_t user_value,
                                      uint8_t* status_level) {
    std::lock_guard lock(m_mutex);
    // Recorded before the result is checked, so refused opens are listed too, with size and status
    // level as the caller passed them.
    m_opens.push_back({port, printer_socket, type, *size, window, notice_message, user_value, *status_level});
    if (open_result != 1)
        return open_result;
    m_window = window;
    m_open = true;
    m_message = notice_message;
    m_user_value = user_value;
    *handle = static_cast<uint16_t>((port << 8) | 0x80);
    *status_level = 0;
    return 1;
}

int32_t ScriptedPrinter::read(uint16_t, uint8_t* buffer, int32_t length) {
    std::lock_guard lock(m_mutex);
    if (buffer == nullptr) // the length of the next message, which stays
        return m_inbox.empty() ? 0 : static_cast<int32_t>(m_inbox.front().size());
    if (m_inbox.empty())
        return -15;
    // A buffer that is too small leaves the message in the inbox, so the caller can read again
    // with more room.
    const Bytes& next = m_inbox.front();
    if (length < static_cast<int32_t>(next.size()))
        return -14;
    if (!next.empty())
        std::memcpy(buffer, next.data(), next.size());
    const auto n = static_cast<int32_t>(next.size());
    // Only a reply ends the outstanding request; a message without bit 7, such as a trap, leaves
    // it in flight.
    if (!next.empty() && (next[0] & kPmlReplyBit) != 0)
        m_in_flight = false;
    m_inbox.erase(m_inbox.begin());
    return n;
}

int32_t ScriptedPrinter::write(uint16_t, const uint8_t* data, int32_t length) {
    Bytes message(data, data + length);
    Responder responder;
    {
        // The lock ends with this block, before the responder runs: answer_from_table() locks the
        // same non-recursive mutex and would deadlock.
        std::lock_guard lock(m_mutex);
        if (message == Bytes{kPmlTrapAck[0], kPmlTrapAck[1]}) {
            ++m_acks;
            return length;
        }
        m_requests.push_back(message);
        // A forced result leaves the request recorded but neither in flight nor answered.
        if (write_result)
            return *write_result;
        if (m_in_flight)
            m_overlapped = true;
        m_in_flight = true;
        responder = m_responder;
    }
    std::vector<Bytes> answers = responder(message);
    std::lock_guard lock(m_mutex);
    for (Bytes& a : answers)
        (m_hold ? m_held : m_outbox).push_back(std::move(a));
    return length;
}

int32_t ScriptedPrinter::close_channel(uint16_t) {
    std::lock_guard lock(m_mutex);
    ++m_closes;
    // A refused close is counted, but the channel stays open and its messages stay readable.
    if (close_result == 1)
        end_channel_locked();
    return close_result;
}

int32_t ScriptedPrinter::poll_channels() {
    std::lock_guard lock(m_mutex);
    for (const Bytes& m : m_outbox)
        deliver_locked(m, -1);
    const bool any = !m_outbox.empty();
    m_outbox.clear();
    return any ? 1 : 0;
}

} // namespace qvr::pml::testing
