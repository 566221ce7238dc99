// The channel API: open, read, write, close, escape, device ID and socket
// information. Each call holds its port's mutex for its whole run.

#include "mlc/Blocking.h"
#include "mlc/Manager.h"

#include "platform/kernel/Process.h"
#include "platform/kernel/Token.h"
#include "platform/user/User.h"
#include "qvrport.h"

#include <algorithm>
#include <cstring>

using namespace qvr::mlc;

namespace {

// These values match the engine's own constants. send_command stores the first byte of a request
// as the port's pending command, and the reply is matched to it with bit 7 removed: 0x81 & 0x7F
// gives kOpen.
constexpr uint8_t kOpen = 0x01;
constexpr uint8_t kClose = 0x02;
constexpr uint8_t kCreditRequest = 0x04;

Manager* manager() { return Manager::instance(); }
// The manager, for a handle whose port is one of ours.
Manager* manager_of(MlcChannelHandle handle) { return (handle >> 8) < kPorts ? Manager::instance() : nullptr; }

// The reference points into the port's socket table, which find_or_configure_socket replaces when
// it adds an entry and a link reset drops. Take it again after a call that may do either;
// socket_index is not bounded here.
const MlcSocketInfo& socket_of(Manager& m, int index, uint16_t socket_index) {
    return at<MlcSocketInfo>(m.port(index).socket_table)[socket_index];
}

// Takes a free slot, growing the table by one entry when every entry is
// taken; -1 when the table cannot grow.
int take_slot(Manager& m, int index) {
    MlcPort& p = m.port(index);
    uint32_t* table = m.channel_table(index);
    for (int slot = 0; slot < p.table_entries; ++slot) {
        // A zero entry is a free slot. Finding it does not reserve it: the slot counts as taken
        // once open_locked stores the channel's address there, so an open that fails earlier has
        // no slot to give back.
        if (table[slot] == 0)
            return slot;
    }
    if (p.table_entries >= kMaxSlots)
        return -1;
    // The table grows by copy: with n = 3 a block of four addresses is allocated, three are copied
    // and the fourth is zeroed. The old block is freed after the copy, and the port is changed
    // only once the allocation has succeeded.
    const uint32_t n = p.table_entries;
    auto* grown = static_cast<uint32_t*>(m.port_alloc(index, (n + 1) * sizeof(uint32_t)));
    if (!grown)
        return -1;
    if (n)
        std::memcpy(grown, table, n * sizeof(uint32_t));
    grown[n] = 0;
    m.port_free(index, p.channel_table);
    p.channel_table = address_of(grown);
    p.table_entries = static_cast<uint8_t>(n + 1);
    return static_cast<int>(n);
}

// Fills the ring or the buffers of a new channel; the credit it offers, or
// -1 when memory ran out.
int32_t fill_receive_side(Manager& m, int index, MlcStreamChannel* c, int entry, uint16_t* size) {
    const MlcSocketInfo& info = socket_of(m, index, static_cast<uint16_t>(entry));
    const uint32_t payload = info.to_host_payload;
    const uint32_t asked = size ? *size : 0;
    if (c->type == MlcStream) {
        // A stream opened with size 0, or with no size pointer, gets no ring. Bit 0 of flags stays
        // clear, so read_now returns MlcErrorNoRing and the engine refuses data for the channel;
        // the credit offered is 0.
        if (asked == 0) {
            if (size)
                *size = 0;
            return 0;
        }
        // The ring holds at least one payload and is cut to whole packets: asked 1000 with a
        // payload of 300 gives 900 bytes and 3 packets. Both inputs come from 16-bit values, so
        // the result fits ring_size. The payload is not zero, because a socket whose reply leaves
        // no payload is refused when it is configured.
        uint32_t ring = std::max(asked, payload);
        ring -= ring % payload;
        void* memory = m.port_alloc(index, ring);
        if (!memory)
            return -1;
        c->flags = 1;
        c->ring_start = c->ring_write = c->ring_read = address_of(memory);
        c->ring_end = c->ring_start + ring;
        c->ring_size = static_cast<uint16_t>(ring);
        c->ring_packets = static_cast<uint16_t>(ring / payload);
        // credit_check returns credit once this many packets were consumed: 8 packets give 6. A
        // ring of one packet gives 0, and there credit_check's own test for one full payload
        // decides.
        c->threshold = static_cast<uint16_t>(3 * c->ring_packets / 4);
        if (size)
            *size = c->ring_size;
        return c->ring_packets;
    }
    auto* mc = reinterpret_cast<MlcMessageChannel*>(c);
    // -1 means that no message waits. The engine sets next on arrival only while it is negative,
    // so the older of two messages keeps its place.
    mc->next = -1;
    // For messages the size works as a yes or no: non-zero gives two buffers and an offered credit
    // of 1, zero gives one buffer and no credit. If the second allocation fails, the first buffer
    // is already recorded in the channel and release_slot frees it.
    mc->buffers = asked ? 2 : 1;
    for (int b = 0; b < mc->buffers; ++b) {
        void* memory = m.port_alloc(index, payload);
        if (!memory)
            return -1;
        mc->buffer[b] = address_of(memory);
    }
    if (size)
        *size = asked ? static_cast<uint16_t>(payload) : 0;
    return asked ? 1 : 0;
}

// Opens in a fixed order: link, socket, slot, channel memory, receive side, then the Open command.
// Returns 1 or a negative MlcError code. Once the channel is in the table, each failure path goes
// through release_slot or finds that a link reset has already freed the channel.
int32_t open_locked(Manager& m, int index, uint8_t printer_socket, uint8_t type, uint16_t* size, uint16_t* handle,
                    uint32_t window, uint16_t notice, uint32_t user_value, MlcCallback callback,
                    uint8_t* status_level) {
    // Channels of ended processes go first, so that their slots no longer count against the limit
    // tested below.
    m.drop_dead_owners(index);
    MlcPort& p = m.port(index);
    if (p.channels_open >= kMaxSlots)
        return MlcErrorNoSlot;
    if (m.start_link(index) != 1)
        return MlcErrorLinkStart;
    int entry = 0;
    if (int32_t r = m.find_or_configure_socket(index, printer_socket, status_level ? *status_level : 0, &entry); r < 0)
        return r;
    // A socket that was configured earlier keeps its level, so the caller is told the level in
    // force, which can differ from the one asked for.
    if (status_level)
        *status_level = socket_of(m, index, static_cast<uint16_t>(entry)).status_level;

    const int slot = take_slot(m, index);
    if (slot < 0)
        return MlcErrorNoMemory;
    // Both channel types are filled in through the stream view at first, so type, the two sockets,
    // port, confirmed and open_answered must lie at the same offsets in both structs. The size
    // still follows the real type.
    const uint32_t bytes = type == MlcStream ? sizeof(MlcStreamChannel) : sizeof(MlcMessageChannel);
    auto* c = static_cast<MlcStreamChannel*>(m.port_alloc(index, bytes));
    if (!c)
        return MlcErrorNoMemory;
    // Zero stands for no ring, no buffers, no credit and an empty queue. The release of a
    // half-built channel depends on these zeros.
    std::memset(c, 0, bytes);
    c->type = type;
    c->printer_socket = printer_socket;
    // Slot 3 becomes host socket 0x83, and the engine turns it back by subtracting 0x80. Socket 0
    // marks transaction packets, so channel numbers must stay clear of it.
    c->host_socket = static_cast<uint8_t>(0x80 + slot);
    c->port = static_cast<uint8_t>(index);
    m.channel_table(index)[slot] = address_of(c);
    m.owners().pid[index][slot] = qvr::kernel::current_process_id();
    p.channels_open += 1;
    bool first = false;
    {
        // The port's mutex covers p.channels_open, but the global count is shared by the ports and
        // needs its own lock. The step from 0 to 1 is noted inside that lock, so one open starts
        // the polling.
        GlobalLock lock(m);
        m.global().channels_open += 1;
        first = m.global().channels_open == 1;
    }
    if (first)
        m.set_poll_state(MlcPollBusy, m.settings().max_poll_ms);
    // Port 1 with host socket 0x83 gives handle 0x0183; the exports get the port back with handle
    // >> 8. The caller's handle is written before the printer has answered, so it counts only when
    // the result is 1.
    const MlcChannelHandle h = static_cast<MlcChannelHandle>(index << 8 | c->host_socket);
    if (handle)
        *handle = h;

    const uint32_t callback_token = qvr::kernel::token_for(reinterpret_cast<uintptr_t>(callback));
    uint32_t callback_window = 0;
    // A window takes precedence: the callback gets a window of its own only when the caller gave
    // none.
    if (!window && callback) {
        callback_window = m.make_callback_window(index, h);
        if (!callback_window) {
            m.release_slot(index, slot, true);
            return MlcErrorWindow;
        }
    }
    if (type == MlcStream) {
        c->owner_window = window;
        c->callback_window = callback_window;
        c->notice_message = notice;
        c->user_value = user_value;
        c->callback = callback_token;
        c->socket_index = static_cast<uint16_t>(entry);
    } else {
        auto* mc = reinterpret_cast<MlcMessageChannel*>(c);
        mc->owner_window = window;
        mc->callback_window = callback_window;
        mc->notice_message = notice;
        mc->user_value = user_value;
        mc->callback = callback_token;
        mc->socket_index = static_cast<uint16_t>(entry);
    }
    // The receive side must be ready before Open goes out. The command carries the credit, and the
    // printer may send data as soon as it has it.
    const int32_t credit = fill_receive_side(m, index, c, entry, size);
    if (credit < 0) {
        m.release_slot(index, slot, true);
        return MlcErrorNoMemory;
    }
    // The credit is big-endian in the last two bytes: 300 packets go out as 0x01, 0x2C.
    const uint8_t open[] = {kOpen, c->host_socket, printer_socket, static_cast<uint8_t>(credit >> 8),
                            static_cast<uint8_t>(credit)};
    const bool sent = m.send_command(index, open, sizeof open, true);
    const ReplyOutcome reply = sent ? m.await_reply(index, kOpen, slot) : ReplyOutcome::Failed;
    // The wait handles whatever packets arrive and may reset the link, which frees the channel.
    // The old pointer must not be used after it, hence the new lookup and the null tests below.
    c = m.channel<MlcStreamChannel>(index, slot);
    if (reply == ReplyOutcome::Refused) {
        if (c)
            m.release_slot(index, slot, true);
        return MlcErrorNoSlot;
    }
    if (reply == ReplyOutcome::Failed || !c || !c->open_answered) {
        if (c)
            m.release_slot(index, slot, true);
        return MlcErrorOpen;
    }
    // Set last, so that a failed open does not leave a confirmed channel behind; the close and the
    // clean-up of dead owners clear it again before they release the channel.
    c->confirmed = 1;
    return 1;
}

// Copies from a stream's ring, wrapping at its end.
int32_t read_ring(Manager& m, MlcStreamChannel* c, uint8_t* buffer, int32_t length) {
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(length), c->waiting);
    uint32_t done = 0;
    while (done < n) {
        // ring_read is below ring_end on each pass, so a piece is never empty. In a ring of 1024
        // bytes, 100 bytes from offset 1000 are copied as 24 and then 76.
        const uint32_t piece = std::min(n - done, c->ring_end - c->ring_read);
        std::memcpy(buffer + done, at<uint8_t>(c->ring_read), piece);
        c->ring_read += piece;
        if (c->ring_read == c->ring_end)
            c->ring_read = c->ring_start;
        done += piece;
    }
    c->waiting = static_cast<uint16_t>(c->waiting - n);
    // Consumed bytes add up here until credit_check turns them into credit for the printer. The
    // sum stops at 0xFFFF instead of wrapping.
    c->consumed = static_cast<uint16_t>(std::min<uint32_t>(0xFFFF, c->consumed + n));
    return static_cast<int32_t>(n);
}

} // namespace

