// The protocol engine: link start, packets in both directions, the
// transaction commands and their replies, the printer's commands, data into
// rings and message buffers, credit, error packets and the link reset.
// Everything here runs under the port's mutex held by the calling export.
//
// Numbers on the wire are big-endian. Every length read from the wire is
// bounded before it is used: a header shorter than itself is a protocol error,
// a transaction payload is at most 64 bytes, a data payload at most the
// socket's payload size, and a configured packet size must leave room for a
// payload.

#include "mlc/DeviceId.h"
#include "mlc/Manager.h"

#include "platform/kernel/Clock.h"
#include "platform/kernel/Process.h"
#include "qvrport.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qvr::mlc {

namespace {

// A command is the first byte of a transaction packet's payload. Its reply is the same code with
// bit 7 set, so kOpen is answered by 0x81; the answer to a debit is the exception.
constexpr uint8_t kInit = 0x00;
constexpr uint8_t kOpen = 0x01;
constexpr uint8_t kClose = 0x02;
constexpr uint8_t kCredit = 0x03;
constexpr uint8_t kCreditRequest = 0x04;
constexpr uint8_t kDebit = 0x05;
constexpr uint8_t kConfigSocket = 0x07;
constexpr uint8_t kExit = 0x08;
constexpr uint8_t kErrorCommand = 0x7F;

constexpr uint32_t kHeaderBytes = 6;
constexpr uint32_t kMaxTransactionPayload = 64;
constexpr int32_t kWriteTimeout = 0x200;
constexpr size_t kMaxBatchBytes = 64 * 1024;

// Error codes of the error packet.
constexpr uint8_t kErrLength = 0;
constexpr uint8_t kErrNoRoom = 1;
constexpr uint8_t kErrUnexpected = 2;
constexpr uint8_t kErrCreditOverflow = 3;
constexpr uint8_t kErrLinkDown = 4;
constexpr uint8_t kErrTooLong = 5;
constexpr uint8_t kErrTimeout = 6;
constexpr uint8_t kErrNoChannel = 7;
constexpr uint8_t kErrNoCreditChannel = 0xFF;

// A drain reads at most this much while the printer keeps sending, and for
// at most this many inter-packet time-outs.
constexpr uint32_t kMaxDrainBytes = 64 * 1024;
constexpr uint32_t kMaxDrainTimeouts = 2;

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t now() { return kernel::get_tick_count(); }
// The signed difference stays right when the tick count wraps: now 5 and deadline 0xFFFFFFFB give
// 10, which is past. It works for spans below 2^31 ms.
bool passed(uint32_t deadline) { return static_cast<int32_t>(now() - deadline) > 0; }

// The packet length each reply must have (0: not checked).
uint32_t reply_length(uint8_t reply) {
    // The lengths include the 6 header bytes: 9 for 0x80 means a body of reply, result and
    // revision. handle_reply reads fixed offsets in the body and depends on this check; 0x87 needs
    // 13 because body[6] is read.
    switch (reply) {
    case 0x80: return 9;
    case 0x81: return 10;
    case 0x82: return 8;
    case 0x83: return 8;
    case 0x84: return 10;
    case 0x87: return 13;
    default: return 0;
    }
}

enum class Part { Complete, Incomplete, ReadError };

} // namespace

// Reads the rest of a packet part: after a read that brings nothing the
// inter-packet time-out starts, and once it has passed one more read is made.
static Part read_part(Manager& m, int index, uint8_t* buffer, uint32_t have, uint32_t want) {
    const int32_t h = static_cast<int32_t>(m.port(index).link_handle);
    // One deadline covers the whole part. It starts at the first empty read and is not moved when
    // more bytes come in. After it has passed, one further empty read ends the part as Incomplete.
    bool timing = false;
    bool last = false;
    uint32_t deadline = 0;
    while (have < want) {
        int32_t count = 0;
        if (!m.link().read(h, buffer + have, static_cast<int32_t>(want - have), &count))
            return Part::ReadError;
        // The count comes from the link, so it is clamped to what was asked for; have can then not
        // run past want, nor the buffer past its end.
        have += static_cast<uint32_t>(std::clamp<int32_t>(count, 0, static_cast<int32_t>(want - have)));
        if (have >= want)
            break;
        if (count == 0) {
            if (last)
                return Part::Incomplete;
            if (!timing) {
                timing = true;
                deadline = now() + m.settings().inter_packet_ms;
            } else if (passed(deadline)) {
                last = true;
            }
        }
    }
    return Part::Complete;
}

// Throws away what the printer is still sending. A read that does not fill the 16 bytes means the
// line is empty. False is returned for a read error; no link, the deadline and the byte limit all
// count as drained.
bool Manager::drain(int index) {
    const int32_t h = static_cast<int32_t>(port(index).link_handle);
    if (!h)
        return true;
    const uint32_t deadline = now() + m_settings.inter_packet_ms * kMaxDrainTimeouts;
    uint8_t sink[16];
    for (uint32_t total = 0; total < kMaxDrainBytes; total += sizeof sink) {
        int32_t count = 0;
        if (!m_ops.read(h, sink, sizeof sink, &count))
            return false;
        if (count != static_cast<int32_t>(sizeof sink) || passed(deadline))
            return true;
    }
    return true;
}

// The length a packet's header gives, bounded by the bytes there are.
static uint32_t packet_size(const uint8_t* packet, uint32_t left) {
    // A header that claims fewer than 6 bytes counts as 6, and a claim beyond the data is cut: 300
    // with 200 left gives 200. The result is above zero while bytes are left, which lets the
    // search in write_all move forward.
    const uint32_t size = left >= kHeaderBytes ? std::max<uint32_t>(get16(packet + 2), kHeaderBytes) : left;
    return std::min(size, left);
}