namespace qvr::mlc {

int32_t read_now(Manager& m, int index, int slot, uint8_t* buffer, int32_t length, bool* emptied) {
    auto* c = m.channel<MlcStreamChannel>(index, slot);
    if (c->type == MlcStream) {
        if (!(c->flags & 1))
            return MlcErrorNoRing;
        c->has_read = 1;
        if (!buffer)
            return c->waiting;
        // emptied reports the change from some data to none. A read of a ring that was already
        // empty leaves it false, and MLCRead then does not wake the host.
        const bool had = c->waiting > 0;
        const int32_t n = read_ring(m, c, buffer, length);
        if (emptied)
            *emptied = had && c->waiting == 0;
        return n;
    }
    auto* mc = reinterpret_cast<MlcMessageChannel*>(c);
    // When next is -1 no message waits, so buffer 0 has length 0: a query returns 0 and a read
    // returns MlcErrorNoMessage.
    const int b = mc->next >= 0 ? mc->next : 0;
    const uint16_t message = mc->length[b];
    if (!buffer)
        return message;
    if (message == 0)
        return MlcErrorNoMessage;
    // The message stays where it is, so the caller can ask for its length with a null buffer and
    // read again.
    if (length < message)
        return MlcErrorBufferSmall;
    std::memcpy(buffer, at<uint8_t>(mc->buffer[b]), message);
    mc->length[b] = 0;
    // With two buffers the other one is 1 - b. If it holds a message, that one is next; otherwise
    // next goes back to -1.
    const int other = 1 - b;
    mc->next = mc->buffers == 2 && mc->length[other] ? other : -1;
    // A queued message can go out now if there is send credit. Its packet carries one credit for
    // the printer, as the direct send in write_now does.
    m.send_queued_message(index, slot);
    return message;
}

int32_t prepare_message_write(Manager& m, int index, int slot, int32_t length) {
    auto* mc = m.channel<MlcMessageChannel>(index, slot);
    // The cast makes a negative length very large, so it fails this test too.
    if (static_cast<uint32_t>(length) > socket_of(m, index, mc->socket_index).to_printer_payload)
        return MlcErrorLength;
    if (mc->send_credit > 0)
        return 0;
    // A port has room for one pending command. A second request would overwrite it, and the first
    // reply would then count as unexpected.
    if (m.port(index).pending != kNothingPending)
        return MlcErrorPortIo;
    const uint8_t request[] = {kCreditRequest, mc->host_socket, mc->printer_socket, 0xFF, 0xFF};
    // A refusal is not an error here: the function returns 0 without credit, and write_now queues
    // the message. Success therefore does not promise credit, and the caller must test send_credit
    // itself.
    if (!m.send_command(index, request, sizeof request, true) ||
        m.await_reply(index, kCreditRequest, slot) == ReplyOutcome::Failed ||
        !m.channel<MlcMessageChannel>(index, slot))
        return MlcErrorPortIo;
    return 0;
}

int32_t write_now(Manager& m, int index, int slot, const uint8_t* data, int32_t length) {
    auto* c = m.channel<MlcStreamChannel>(index, slot);
    if (c->type == MlcStream) {
        const uint16_t payload = socket_of(m, index, c->socket_index).to_printer_payload;
        // One request is made when credit has run out. If the printer grants none, send_stream
        // sends nothing and the write returns 0.
        if (c->send_credit == 0) {
            if (m.request_credit(index, slot) < 0)
                return MlcErrorPortIo;
            if ((c = m.channel<MlcStreamChannel>(index, slot)) == nullptr)
                return MlcErrorPortIo;
        }
        // A null data pointer asks how much could be written now. Credit 40 with a payload of 1000
        // would be 40000, which is reported as 32767.
        if (!data)
            return static_cast<int32_t>(std::min<uint32_t>(uint32_t(c->send_credit) * payload, 0x7FFF));
        return m.send_stream(index, slot, data, length);
    }
    if (const int32_t r = prepare_message_write(m, index, slot, length); r < 0)
        return r;
    auto* mc = m.channel<MlcMessageChannel>(index, slot);
    if (!data)
        return 0;
    // Messages go out in the order written: while some wait in the queue, a
    // new one joins them.
    if (mc->send_credit > 0 && !mc->queue_first) {
        // The credit is taken before the send, because a failed send resets the link and frees the
        // channel behind mc.
        mc->send_credit -= 1;
        if (!m.send_packet(index, mc->host_socket, mc->printer_socket, 1, data, static_cast<uint32_t>(length)))
            return MlcErrorSend;
        return length;
    }
    // Header and text share one block, with the text right after the header. The queue keeps
    // addresses and not pointers, as the other tables of the port do.
    auto* q = static_cast<MlcQueuedMessage*>(m.port_alloc(index, sizeof(MlcQueuedMessage) + length));
    if (!q)
        return MlcErrorNoMemory;
    q->length = static_cast<uint32_t>(length);
    q->next = 0;
    std::memcpy(q + 1, data, static_cast<size_t>(length));
    if (mc->queue_last)
        at<MlcQueuedMessage>(mc->queue_last)->next = address_of(q);
    else
        mc->queue_first = address_of(q);
    mc->queue_last = address_of(q);
    mc->queued = static_cast<uint8_t>(std::min(0xFF, mc->queued + 1));
    // This sends at most one message, the oldest, which may be an earlier one than the message
    // just added. The length returned below means accepted, not yet sent.
    m.send_queued_message(index, slot);
    return length;
}

} // namespace qvr::mlc