// Writes whole packets. Each packet has its own deadline, max(its length,
// 50) ms from when the bytes before it went out: a time-out (last error
// 0x200) is retried until then, then once more; the next failure, or any
// other, fails the write (and the caller resets the link).
static bool write_all(Manager& m, int index, const uint8_t* data, uint32_t length) {
    const int32_t h = static_cast<int32_t>(m.port(index).link_handle);
    uint32_t done = 0;
    uint32_t packet_end = 0;
    uint32_t deadline = 0;
    bool extra = false;
    while (done < length) {
        // Moves on to the packet that now holds the next unsent byte and restarts the deadline for
        // it. With packets of 100 and 200 bytes, a first write of 150 puts packet_end at 300 and
        // gives the second packet 200 ms.
        while (packet_end <= done) {
            const uint32_t size = packet_size(data + packet_end, length - packet_end);
            packet_end += size;
            deadline = now() + std::max<uint32_t>(size, 50);
            extra = false;
        }
        int32_t count = 0;
        const bool ok = m.link().write(h, data + done, static_cast<int32_t>(length - done), &count);
        // Bytes that went out count even when the call reports an error, so a retry continues
        // after them and does not send them twice.
        done += static_cast<uint32_t>(std::clamp<int32_t>(count, 0, static_cast<int32_t>(length - done)));
        if (done >= length)
            break;
        // The current packet is complete, so an error of this call is not judged; the next packet
        // starts with its own deadline.
        if (packet_end <= done)
            continue;
        if (!ok && m.link().last_error(h) != kWriteTimeout)
            return false;
        // The first failure after the deadline sets extra and allows one more write. The second
        // ends the loop with false.
        if (passed(deadline)) {
            if (extra)
                return false;
            extra = true;
        }
    }
    return true;
}

// Appends one packet, header and payload, to a buffer of packets to write.
static void append_packet(std::vector<uint8_t>& out, uint8_t host_socket, uint8_t printer_socket, uint8_t credit,
                          const uint8_t* payload, uint32_t length) {
    const size_t at = out.size();
    // The header pointer is taken after the resize, which may move the storage. The length field
    // counts the header too, so a payload of 10 bytes is written as 16, and length + 6 must fit in
    // 16 bits.
    out.resize(at + kHeaderBytes + length);
    uint8_t* header = out.data() + at;
    header[0] = host_socket;
    header[1] = printer_socket;
    put16(header + 2, static_cast<uint16_t>(length + kHeaderBytes));
    header[4] = credit;
    header[5] = 0;
    if (length)
        std::memcpy(header + kHeaderBytes, payload, length);
}

// Puts whole packets on the wire. The bytes are those of the packets one
// after another; they go in one write where the packets were written one
// call each (a header and a payload), since every call is a round trip
// through the kernel host. Each packet keeps its own deadline.
bool Manager::send_packets(int index, const uint8_t* packets, uint32_t length) {
    MlcPort& p = port(index);
    if (!p.link_handle)
        return false;
    // A failed write resets the link, and that frees the port's channels. After false, callers
    // must not touch a channel pointer they took before the call.
    if (!write_all(*this, index, packets, length)) {
        reset_link(index);
        return false;
    }
    p.idle_polls = 0;
    return true;
}

bool Manager::send_packet(int index, uint8_t host_socket, uint8_t printer_socket, uint8_t credit,
                          const uint8_t* payload, uint32_t length) {
    thread_local std::vector<uint8_t> packet;
    packet.clear();
    append_packet(packet, host_socket, printer_socket, credit, payload, length);
    return send_packets(index, packet.data(), static_cast<uint32_t>(packet.size()));
}

int32_t Manager::send_stream(int index, int slot, const uint8_t* data, int32_t length) {
    auto* c = channel<MlcStreamChannel>(index, slot);
    const uint16_t payload = at<MlcSocketInfo>(port(index).socket_table)[c->socket_index].to_printer_payload;
    thread_local std::vector<uint8_t> packets;
    int32_t sent = 0;
    while (sent < length && c->send_credit > 0) {
        // As many packets as credit allows, up to a batch of 64 KB.
        packets.clear();
        int32_t batch = 0;
        uint16_t used = 0;
        // Each packet costs one credit. For 1000 bytes with a payload of 400 and credit 2, two
        // packets of 400 go out and 800 is returned; with credit 3 a last packet of 200 follows.
        while (sent + batch < length && used < c->send_credit && packets.size() + payload <= kMaxBatchBytes) {
            const uint32_t piece = std::min<uint32_t>(payload, static_cast<uint32_t>(length - sent - batch));
            append_packet(packets, c->host_socket, c->printer_socket, 0, data + sent + batch, piece);
            batch += static_cast<int32_t>(piece);
            used += 1;
        }
        if (used == 0)
            break;
        if (!send_packets(index, packets.data(), static_cast<uint32_t>(packets.size())))
            return MlcErrorSend;
        // Credit is taken off once the batch is out. On failure the function has already returned,
        // because the reset has freed c.
        c->send_credit = static_cast<uint16_t>(c->send_credit - used);
        sent += batch;
    }
    return sent;
}

bool Manager::send_command(int index, const uint8_t* command, uint32_t length, bool is_request) {
    // A request is recorded before its bytes go out, and the old arrival is cleared, so that
    // await_reply cannot take an earlier reply for this one. Answers to the printer pass false and
    // leave a request that is still waiting as it was.
    if (is_request) {
        port(index).pending = command[0];
        awaited[index].arrived = false;
        awaited[index].result = 0;
    }
    return send_packet(index, 0, 0, 0, command, length);
}

void Manager::error_packet(int index, uint8_t code, bool drain_first) {
    MlcPort& p = port(index);
    // With an error already pending no second error packet is sent, and without a link there is
    // nowhere to send it.
    if (p.pending == kErrorPending || !p.link_handle)
        return;
    if (drain_first)
        drain(index);
    const uint8_t error[] = {kErrorCommand, code};
    send_command(index, error, sizeof error, true);
}

void Manager::reset_link(int index) {
    MlcPort& p = port(index);
    // A call made while a reset is running returns at once, so the channels are not told and freed
    // a second time.
    if (p.guard & kGuardResetting)
        return;
    p.guard |= kGuardResetting;
    if (p.link_handle)
        drain(index);
    for (int slot = 0; slot < p.table_entries; ++slot) {
        if (!channel<MlcStreamChannel>(index, slot))
            continue;
        // The owner is told while the channel still exists, since notify_closed is given its slot;
        // after free_channel the table entry is zero.
        notify_closed(index, slot, true);
        free_channel(index, slot);
    }
    MLCRedirect(static_cast<uint8_t>(index), 1);
    clear_port_tables(index, DeviceIdCache::Keep); // closed and down, nothing pending, no tables
    // An await_reply further up the call chain looks at this record after read_packet returns.
    // With arrived cleared it reports Failed, not the outcome of a command from the old link.
    awaited[index] = Awaited{};
    m_close_host_pending = true;
}

// A protocol fault: the error packet (after a drain when the rest of the
// packet was not read) and the reset, unless the link is on its way out
// (Exit pending): then the port is closed as it is.
static ReadOutcome fault(Manager& m, int index, uint8_t code, bool drain) {
    // Read first, because sending the error packet replaces the pending command.
    const bool exit_pending = m.port(index).pending == kExit;
    m.error_packet(index, code, drain);
    if (!exit_pending)
        m.reset_link(index);
    return ReadOutcome::Error;
}

static bool answer(Manager& m, int index, std::initializer_list<uint8_t> bytes) {
    const std::vector<uint8_t> v(bytes);
    return m.send_command(index, v.data(), static_cast<uint32_t>(v.size()), false);
}

// Adds credit to a stream's send credit; false when it would pass 0xFFFF.
static bool add_stream_credit(Manager& m, int index, int slot, uint16_t credit) {
    auto* c = m.channel<MlcStreamChannel>(index, slot);
    // The sum is made in 32 bits: 65000 + 1000 is 66000, which is refused with the credit
    // unchanged. The callers then report kErrCreditOverflow.
    if (static_cast<uint32_t>(c->send_credit) + credit > 0xFFFF)
        return false;
    // Writers are told only when credit goes from none to some. Clearing credit_requested lets the
    // next shortage send a new request.
    const bool had_none = c->send_credit == 0;
    c->send_credit = static_cast<uint16_t>(c->send_credit + credit);
    if (had_none && credit > 0) {
        c->credit_requested = 0;
        m.notify_credit(index, slot);
    }
    return true;
}

// The slot whose host socket this is, or -1.
static int slot_for_socket(Manager& m, int index, uint8_t host_socket) {
    if (host_socket < 0x80)
        return -1;
    // Undoes the numbering of the open call: 0x83 is slot 3. The stored host socket is compared as
    // well, so the number must belong to a live channel.
    const int slot = host_socket - 0x80;
    auto* c = m.channel<MlcStreamChannel>(index, slot);
    return c && c->host_socket == host_socket ? slot : -1;
}

static ReadOutcome handle_reply(Manager& m, int index, const uint8_t* body, uint32_t payload) {
    MlcPort& p = m.port(index);
    const uint8_t reply = body[0];
    const uint8_t command = reply & 0x7F;
    // There is one pending command per port, so a reply to something else means that both sides
    // are out of step, and the link is reset.
    if (p.pending != command)
        return fault(m, index, kErrUnexpected, false);
    // A refusal is an answer too, so the port is free for the next request from here on, whatever
    // the result byte says.
    p.pending = kNothingPending;
    const uint32_t want = reply_length(reply);
    if (want && payload + kHeaderBytes != want)
        return fault(m, index, kErrLength, false);
    if (command != kInit && command != kExit && !p.link_up)
        return fault(m, index, kErrLinkDown, false);
    Manager::Awaited& aw = m.awaited[index];
    // The Exit reply has no checked length, so its result byte is not read and it counts as
    // success.
    const uint8_t result = reply == 0x88 ? 0 : body[1];
    // A refusal leaves the link up. The caller learns of it through the awaited record and decides
    // what to undo.
    if (result != 0) {
        aw.arrived = true;
        aw.result = result;
        return ReadOutcome::Refused;
    }
    switch (command) {
    case kInit:
        p.peer_revision = body[2];
        p.link_up = 1;
        break;
    case kOpen: {
        // The reply names no socket. The channel is the one whose slot await_reply stored before
        // it began to read.
        auto* c = m.channel<MlcStreamChannel>(index, aw.slot);
        if (!c)
            return fault(m, index, kErrUnexpected, false);
        const uint16_t credit = get16(body + 2);
        if (c->type == MlcStream) {
            if (!add_stream_credit(m, index, aw.slot, credit))
                return fault(m, index, kErrCreditOverflow, false);
        } else {
            reinterpret_cast<MlcMessageChannel*>(c)->send_credit = static_cast<uint8_t>(credit);
        }
        c->open_answered = 1;
        break;
    }
    case kClose: {
        auto* c = m.channel<MlcStreamChannel>(index, aw.slot);
        if (!c)
            return fault(m, index, kErrUnexpected, false);
        // MLCCloseChannel takes the cleared flag as proof that the printer accepted the close.
        c->open_answered = 0;
        break;
    }
    case kCreditRequest: {
        auto* c = m.channel<MlcStreamChannel>(index, aw.slot);
        if (!c)
            return fault(m, index, kErrNoCreditChannel, false);
        const uint16_t credit = get16(body + 2);
        if (c->type == MlcStream) {
            if (!add_stream_credit(m, index, aw.slot, credit))
                return fault(m, index, kErrCreditOverflow, false);
        } else {
            auto* mc = reinterpret_cast<MlcMessageChannel*>(c);
            if (static_cast<uint32_t>(mc->send_credit) + credit > 0xFFFF)
                return fault(m, index, kErrCreditOverflow, false);
            mc->send_credit = static_cast<uint16_t>(mc->send_credit + credit);
        }
        break;
    }
    case kConfigSocket: {
        const uint16_t to_printer = get16(body + 2);
        const uint16_t to_host = get16(body + 4);
        // A packet size that leaves no payload cannot carry data (and would
        // make rings of no packets): the socket is refused, the link stays.
        if (to_printer <= kHeaderBytes || to_host <= kHeaderBytes || p.socket_entries == 0) {
            aw.arrived = true;
            aw.result = 0xFE;
            return ReadOutcome::Refused;
        }
        // find_or_configure_socket appends its entry before it sends the command, so the last
        // entry is the one being answered. Packet sizes on the wire include the header: 518 is
        // stored as a payload of 512.
        auto* entry = at<MlcSocketInfo>(p.socket_table) + (p.socket_entries - 1);
        entry->to_printer_payload = static_cast<uint16_t>(to_printer - kHeaderBytes);
        entry->to_host_payload = static_cast<uint16_t>(to_host - kHeaderBytes);
        entry->status_level = body[6];
        break;
    }
    default:
        break;
    }
    // Set after the reply's effects are in place. The fault paths above return before it, so
    // await_reply sees those as Failed.
    aw.arrived = true;
    aw.result = 0;
    return ReadOutcome::Handled;
}