extern "C" {

int32_t MLCOpenChannel(uint8_t port, uint8_t printer_socket, uint8_t type, uint16_t* size, uint16_t* handle,
                       uint32_t window, uint16_t notice_message, uint32_t user_value, MlcCallback callback,
                       uint8_t* status_level) {
    if (port > 2)
        return MlcErrorBadPort;
    if (type != MlcStream && type != MlcMessage)
        return MlcErrorBadType;
    if (window && !IsWindow(window))
        return MlcErrorBadWindow;
    Manager* m = manager();
    if (!m)
        return MlcErrorNoMemory;
    // The host is started (or a dead one replaced) before the port is
    // locked: the new host's start-up may itself need the port.
    int32_t result = m->ensure_host() == 1 ? 1 : MlcErrorLinkStart;
    if (result == 1) {
        PortLock lock(*m, port);
        // A damaged port was reset by the lock; this call fails.
        result = lock.damaged() ? MlcErrorNoMemory
                                : open_locked(*m, port, printer_socket, type, size, handle, window, notice_message,
                                              user_value, callback, status_level);
    }
    // Runs after the port's mutex is released, since the lock's scope has ended. The host started
    // for this open is let go if the open failed and nothing else needs it.
    if (result < 0)
        m->close_host_when_idle();
    return result;
}

int32_t MLCRead(MlcChannelHandle handle, uint8_t* buffer, int32_t length, int32_t wait, uint32_t timeout_ms) {
    if (length < 0)
        return MlcErrorLength;
    Manager* m = manager_of(handle);
    const int index = handle >> 8;
    if (!m)
        return MlcErrorNotOpen;
    bool emptied = false;
    int32_t result;
    {
        PortLock lock(*m, index);
        const int slot = m->slot_of(handle, nullptr);
        if (slot < 0)
            return MlcErrorNotOpen;
        // A null buffer asks only for the waiting length, so it takes the direct path and does not
        // block even when wait is set.
        if (wait && buffer)
            result = blocking_read(*m, index, slot, buffer, length, timeout_ms, &emptied);
        else
            result = read_now(*m, index, slot, buffer, length, &emptied);
    }
    if (emptied)
        m->wake_host();
    return result;
}

int32_t MLCWrite(MlcChannelHandle handle, const uint8_t* data, int32_t length, int32_t wait, uint32_t timeout_ms) {
    if (length < 0)
        return MlcErrorLength;
    Manager* m = manager_of(handle);
    const int index = handle >> 8;
    if (!m)
        return MlcErrorNotOpen;
    PortLock lock(*m, index);
    const int slot = m->slot_of(handle, nullptr);
    if (slot < 0)
        return MlcErrorNotOpen;
    if (wait && data)
        return blocking_write(*m, index, slot, data, length, timeout_ms);
    return write_now(*m, index, slot, data, length);
}

int32_t MLCCloseChannel(MlcChannelHandle handle) {
    Manager* m = manager_of(handle);
    const int index = handle >> 8;
    if (!m)
        return MlcErrorNotOpen;
    int32_t result = MlcErrorClose;
    {
        PortLock lock(*m, index);
        const int slot = m->slot_of(handle, nullptr);
        if (slot < 0)
            return MlcErrorNotOpen;
        auto* c = m->channel<MlcStreamChannel>(index, slot);
        c->confirmed = 0; // the owner gets no closed notice for its own close
        // After an error on the link no Close is sent; the channel is left alone and the result
        // stays MlcErrorClose.
        if (m->port(index).pending != kErrorPending) {
            const uint8_t close[] = {kClose, c->host_socket, c->printer_socket};
            const bool sent = m->send_command(index, close, sizeof close, true);
            const ReplyOutcome reply = sent ? m->await_reply(index, kClose, slot) : ReplyOutcome::Failed;
            c = m->channel<MlcStreamChannel>(index, slot);
            if (reply != ReplyOutcome::Failed && c) {
                // A successful Close reply clears open_answered, while a refusal leaves it set.
                // The slot is released in both cases, but a refusal returns MlcErrorClose. After a
                // failed wait there is nothing to release here.
                const bool closed = !c->open_answered;
                m->notify_closed(index, slot, false);
                m->release_slot(index, slot, true);
                result = closed ? 1 : MlcErrorClose;
            }
        }
    }
    m->close_host_when_idle();
    return result;
}

int32_t MLCEscapeCommFunction(MlcChannelHandle handle, uint32_t code, void* in, uint32_t in_size, void* out,
                              uint32_t out_size, uint32_t* bytes_returned) {
    Manager* m = manager_of(handle);
    const int index = handle >> 8;
    if (!m)
        return 0;
    if (bytes_returned)
        *bytes_returned = 0;
    PortLock lock(*m, index);
    MlcPort& p = m->port(index);
    if (code == ESC1284_DEVICE_ID) {
        // The cached text; its length also goes to the u32 at `in` when the
        // input has room for it (callers may give an input size of 0).
        if (!p.device_id || !out)
            return 0;
        const char* text = at<char>(p.device_id);
        const uint32_t length = static_cast<uint32_t>(strnlen(text, kDeviceIdBytes - 1));
        // The terminator needs a byte as well: a text of 100 characters needs out_size 101.
        if (length >= out_size)
            return 0;
        std::memcpy(out, text, length + 1);
        if (in && in_size >= sizeof(uint32_t))
            std::memcpy(in, &length, sizeof length);
        if (bytes_returned)
            *bytes_returned = length;
        return 1;
    }
    if (!p.link_handle)
        return 0;
    const int32_t link = static_cast<int32_t>(p.link_handle);
    // Lower codes go straight to the port link, and bytes_returned stays 0 for them.
    if (code < ESC1284_DEVICE_ID)
        return m->link().escape(link, code, in, out) ? 1 : 0;
    // Above 18 only the port link's own escapes are known, each with an out
    // buffer large enough for what it writes; anything else is refused.
    uint32_t needs = 0;
    switch (code) {
    case ESC1284_DEVICE_CAPS: needs = sizeof(uint16_t); break;
    case ESC1284_DEFAULT_MODES:
    case ESC1284_CURRENT_MODES: needs = 2 * sizeof(uint32_t); break;
    case ESC1284_ZERO: needs = sizeof(uint32_t); break;
    case ESC1284_PING: needs = 0; break;
    default: return 0;
    }
    if (needs && (!out || out_size < needs))
        return 0;
    if (!m->link().escape(link, code, in, needs ? out : nullptr))
        return 0;
    if (bytes_returned)
        *bytes_returned = needs;
    return 1;
}

int32_t MLCGetDeviceId(uint8_t port, char* buffer, int32_t size) {
    // A buffer that cannot hold even the terminator gets nothing.
    if (!buffer || size < 1)
        return port > 2 ? MlcErrorBadPort : MlcErrorBufferSmall;
    buffer[0] = '\0';
    if (port > 2)
        return MlcErrorBadPort;
    Manager* m = manager();
    if (!m)
        return MlcErrorPortIo;
    PortLock lock(*m, port);
    MlcPort& p = m->port(port);
    // With an open link the cached text is copied and the result is 1. Without one the port is
    // asked directly, and the result is the text's length.
    if (p.link_handle) {
        const char* text = p.device_id ? at<char>(p.device_id) : "";
        const size_t length = strnlen(text, kDeviceIdBytes - 1);
        if (length >= static_cast<size_t>(size))
            return MlcErrorBufferSmall;
        std::memcpy(buffer, text, length + 1);
        return 1;
    }
    uint8_t id[kDeviceIdBytes] = {};
    int32_t got = 0;
    if (!m->link().device_id(port_name(port), id, kDeviceIdBytes - 1, &got))
        return MlcErrorPortIo;
    got = std::clamp<int32_t>(got, 0, kDeviceIdBytes - 1);
    if (got < 3)
        return 1;
    // The first two bytes are a big-endian length that counts itself: 0x00, 0x64 means 100 bytes,
    // of which 98 are text. It is bounded by the bytes received.
    const int32_t end = std::min<int32_t>(got, id[0] << 8 | id[1]);
    const int32_t length = std::max(0, end - 2);
    if (length < size) {
        std::memcpy(buffer, id + 2, static_cast<size_t>(length));
        buffer[length] = '\0';
        return length;
    }
    // Cut to size - 2 characters, as callers expect; never past the buffer.
    const int32_t cut = std::max(0, size - 2);
    // length is at least size on this path, so size - 2 characters do exist after the prefix.
    std::memcpy(buffer, id + 2, static_cast<size_t>(cut));
    buffer[cut] = '\0';
    return MlcErrorBufferSmall;
}

int32_t MLCGetSocketInfo(uint8_t port, uint8_t printer_socket, MlcSocketInfo* out, int32_t size) {
    if (port > 2)
        return MlcErrorBadPort;
    Manager* m = manager();
    if (!m)
        return MlcErrorNoMemory;
    int32_t result = m->ensure_host() == 1 ? 1 : MlcErrorLinkStart;
    if (result == 1) {
        PortLock lock(*m, port);
        int entry = 0;
        if (lock.damaged()) {
            result = MlcErrorNoMemory;
        } else if (m->start_link(port) != 1) {
            result = MlcErrorLinkStart;
        } else if (int32_t r = m->find_or_configure_socket(port, printer_socket, 0xFF, &entry); r < 0) {
            result = r;
        } else if (out) {
            // Only fields that lie wholly inside the caller's size.
            const MlcSocketInfo& info = socket_of(*m, port, static_cast<uint16_t>(entry));
            // Each test is the end offset of its field: size 7 fills the fields up to
            // to_printer_payload and leaves to_host_payload alone, as that ends at byte 8.
            if (size >= 1) out->socket = info.socket;
            if (size >= 2) out->revision = info.revision;
            if (size >= 3) out->peer_revision = info.peer_revision;
            if (size >= 6) out->to_printer_payload = info.to_printer_payload;
            if (size >= 8) out->to_host_payload = info.to_host_payload;
            if (size >= 9) out->status_level = info.status_level;
        }
    }
    if (result < 0)
        m->close_host_when_idle();
    return result;
}

int32_t MLCPingMlc(MlcChannelHandle handle) {
    Manager* m = manager_of(handle);
    const int index = handle >> 8;
    if (!m)
        return MlcErrorNotOpen;
    PortLock lock(*m, index);
    const int slot = m->slot_of(handle, nullptr);
    return slot < 0 ? MlcErrorNotOpen : m->ping_mlc(index, slot);
}

int32_t MLCPingVcomm(MlcChannelHandle handle) {
    Manager* m = manager_of(handle);
    const int index = handle >> 8;
    if (!m)
        return MlcErrorNotOpen;
    PortLock lock(*m, index);
    if (m->slot_of(handle, nullptr) < 0)
        return MlcErrorNotOpen;
    // A failed ping resets the link inside ping_port, so the handle may be closed afterwards
    // although the result is 1.
    m->ping_port(index);
    return 1;
}

} // extern "C"