static ReadOutcome handle_printer_command(Manager& m, int index, const uint8_t* body, uint32_t payload) {
    MlcPort& p = m.port(index);
    const uint8_t command = body[0];
    switch (command) {
    case kCredit:
    case kDebit: {
        // The body is the command, host socket, printer socket and a 16-bit amount. The length is
        // checked before those bytes are used.
        if (payload != 5)
            return fault(m, index, kErrLength, false);
        if (!p.link_up)
            return fault(m, index, kErrLinkDown, false);
        const int slot = slot_for_socket(m, index, body[1]);
        const uint16_t amount = get16(body + 3);
        if (command == kCredit) {
            // Credit for an unknown channel is a protocol fault and resets the link, whereas a
            // debit for one is answered with code 1. A wrong printer socket gets code 3 in both
            // cases, and the link stays.
            if (slot < 0)
                return fault(m, index, kErrNoChannel, false);
            auto* c = m.channel<MlcStreamChannel>(index, slot);
            if (c->printer_socket != body[2])
                return answer(m, index, {0x83, 3}) ? ReadOutcome::Handled : ReadOutcome::Error;
            if (c->type == MlcStream) {
                if (!add_stream_credit(m, index, slot, amount))
                    return fault(m, index, kErrCreditOverflow, false);
                return answer(m, index, {0x83, 0}) ? ReadOutcome::Handled : ReadOutcome::Error;
            }
            auto* mc = reinterpret_cast<MlcMessageChannel*>(c);
            mc->send_credit = static_cast<uint16_t>(mc->send_credit + static_cast<uint8_t>(amount));
            // The printer gets its answer before the queued message that the new credit allows. If
            // the answer cannot be sent, the link has been reset and there is no channel left to
            // send for.
            if (!answer(m, index, {0x83, 0}))
                return ReadOutcome::Error;
            m.send_queued_message(index, slot);
            return ReadOutcome::Handled;
        }
        // The debit's answer is 0x86, not the command with bit 7 (0x85) as
        // every other answer is: printers expect it so, and it stays.
        if (slot < 0)
            return answer(m, index, {0x86, 1, 0, 0}) ? ReadOutcome::Handled : ReadOutcome::Error;
        auto* c = m.channel<MlcStreamChannel>(index, slot);
        if (c->printer_socket != body[2])
            return answer(m, index, {0x86, 3, 0, 0}) ? ReadOutcome::Handled : ReadOutcome::Error;
        uint16_t taken;
        if (c->type == MlcStream) {
            // The printer cannot take back more than is left: with credit 3, a debit of 5 takes 3,
            // and the answer reports 3.
            taken = std::min(c->send_credit, amount);
            c->send_credit = static_cast<uint16_t>(c->send_credit - taken);
        } else {
            auto* mc = reinterpret_cast<MlcMessageChannel*>(c);
            taken = std::min<uint16_t>(mc->send_credit, static_cast<uint8_t>(amount));
            mc->send_credit = static_cast<uint16_t>(mc->send_credit - taken);
        }
        return answer(m, index, {0x86, 0, static_cast<uint8_t>(taken >> 8), static_cast<uint8_t>(taken)})
                   ? ReadOutcome::Handled
                   : ReadOutcome::Error;
    }
    // The printer's own request is answered with a credit of 0. Credit for stream data goes out
    // through credit_check.
    case kCreditRequest:
        return answer(m, index, {0x84, 0, 0, 0}) ? ReadOutcome::Handled : ReadOutcome::Error;
    case kErrorCommand: {
        // Exit is looked for before the pending mark is replaced. A link that is being closed is
        // left for release_slot to finish, and otherwise the reset follows here.
        const bool exit_pending = p.pending == kExit;
        p.pending = kErrorPending;
        if (!exit_pending)
            m.reset_link(index);
        return ReadOutcome::Error;
    }
    default:
        // An unknown command gets its own code with bit 7 and the result 0xFF: 0x06 is answered
        // with 0x86, 0xFF. The link stays up.
        return answer(m, index, {static_cast<uint8_t>(command | 0x80), 0xFF}) ? ReadOutcome::Handled
                                                                              : ReadOutcome::Error;
    }
}

// Reads a data packet's payload into the stream's ring, wrapping at its end.
static ReadOutcome stream_data(Manager& m, int index, int slot, uint32_t payload) {
    auto* c = m.channel<MlcStreamChannel>(index, slot);
    const MlcSocketInfo& info = at<MlcSocketInfo>(m.port(index).socket_table)[c->socket_index];
    // The payload is still unread in this test and the next, so the fault drains it before the
    // error packet goes out.
    if (payload > info.to_host_payload)
        return fault(m, index, kErrTooLong, true);
    // Free room is the ring size less what waits: 4096 with 3000 waiting takes at most 1096 bytes.
    // The check comes before the first byte is stored, so unread data is not overwritten.
    if (!(c->flags & 1) || payload > static_cast<uint32_t>(c->ring_size - c->waiting))
        return fault(m, index, kErrNoRoom, true);
    uint32_t left = payload;
    // The payload goes straight into the ring in one piece, or in more where it passes the end.
    // waiting grows after the last piece, so a packet that breaks off is not seen by a reader.
    while (left > 0) {
        const uint32_t piece = std::min(left, c->ring_end - c->ring_write);
        if (read_part(m, index, at<uint8_t>(c->ring_write), 0, piece) != Part::Complete)
            return fault(m, index, kErrTimeout, true);
        c->ring_write += piece;
        if (c->ring_write == c->ring_end)
            c->ring_write = c->ring_start;
        left -= piece;
    }
    c->waiting = static_cast<uint16_t>(c->waiting + payload);
    // A short packet uses up a whole packet of credit.
    c->consumed = static_cast<uint16_t>(c->consumed + (info.to_host_payload - payload));
    m.notify_data(index, slot);
    return ReadOutcome::Handled;
}

static ReadOutcome message_data(Manager& m, int index, int slot, const uint8_t* header, uint32_t payload) {
    auto* c = m.channel<MlcMessageChannel>(index, slot);
    const MlcSocketInfo& info = at<MlcSocketInfo>(m.port(index).socket_table)[c->socket_index];
    if (payload > info.to_host_payload)
        return fault(m, index, kErrTooLong, true);
    // A message packet from the printer can carry send credit in header byte 4. It is added before
    // the message is stored and stops at 0xFFFF.
    c->send_credit = static_cast<uint16_t>(std::min<uint32_t>(0xFFFF, c->send_credit + header[4]));
    // Length 0 marks a free buffer. The length is set after the whole message has been read, so a
    // broken one does not appear as waiting.
    int buffer = -1;
    if (c->length[0] == 0)
        buffer = 0;
    else if (c->buffers == 2 && c->length[1] == 0)
        buffer = 1;
    if (buffer < 0)
        return fault(m, index, kErrNoRoom, true);
    if (read_part(m, index, at<uint8_t>(c->buffer[buffer]), 0, payload) != Part::Complete)
        return fault(m, index, kErrTimeout, true);
    c->length[buffer] = static_cast<uint16_t>(payload);
    // If a message already waits, next keeps pointing at it and the new one is read after it.
    if (c->next < 0)
        c->next = buffer;
    m.notify_message(index, slot, static_cast<uint16_t>(payload));
    return ReadOutcome::Handled;
}

ReadOutcome Manager::read_packet(int index) {
    MlcPort& p = port(index);
    const int32_t h = static_cast<int32_t>(p.link_handle);
    if (!h)
        return ReadOutcome::Error;
    // While Exit is pending, read errors do not reset the link; release_slot closes the port after
    // the wait.
    const bool exit_pending = p.pending == kExit;
    uint8_t header[kHeaderBytes];
    int32_t count = 0;
    if (!m_ops.read(h, header, kHeaderBytes, &count)) {
        if (!exit_pending)
            reset_link(index);
        return ReadOutcome::Error;
    }
    // Nothing at the start of a packet is normal and counts as an idle poll. Once a first byte has
    // come, the rest must follow within the inter-packet time-out.
    if (count <= 0) {
        p.idle_polls += 1;
        return ReadOutcome::Nothing;
    }
    const Part rest = read_part(*this, index, header, static_cast<uint32_t>(std::min<int32_t>(count, 6)), kHeaderBytes);
    if (rest == Part::ReadError) {
        if (!exit_pending)
            reset_link(index);
        return ReadOutcome::Error;
    }
    if (rest == Part::Incomplete)
        return fault(*this, index, kErrTimeout, true);
    const uint16_t length = get16(header + 2);
    if (length < kHeaderBytes)
        return fault(*this, index, kErrLength, true);
    const uint32_t payload = length - kHeaderBytes;
    // Host socket 0 carries commands and replies. The payload is checked against 64 bytes before
    // it is read into the local buffer.
    if (header[0] == 0) {
        if (payload > kMaxTransactionPayload)
            return fault(*this, index, kErrTooLong, true);
        if (payload == 0)
            return fault(*this, index, kErrLength, false);
        uint8_t body[kMaxTransactionPayload];
        const Part got = read_part(*this, index, body, 0, payload);
        if (got == Part::ReadError) {
            if (!exit_pending)
                reset_link(index);
            return ReadOutcome::Error;
        }
        if (got == Part::Incomplete)
            return fault(*this, index, kErrTimeout, true);
        // Bit 7 of the first byte tells a reply from a command of the printer.
        return (body[0] & 0x80) ? handle_reply(*this, index, body, payload)
                                : handle_printer_command(*this, index, body, payload);
    }
    // A data packet without payload is accepted before the channel lookup, so it causes no fault
    // even when its socket is unknown.
    if (payload == 0)
        return ReadOutcome::Handled;
    const int slot = slot_for_socket(*this, index, header[0]);
    auto* c = slot >= 0 ? channel<MlcStreamChannel>(index, slot) : nullptr;
    // Both socket numbers must match the channel. Data for a channel that was closed meanwhile
    // ends as a fault.
    if (!c || c->printer_socket != header[1])
        return fault(*this, index, kErrNoChannel, true);
    return c->type == MlcStream ? stream_data(*this, index, slot, payload)
                                : message_data(*this, index, slot, header, payload);
}

ReplyOutcome Manager::await_reply(int index, uint8_t command, int slot) {
    MlcPort& p = port(index);
    Awaited& aw = awaited[index];
    // Must be set before the first read, because the reply handlers find their channel through it.
    aw.slot = slot;
    const bool busy = command == kCredit || command == kCreditRequest;
    const uint32_t deadline = now() + (busy ? m_settings.busy_timeout_ms : m_settings.idle_timeout_ms);
    bool last = false;
    for (;;) {
        if (!p.link_handle)
            return ReplyOutcome::Failed;
        // Packets other than the reply are handled here as well: data, credit and commands of the
        // printer. The wait can thus change or free channels, so callers look theirs up again
        // afterwards.
        const ReadOutcome r = read_packet(index);
        // Tested before the read's own outcome, since a refusal also counts as an arrived reply
        // and must come back as Refused.
        if (aw.arrived) {
            aw.slot = -1;
            return aw.result == 0 ? ReplyOutcome::Success : ReplyOutcome::Refused;
        }
        if (r == ReadOutcome::Error)
            return ReplyOutcome::Failed;
        if (last)
            break;
        // The deadline does not end the wait at once: one more packet is read, so a reply that
        // came in just as time ran out still counts.
        if (passed(deadline))
            last = true;
        if (r == ReadOutcome::Nothing)
            kernel::sleep_ms(0);
    }
    aw.slot = -1;
    // For these three commands the printer is told of the time-out before the reset. A late Exit
    // needs no reset, because release_slot clears the port next.
    if (command == kCredit || command == kCreditRequest || command == kConfigSocket)
        error_packet(index, kErrTimeout, false);
    if (command == kExit)
        p.pending = kNothingPending;
    else
        reset_link(index);
    return ReplyOutcome::Failed;
}

int32_t Manager::start_link(int index) {
    MlcPort& p = port(index);
    // A link that is up is used as it is. Otherwise the steps are: open the port, read the device
    // ID and look for MLC in it, set the channel address, then send Init. Each failure below
    // closes the port again.
    if (p.link_up)
        return 1;
    // The host was made sure of by the caller, before it locked the port.
    if (!p.link_handle) {
        MLCRedirect(static_cast<uint8_t>(index), 0);
        const int32_t h = m_ops.open(port_name(index), -1);
        if (h < 0) {
            MLCRedirect(static_cast<uint8_t>(index), 1);
            return MlcErrorPortIo;
        }
        p.link_handle = static_cast<uint32_t>(h);
    }
    const int32_t h = static_cast<int32_t>(p.link_handle);
    // Undoes the redirect and closes the port. If a failed command has already reset the link,
    // link_handle is 0 and just the code is returned.
    auto fail = [&](int32_t code) {
        if (p.link_handle) {
            MLCRedirect(static_cast<uint8_t>(index), 1);
            m_ops.close(static_cast<int32_t>(p.link_handle));
            p.link_handle = 0;
        }
        return code;
    };
    uint16_t caps = 0;
    if (!m_ops.escape(h, ESC1284_DEVICE_CAPS, nullptr, &caps) || (caps & 0x1F) == 0)
        return fail(MlcErrorLinkStart);
    p.idle_polls = 0;
    // The text buffer outlives a link, because the tables are cleared with DeviceIdCache::Keep; it
    // is allocated once and overwritten at the next start.
    if (!p.device_id) {
        void* buffer = port_alloc(index, kDeviceIdBytes);
        if (!buffer)
            return fail(MlcErrorLinkStart);
        std::memset(buffer, 0, kDeviceIdBytes);
        p.device_id = address_of(buffer);
    }
    // One byte shorter than the cached text's buffer, which leaves room for the terminator.
    uint8_t id[kDeviceIdBytes - 1] = {};
    int32_t size = sizeof id;
    if (!m_ops.escape(h, ESC1284_DEVICE_ID, &size, id))
        return fail(MlcErrorPortIo);
    const uint32_t got = static_cast<uint32_t>(std::clamp<int32_t>(size, 0, sizeof id));
    // The two-byte prefix must not claim more than was received, since the copies below go by it.
    if (got < 3 || get16(id) > got)
        return fail(MlcErrorPortIo);
    uint32_t end = get16(id);
    // A zero byte at offset 4 is taken out, as it would end the text after two characters. With
    // end 10, bytes 5 to 9 move to 4 to 8 and end becomes 9.
    if (end > 4 && id[4] == 0) {
        std::memmove(id + 4, id + 5, end - 5);
        --end;
    }
    char* text = at<char>(p.device_id);
    const uint32_t text_length = end > 2 ? end - 2 : 0;
    std::memcpy(text, id + 2, text_length);
    text[text_length] = '\0';
    // The text is searched up to its first zero byte. A printer whose first such key does not list
    // MLC is not started.
    if (!device_id_lists(std::string_view(text, std::strlen(text)), "COMMAND SET", "CMD", "MLC"))
        return fail(MlcErrorLinkStart);
    uint8_t address = 0;
    const uint8_t zero = 0;
    int32_t written = 0;
    // A single zero byte goes out under address 0, then the address is set to 0x4D for what
    // follows. Leftover input is drained after both steps, so that it is not read as the start of
    // the Init reply.
    if (!m_ops.escape(h, ESC1284_ECP_ADDR, &address, nullptr) || !m_ops.write(h, &zero, 1, &written) ||
        written != 1 || !drain(index))
        return fail(MlcErrorPortIo);
    address = 0x4D;
    if (!m_ops.escape(h, ESC1284_ECP_ADDR, &address, nullptr) || !drain(index))
        return fail(MlcErrorPortIo);
    const uint8_t init[] = {kInit, kRevision};
    if (!send_command(index, init, sizeof init, true))
        return fail(MlcErrorLinkStart);
    // handle_reply sets link_up when Init succeeds. A refusal leaves it clear, and the port is
    // closed again.
    if (await_reply(index, kInit, -1) != ReplyOutcome::Success || !p.link_up)
        return fail(MlcErrorLinkStart);
    // Sockets are configured anew on every link.
    port_free(index, p.socket_table);
    p.socket_table = 0;
    p.socket_entries = 0;
    return 1;
}

int32_t Manager::find_or_configure_socket(int index, uint8_t socket, uint8_t level, int* entry) {
    MlcPort& p = port(index);
    auto* table = at<MlcSocketInfo>(p.socket_table);
    for (int i = 0; i < p.socket_entries; ++i) {
        // A known socket is not configured again, so the level passed in has no effect on it.
        if (table[i].socket == socket) {
            *entry = i;
            return 0;
        }
    }
    // The count is kept in 8 bits, so 255 is the most entries it can hold.
    if (p.socket_entries == 0xFF)
        return MlcErrorNoMemory;
    const uint32_t n = p.socket_entries;
    auto* grown = static_cast<MlcSocketInfo*>(port_alloc(index, (n + 1) * sizeof(MlcSocketInfo)));
    if (!grown)
        return MlcErrorNoMemory;
    if (n)
        std::memcpy(grown, table, n * sizeof(MlcSocketInfo));
    port_free(index, p.socket_table);
    // The entry is added with zero payloads before the command is sent, because the reply handler
    // writes the sizes into the last entry.
    grown[n] = MlcSocketInfo{socket, kRevision, p.peer_revision, 0, 0, 0, 0, 0};
    p.socket_table = address_of(grown);
    p.socket_entries = static_cast<uint8_t>(n + 1);
    const uint8_t config[] = {kConfigSocket, socket, 0x10, 0x00, 0x04, 0x06, level};
    const bool sent = send_command(index, config, sizeof config, true);
    if (!sent || await_reply(index, kConfigSocket, -1) != ReplyOutcome::Success) {
        // The new entry is dropped after a failure so that the next call configures the socket
        // afresh. If the wait reset the link, the tables are gone and the count no longer matches
        // n + 1.
        if (p.socket_entries == n + 1)
            p.socket_entries = static_cast<uint8_t>(n);
        return MlcErrorSocket;
    }
    *entry = static_cast<int>(n);
    return 0;
}

// The slot must hold a channel. Ring, buffers and queue go before the channel itself, since their
// addresses are stored in it.
void Manager::free_channel(int index, int slot) {
    MlcPort& p = port(index);
    uint32_t* table = channel_table(index);
    auto* c = at<MlcStreamChannel>(table[slot]);
    if (c->type == MlcStream) {
        port_free(index, c->ring_start);
    } else {
        auto* mc = reinterpret_cast<MlcMessageChannel*>(c);
        port_free(index, mc->buffer[0]);
        port_free(index, mc->buffer[1]);
        for (uint32_t q = mc->queue_first; q;) {
            // The next address is read before its block is freed.
            const uint32_t next = at<MlcQueuedMessage>(q)->next;
            port_free(index, q);
            q = next;
        }
    }
    port_free(index, table[slot]);
    table[slot] = 0;
    // Without an owner the slot is skipped by drop_dead_owners.
    owners().pid[index][slot] = 0;
    if (p.channels_open > 0)
        p.channels_open -= 1;
    GlobalLock lock(*this);
    if (global().channels_open > 0)
        global().channels_open -= 1;
}

void Manager::release_slot(int index, int slot, bool with_exit) {
    MlcPort& p = port(index);
    p.guard |= kGuardReleasing;
    // Decided before the channel is freed, because Exit must go out while the link is still up.
    // Counts are compared again after the release, before the port is closed.
    const bool last = p.channels_open <= 1;
    if (last && with_exit && p.link_up && p.pending != kErrorPending) {
        const uint8_t exit[] = {kExit};
        if (send_command(index, exit, sizeof exit, true))
            await_reply(index, kExit, -1);
    }
    // Waiting for the Exit reply may have freed the channel already.
    if (channel<MlcStreamChannel>(index, slot))
        free_channel(index, slot);
    if (last && p.channels_open == 0) {
        MLCRedirect(static_cast<uint8_t>(index), 1);
        clear_port_tables(index, DeviceIdCache::Keep);
    }
    p.guard &= ~kGuardReleasing;
    bool stop = false;
    {
        GlobalLock lock(*this);
        // Polling stops when no port has a channel left. The state is read under the global lock,
        // and the change is made after the lock is released.
        stop = global().channels_open == 0 && global().poll_state != 0;
    }
    if (stop)
        set_poll_state(0, 0);
}

void Manager::credit_check(int index) {
    // The wait for a Credit reply handles other packets and notices. If one of them leads back
    // here, the nested call returns at once and does not send a second Credit.
    if (in_credit_check)
        return;
    in_credit_check = true;
    MlcPort& p = port(index);
    // link_up is tested on each pass, because a failed exchange resets the link and takes the
    // tables with it.
    for (int slot = 0; slot < p.table_entries && p.link_up; ++slot) {
        auto* c = channel<MlcStreamChannel>(index, slot);
        if (!c || c->type != MlcStream || !(c->flags & 1))
            continue;
        const uint16_t payload = at<MlcSocketInfo>(p.socket_table)[c->socket_index].to_host_payload;
        if (payload == 0 || c->consumed < payload)
            continue;
        // With a payload of 512 and a threshold of 6, 3200 consumed bytes give 6 packets. Those
        // 3072 bytes are granted and 128 stay for the next time.
        const uint16_t packets = static_cast<uint16_t>(c->consumed / payload);
        if (packets < c->threshold)
            continue;
        uint8_t credit[] = {kCredit, c->host_socket, c->printer_socket, 0, 0};
        put16(credit + 3, packets);
        if (send_command(index, credit, sizeof credit, true) &&
            await_reply(index, kCredit, slot) == ReplyOutcome::Success) {
            // The channel is looked up again after the wait. Only the granted part is subtracted,
            // so bytes consumed in the meantime still count.
            if (auto* still = channel<MlcStreamChannel>(index, slot))
                still->consumed = static_cast<uint16_t>(still->consumed - packets * payload);
        }
    }
    in_credit_check = false;
}

int32_t Manager::request_credit(int index, int slot) {
    MlcPort& p = port(index);
    auto* c = channel<MlcStreamChannel>(index, slot);
    // Works in two phases. The first call sends the request; while credit_requested is set, later
    // calls just look for credit that arrives on its own. Both return 0 without promising credit.
    if (!c->credit_requested) {
        if (p.pending != kNothingPending)
            return MlcErrorPortIo;
        uint8_t request[] = {kCreditRequest, c->host_socket, c->printer_socket, 0xFF, 0xFF};
        if (!send_command(index, request, sizeof request, true))
            return MlcErrorPortIo;
        if (await_reply(index, kCreditRequest, slot) == ReplyOutcome::Failed)
            return MlcErrorPortIo;
        c = channel<MlcStreamChannel>(index, slot);
        if (!c)
            return MlcErrorPortIo;
        // The printer answered but gave nothing, or refused. The request stays open, and a later
        // Credit command of the printer clears the flag through add_stream_credit.
        if (c->send_credit == 0) {
            c->credit_requested = 1;
            c->credit_request_tick = now();
        }
        return 0;
    }
    // While the request is outstanding: look for the credit once, and ping
    // the printer when it has been silent for the credit time-out.
    if (read_packet(index) == ReadOutcome::Error)
        return MlcErrorPortIo;
    c = channel<MlcStreamChannel>(index, slot);
    if (!c)
        return MlcErrorPortIo;
    // Unsigned tick subtraction stays right across a wrap. After a ping the time starts again, so
    // pings are at least one credit time-out apart.
    if (c->send_credit == 0 && now() - c->credit_request_tick > m_settings.credit_timeout_ms) {
        ping_mlc(index, slot);
        if ((c = channel<MlcStreamChannel>(index, slot)) == nullptr)
            return MlcErrorPortIo;
        c->credit_request_tick = now();
    }
    return 0;
}

int32_t Manager::ping_mlc(int index, int slot) {
    MlcPort& p = port(index);
    if (p.pending != kNothingPending)
        return 0;
    auto* c = channel<MlcStreamChannel>(index, slot);
    // Grants a credit of 0, which changes nothing but must be answered. If no answer comes,
    // await_reply resets the link, so the channel may be gone even when 1 is returned.
    const uint8_t credit[] = {kCredit, c->host_socket, c->printer_socket, 0, 0};
    if (send_command(index, credit, sizeof credit, true))
        await_reply(index, kCredit, slot);
    return 1;
}

void Manager::send_queued_message(int index, int slot) {
    auto* c = channel<MlcMessageChannel>(index, slot);
    if (!c || c->type != MlcMessage || !c->queue_first || c->send_credit == 0)
        return;
    auto* q = at<MlcQueuedMessage>(c->queue_first);
    const uint32_t address = c->queue_first;
    // The message leaves the queue and its credit is taken before the send, so that a repeated
    // call does not send it twice.
    c->queue_first = q->next;
    if (!c->queue_first)
        c->queue_last = 0;
    if (c->queued)
        c->queued -= 1;
    c->send_credit -= 1;
    const uint8_t host_socket = c->host_socket;
    const uint8_t printer_socket = c->printer_socket;
    // The text is copied out and its block freed first. A failed send resets the link and frees
    // the channel with its queue, so nothing of either is used after this point.
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(q + 1), reinterpret_cast<uint8_t*>(q + 1) + q->length);
    port_free(index, address);
    send_packet(index, host_socket, printer_socket, 1, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

bool Manager::ping_port(int index) {
    MlcPort& p = port(index);
    // Without an open link there is nothing to ping, and the call succeeds.
    if (p.link_handle && !m_ops.escape(static_cast<int32_t>(p.link_handle), ESC1284_PING, nullptr, nullptr)) {
        reset_link(index);
        return false;
    }
    p.idle_polls = 0;
    return true;
}

void Manager::drop_dead_owners(int index) {
    for (int slot = 0; slot < port(index).table_entries; ++slot) {
        const uint32_t pid = owners().pid[index][slot];
        // Slots without an owner, with a living owner or without a channel are passed over.
        if (pid == 0 || process_alive(pid) || !channel<MlcStreamChannel>(index, slot))
            continue;
        auto* c = channel<MlcStreamChannel>(index, slot);
        // Cleared as in MLCCloseChannel, since no process is left to receive a closed notice.
        c->confirmed = 0;
        if (port(index).link_up) {
            const uint8_t close[] = {kClose, c->host_socket, c->printer_socket};
            if (send_command(index, close, sizeof close, true))
                await_reply(index, kClose, slot);
        }
        // The channel is still there after a completed Close and after a refused one. After a
        // time-out the reset has freed it.
        if (channel<MlcStreamChannel>(index, slot))
            release_slot(index, slot, true);
        // As at a close: the host goes when no channel is left anywhere.
        m_close_host_pending = true;
    }
}

int32_t Manager::retrieve_data(int index, uint8_t* buffer, int32_t* length) {
    MlcPort& p = port(index);
    // Works on slot 0 and reads into the caller's buffer, not into a ring. It returns 3 for a
    // failure, 4 when nothing came and 1 for data; for a transaction packet it returns the number
    // of the ReadOutcome.
    auto* c = channel<MlcStreamChannel>(index, 0);
    if (!c || !p.link_handle || !buffer || !length || *length < 0)
        return 3;
    const uint32_t room = static_cast<uint32_t>(*length);
    *length = 0;
    const int32_t h = static_cast<int32_t>(p.link_handle);
    uint8_t header[kHeaderBytes];
    int32_t count = 0;
    if (!m_ops.read(h, header, kHeaderBytes, &count)) {
        reset_link(index);
        return 3;
    }
    // Here ring_packets counts the credit the printer still has. At 0 a new credit of 0xFFFF
    // packets is sent, followed by one more read. The reply is not waited for: it comes in as a
    // transaction packet, in this call or a later one.
    if (count <= 0 && c->ring_packets == 0) {
        c->ring_packets = 0xFFFF;
        const uint8_t credit[] = {kCredit, c->host_socket, c->printer_socket, 0xFF, 0xFF};
        if (!send_command(index, credit, sizeof credit, true))
            return 3;
        if (!m_ops.read(h, header, kHeaderBytes, &count)) {
            reset_link(index);
            return 3;
        }
    }
    if (count <= 0) {
        p.idle_polls += 1;
        return 4;
    }
    if (read_part(*this, index, header, static_cast<uint32_t>(std::min<int32_t>(count, 6)), kHeaderBytes) !=
        Part::Complete) {
        fault(*this, index, kErrTimeout, true);
        return 3;
    }
    const uint16_t packet = get16(header + 2);
    if (packet < kHeaderBytes) {
        fault(*this, index, kErrLength, true);
        return 3;
    }
    uint32_t payload = packet - kHeaderBytes;
    if (header[0] == 0) {
        if (payload == 0 || payload > kMaxTransactionPayload) {
            fault(*this, index, payload ? kErrTooLong : kErrLength, true);
            return 3;
        }
        uint8_t body[kMaxTransactionPayload];
        if (read_part(*this, index, body, 0, payload) != Part::Complete) {
            fault(*this, index, kErrTimeout, true);
            return 3;
        }
        const ReadOutcome r = (body[0] & 0x80) ? handle_reply(*this, index, body, payload)
                                               : handle_printer_command(*this, index, body, payload);
        return static_cast<int32_t>(r);
    }
    if (payload == 0)
        return 1;
    // What does not fit the caller's buffer is read and dropped, so the next
    // packet starts where the link expects it; the caller gets what fitted.
    const uint32_t take = std::min(payload, room);
    if (read_part(*this, index, buffer, 0, take) != Part::Complete) {
        const uint8_t credit[] = {kCredit, c->host_socket, c->printer_socket, 0, 1};
        if (send_command(index, credit, sizeof credit, true) &&
            await_reply(index, kCredit, 0) == ReplyOutcome::Success && p.link_handle &&
            read_part(*this, index, buffer, 0, take) == Part::Complete) {
        } else {
            if (p.link_handle)
                reset_link(index);
            return 3;
        }
    }
    // With a payload of 1000 and room for 600, the other 400 bytes are read in pieces of 256 and
    // 144.
    for (uint32_t left = payload - take; left > 0;) {
        uint8_t sink[256];
        const uint32_t piece = std::min<uint32_t>(left, sizeof sink);
        if (read_part(*this, index, sink, 0, piece) != Part::Complete) {
            reset_link(index);
            return 3;
        }
        left -= piece;
    }
    *length = static_cast<int32_t>(take);
    // One packet of the granted credit is used up, including when part of it was dropped.
    if ((c = channel<MlcStreamChannel>(index, 0)) != nullptr && c->ring_packets > 0)
        c->ring_packets -= 1;
    return 1;
}

} // namespace qvr::mlc
