/*
 * Carries a PML request from writing it to the channel through to copying out the value in its
 * reply, and handles what the channel brings in between. A requester records its command and OID,
 * sets the port's status to waiting, writes, and then loops on that status. On the receiving side
 * a channel notice reads the message into a block of the shared area, then caches trap values or
 * hands the block over as the reply. The two sides meet in the port record: the reply fields are
 * filled before the status changes, and a compare-and-swap settles a reply racing the time-out. A
 * closed channel overrides either result.
 */
#include "pml/RequestPath.h"

#include "pml/Clients.h"
#include "pml/Codec.h"
#include "pml/TrapTable.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/user/Message.h"
#include "platform/user/Window.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace qvr::pml {

namespace {

// The command, the outcome and two bare item headers take 6 bytes, so a reply that passes this
// floor has at least one byte more.
constexpr int32_t kMinimumReply = 7;

// Where the item after `pos` starts, when the item's header and data lie
// wholly inside the message; else -1.
int32_t next_item(const uint8_t* message, int32_t length, int32_t pos) {
    // The header must fit before its length can be read from it.
    if (pos + kPmlItemHeaderSize > length)
        return -1;
    // With pos 2 and a data length of 3, the item ends at 2 + 2 + 3 = 7. The result may equal the
    // message length, so a caller must check again before it reads another header there.
    const int32_t end = pos + kPmlItemHeaderSize + PmlItemLength(message + pos);
    return end <= length ? end : -1;
}

// Skips an error item standing at pos; -1 when it does not lie inside.
int32_t skip_error_item(const uint8_t* message, int32_t length, int32_t pos) {
    if (pos + kPmlItemHeaderSize <= length && PmlItemType(message + pos) == PmlTypeErrorCode)
        return next_item(message, length, pos);
    // Also reached when too few bytes are left for a header: pos comes back unchanged, and the
    // caller has to check the bounds itself.
    return pos;
}

// Takes the OID only from a request that starts with a whole OID item of 1 to 12 bytes. Otherwise
// oid_length stays 0 and a reply is matched by its command alone.
void record_pending(PmlPendingRequest& pending, const uint8_t* request, int32_t length) {
    // Cleared first, so that an early return cannot leave the previous request's OID to be
    // compared.
    pending = PmlPendingRequest{};
    pending.command = request[0];
    if (length < 1 + kPmlItemHeaderSize || PmlItemType(request + 1) != PmlTypeOid)
        return;
    const int32_t oid_length = PmlItemLength(request + 1);
    // A 6-byte request can hold an OID of 3 bytes (1 + 2 + 3); a header claiming 4 would need 7
    // and is not recorded.
    if (oid_length < 1 || oid_length > kPmlMaxOidLength || 1 + kPmlItemHeaderSize + oid_length > length)
        return;
    pending.oid_length = static_cast<uint8_t>(oid_length);
    std::memcpy(pending.oid, request + 1 + kPmlItemHeaderSize, static_cast<size_t>(oid_length));
}

// The port whose request this thread is waiting on while it dispatches the
// manager window's notices (the requester runs on the window's thread).
thread_local const PmlPort* t_dispatching_for = nullptr;

bool on_thread_of(HWND window) {
    return window != 0 && GetWindowThreadProcessId(window, nullptr) == kernel::current_thread_id();
}

// What the requester makes of the stored reply (the steps after the wait).
int32_t examine_reply(const uint8_t* reply, int32_t length, int32_t capacity, uint8_t* value_out,
                      uint8_t* type_out) {
    if (reply == nullptr || length < kMinimumReply || reply[0] < kPmlReplyBit)
        return PmlErrBadReply;
    // A failure outcome is decided before the items are looked at, so its result does not depend
    // on them being well formed.
    if ((reply[1] & kPmlFailureBit) != 0) {
        switch (reply[1]) {
        case kPmlOutcomeError:
            return PmlErrPrinterError;
        case kPmlOutcomeRefused:
            return PmlErrRefusedObject;
        case kPmlOutcomeUnavailable:
            return PmlErrUnavailableObject;
        default:
            return PmlErrBadReply;
        }
    }
    // Items start after the command and outcome bytes. For a 13-byte reply with a 3-byte OID and a
    // 4-byte value, oid is 2, value is 7, and 7 + 2 + 4 = 13 meets the exact-length test below.
    const int32_t oid = skip_error_item(reply, length, 2);
    const int32_t value = oid < 0 ? -1 : next_item(reply, length, oid);
    if (value < 0 || value + kPmlItemHeaderSize > length)
        return PmlErrBadReply;
    // Written before the size checks, so a caller told that its buffer is too small still learns
    // the type.
    if (type_out != nullptr)
        *type_out = PmlItemType(reply + value);
    const int32_t value_length = PmlItemLength(reply + value);
    // The value must be the last item: trailing bytes make the reply bad just as a cut-off value
    // does.
    if (value + kPmlItemHeaderSize + value_length != length)
        return PmlErrBadReply;
    if (capacity < value_length)
        return PmlErrBufferTooSmall;
    std::memcpy(value_out, reply + value + kPmlItemHeaderSize, static_cast<size_t>(value_length));
    return value_length;
}

// The status moves from "waiting" only once: whichever of the requester's
// time-out and the manager window's store comes first.
bool leave_waiting(PmlPort& port, PmlReplyStatus status) {
    // When the status is no longer waiting the exchange fails and the earlier result stands.
    uint8_t expected = PmlReplyWaiting;
    return reply_status_ref(port).compare_exchange_strong(expected, status);
}

// Frees what the channel left behind and marks the port closed; a waiting
// request ends with -10.
void drop_port_channel(PmlProcess& pml, PmlPort& port) {
    free_trap_table(pml, port);
    pml.free(port.reply);
    port.reply = 0;
    port.reply_length = 0;
    port.channel = 0;
    // A plain store, not leave_waiting: closing also replaces a status that has already left
    // waiting. It comes last, after the record has let go of its blocks.
    reply_status_ref(port).store(PmlReplyClosed);
}

// Takes over the block: it is either freed here or becomes the port's stored reply, so the caller
// must not touch it afterwards.
void store_reply(PmlProcess& pml, PmlPort& port, uint8_t* block, int32_t length, bool waiting) {
    if (!waiting || !PmlReplyAnswers(pml.pending(port), block, length)) {
        pml.free(to_address(block));
        return;
    }
    pml.free(port.reply);
    port.reply = to_address(block);
    port.reply_length = static_cast<uint16_t>(length);
    // The status goes last, because a requester that sees it reads the reply address and length
    // straight away.
    leave_waiting(port, PmlReplyStored);
}

void handle_message(PmlProcess& pml, PmlPort& port, int32_t count, bool waiting) {
    // At least one byte is asked for, so a notice with count 0 still gets a block to pass to the
    // read.
    uint8_t* block = pml.allocate(static_cast<uint32_t>(std::max(count, 1)));
    const int32_t read = block != nullptr ? pml.mlc().read(static_cast<uint16_t>(port.channel), block, count) : -1;
    if (block == nullptr || read < count) {
        // Ends the request at once with PmlErrNotAvailable instead of letting it run into the
        // time-out.
        if (waiting)
            leave_waiting(port, PmlReplyUnread);
        pml.free(to_address(block));
        return;
    }
    if (count < 1) {
        pml.free(to_address(block));
        return;
    }
    switch (block[0]) {
    case PmlCmdTrap:
        PmlStoreTrapValues(pml, &port, block, count);
        pml.free(to_address(block));
        break;
    case PmlCmdSet | kPmlReplyBit:
        // The cache is refreshed first, since store_reply may free the block. This happens even
        // when nobody waits for the reply.
        PmlStoreTrapValues(pml, &port, block, count);
        store_reply(pml, port, block, count, waiting);
        break;
    case PmlCmdGet | kPmlReplyBit:
    case PmlCmdEnableTrap | kPmlReplyBit:
    case PmlCmdDisableTrap | kPmlReplyBit:
        store_reply(pml, port, block, count, waiting);
        break;
    default:
        pml.free(to_address(block));
        break;
    }
}

void refresh_cached_value(const PmlProcess& pml, PmlTrapEntry& entry, const uint8_t* data, int32_t length) {
    // A block of the same length is reused in place. The test for address 0 matters for empty
    // values: an entry without a value also has length 0 and would otherwise pass as a match.
    if (entry.value_length != length || entry.value == 0) {
        pml.free(entry.value);
        uint8_t* block = pml.allocate(static_cast<uint32_t>(std::max(length, 1)));
        entry.value = to_address(block);
        // If allocation fails, address and length both become 0, the pairing check_port demands of
        // an entry without a value.
        entry.value_length = block != nullptr ? static_cast<uint16_t>(length) : 0;
        if (block == nullptr)
            return;
    }
    std::memcpy(from_address<uint8_t>(entry.value), data, static_cast<size_t>(length));
}

} // namespace

// Decides whether a reply is kept or dropped, not whether it is good: what cannot be compared is
// let through, so that the requester gets an error from examine_reply rather than a time-out.
bool PmlReplyAnswers(const PmlPendingRequest& pending, const uint8_t* reply, int32_t length) {
    if (length < 1 || reply[0] != (pending.command | kPmlReplyBit))
        return false;
    const int32_t oid = skip_error_item(reply, length, 2);
    const int32_t oid_end = oid < 0 ? -1 : next_item(reply, length, oid);
    if (pending.oid_length == 0 || oid_end < 0 || PmlItemType(reply + oid) != PmlTypeOid)
        return true; // no whole OID to compare: the examination judges it
    const int32_t oid_length = PmlItemLength(reply + oid);
    if (oid_length < 1 || oid_length > kPmlMaxOidLength)
        return true;
    return oid_length == pending.oid_length &&
           std::memcmp(reply + oid + kPmlItemHeaderSize, pending.oid, static_cast<size_t>(oid_length)) == 0;
}

int32_t PmlOpenPortChannel(PmlProcess& pml, uint8_t port_index) {
    if (port_index >= kPmlPortCount)
        return PmlErrBadArgument;
    PmlPort& port = pml.port(port_index);
    // Held across the test of the channel, so two openers of one port cannot both find it closed.
    // The request mutex is taken before the global one.
    MutexHold request(pml.request_mutex(port), kPmlRequestMutexWaitMs);
    if (!request.held())
        return PmlErrTimedOut;
    if (port.channel != 0)
        return 1;
    uint16_t size = kPmlChannelSize;
    uint16_t handle = 0;
    uint8_t status_level = kPmlStatusLevel;
    int32_t opened = 0;
    {
        // The manager window is read and handed to the channel under one hold of the global mutex.
        MutexHold global(pml.global_mutex(), kernel::kInfinite);
        opened = pml.mlc().open_channel(port_index, kPmlPrinterSocket, MlcMessage, &size, &handle,
                                        pml.global().manager_window, MlcNotifyMessage, port_index, &status_level);
    }
    if (opened != 1 || handle == 0) {
        port.channel = 0;
        return PmlErrChannelRefused;
    }
    port.channel = static_cast<int16_t>(handle);
    port.trap_table = 0;
    port.trap_count = 0;
    pml.free(port.reply);
    port.reply = 0;
    port.reply_length = 0;
    // An idle port must not read as waiting, or an unasked message could be taken for a reply.
    reply_status_ref(port).store(PmlReplyStored);
    return 1;
}

void PmlClosePortChannel(PmlProcess& pml, PmlPort* port, CloseMode mode) {
    if (port == nullptr || port->channel == 0)
        return;
    // Declared outside the block below so that the global mutex, once taken, stays held from the
    // client check until the channel is closed. Force takes no mutex here.
    std::optional<MutexHold> global;
    if (mode == CloseMode::IfUnused) {
        global.emplace(pml.global_mutex(), kernel::kInfinite);
        if (pml.clients().port_has_clients(*port))
            return;
    }
    free_trap_table(pml, *port);
    pml.free(port->reply);
    port->reply = 0;
    port->reply_length = 0;
    [[maybe_unused]] const int32_t closed = pml.mlc().close_channel(static_cast<uint16_t>(port->channel));
    port->channel = 0;
}

int32_t PmlTransact(PmlProcess& pml, PmlPort* port, const uint8_t* request, int32_t request_length,
                    int32_t capacity, uint8_t* value_out, uint8_t* type_out) {
    if (port == nullptr || request == nullptr || request_length < 1 || capacity < 0)
        return PmlErrBadArgument;
    if (port->channel == 0)
        return PmlErrNotAvailable;
    // A manager whose host has died has nobody polling its channels, so the
    // printer's traps would never come: its channels are ended (their
    // clients hear them closed), and the next registration brings a new host.
    // A host still starting is waited for as before.
    if (PmlManagerOrphaned(pml))
        return PmlErrChannelClosed;
    MutexHold hold(pml.request_mutex(*port), kPmlRequestMutexWaitMs);
    if (!hold.held())
        return PmlErrTimedOut;
    // The channel may have gone while this request waited for the mutex.
    if (!pml.check_port(*port) || port->channel == 0)
        return PmlErrNotAvailable;

    record_pending(pml.pending(*port), request, request_length);
    // Clears a signal left by an earlier notice, which would end the first hand-over wait too
    // soon.
    [[maybe_unused]] auto cleared = kernel::reset_event(pml.reply_event(*port));
    // Must come before the write: the answer can arrive as soon as the request is out, and a reply
    // that finds no waiting status is dropped.
    reply_status_ref(*port).store(PmlReplyWaiting);
    const int32_t written = pml.mlc().write(static_cast<uint16_t>(port->channel), request, request_length);
    if (written != request_length) {
        // Takes the port out of waiting, so that an answer to the partly written request is not
        // stored.
        leave_waiting(*port, PmlReplyStored);
        return PmlErrBadReply;
    }
    PmlWaitForReply(pml, *port);

    switch (reply_status_ref(*port).load()) {
    case PmlReplyClosed:
        return PmlErrChannelClosed;
    case PmlReplyTimedOut:
        return PmlErrTimedOut;
    case PmlReplyUnread:
        return PmlErrNotAvailable;
    default:
        break;
    }
    if (value_out == nullptr)
        return 0;
    // The reply's address is about to be followed, and the record may have changed during the
    // wait, so it is checked again.
    if (!pml.check_port(*port))
        return PmlErrBadReply;
    // The value is copied out while the request mutex is still held; the block stays with the port
    // until a later reply or a close frees it.
    return examine_reply(from_address<uint8_t>(port->reply), port->reply_length, capacity, value_out, type_out);
}

void PmlWaitForReply(PmlProcess& pml, PmlPort& port) {
    const HWND window = pml.global().manager_window;
    // On the window's own thread nobody else would dispatch the notice that brings the reply, so
    // the loop has to do it.
    const bool manager_thread = on_thread_of(window);
    const uint32_t start = kernel::get_tick_count();
    while (reply_status_ref(port).load() == PmlReplyWaiting) {
        const uint32_t now = kernel::get_tick_count();
        pml.mlc().poll_channels();
        if (manager_thread) {
            t_dispatching_for = &port;
            MSG msg;
            // The filter takes channel notices only; the window's other messages stay queued.
            while (PeekMessage(&msg, window, MlcNotifyMessage, MlcNotifyMessage, PM_REMOVE))
                DispatchMessage(&msg);
            t_dispatching_for = nullptr;
            kernel::sleep_ms(0);
        } else if (port.channel != 0 && pml.mlc().read(static_cast<uint16_t>(port.channel), nullptr, 0) > 0) {
            // The poll brought a message, and the manager window has been
            // told of it: it needs the port to read it. Polling on would take
            // the port from it again and again; wait until it is done.
            [[maybe_unused]] auto handed =
                kernel::wait_for_single(pml.reply_event(port), kPmlHandOverWaitMs);
        } else {
            kernel::sleep_ms(0);
        }
        // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives 32
        // ms. The test follows the poll and dispatch, so a reply stored in this pass wins over the
        // time-out.
        if (now - start > kPmlReplyWaitMs)
            leave_waiting(port, PmlReplyTimedOut);
    }
}

void PmlStoreTrapValues(PmlProcess& pml, PmlPort* port, const uint8_t* message, int32_t length) {
    if (port == nullptr || message == nullptr || length < 1)
        return;
    const bool trap = message[0] == PmlCmdTrap;
    int32_t pos = 1;
    // A Set reply has an outcome byte before its groups, a trap has none. A failed Set changes no
    // cached value.
    if (!trap) {
        if (length < 2 || (message[1] & kPmlFailureBit) != 0)
            return;
        pos = 2;
    }
    // A group is an optional error item, an OID item and a value item. In a 9-byte trap with a
    // 3-byte OID and a 1-byte value, oid is 1, value is 6 and end is 9, which ends the loop.
    while (pos < length) {
        const int32_t oid = skip_error_item(message, length, pos);
        if (oid < 0 || oid + kPmlItemHeaderSize > length || PmlItemType(message + oid) != PmlTypeOid)
            break;
        const int32_t oid_length = PmlItemLength(message + oid);
        const int32_t value = next_item(message, length, oid);
        if (oid_length == 0 || oid_length > kPmlMaxOidLength || value < 0)
            break;
        // The whole value must lie inside the message before the cache is touched; groups already
        // handled keep their new values.
        const int32_t end = next_item(message, length, value);
        if (end < 0)
            break;
        const int32_t index = PmlFindTrap(message + oid + kPmlItemHeaderSize, oid_length, *port);
        if (index >= 0) {
            refresh_cached_value(pml, trap_entries(*port)[index], message + value + kPmlItemHeaderSize,
                                 PmlItemLength(message + value));
            // A Set reply refreshes the cache without marking the entry as changed for its
            // clients.
            if (trap)
                pml.clients().mark_trap_pending(*port, static_cast<uint16_t>(index));
        }
        pos = end;
    }
    // Sent after the loop, so a trap that was malformed or named no watched OID is acknowledged
    // too.
    if (trap && port->channel != 0)
        [[maybe_unused]] const int32_t acked =
            pml.mlc().write(static_cast<uint16_t>(port->channel), kPmlTrapAck, sizeof kPmlTrapAck);
}

bool PmlIsRequestWaiting(PmlProcess& pml, PmlPort* port) {
    // This thread's own request: no need to let go of the mutex to know.
    if (t_dispatching_for == port)
        return reply_status_ref(*port).load() == PmlReplyWaiting;
    const kernel::Handle mutex = pml.request_mutex(*port);
    if (kernel::release_mutex(mutex).ok()) {
        // This thread holds it: its own request waits (or none does).
        [[maybe_unused]] auto again = kernel::wait_for_single(mutex, kernel::kInfinite);
        return reply_status_ref(*port).load() == PmlReplyWaiting;
    }
    // A try without waiting: getting the mutex shows that no requester holds the port, so it is
    // given back at once and the status is not consulted.
    auto tried = kernel::wait_for_single(mutex, 0);
    if (tried.ok() && tried->status != kernel::WaitStatus::TimedOut) {
        [[maybe_unused]] auto released = kernel::release_mutex(mutex);
        return false;
    }
    // Someone else holds the mutex, but perhaps to open the channel or to examine a reply already
    // stored, so the status decides.
    return reply_status_ref(*port).load() == PmlReplyWaiting;
}

void PmlHandleChannelEvent(PmlProcess& pml, WPARAM wParam, LPARAM lParam) {
    if (wParam >= kPmlPortCount)
        return;
    PmlPort& port = pml.port(static_cast<uint8_t>(wParam));
    // The result is not needed: a damaged channel has been set to 0 by now, and the message branch
    // stops on that.
    pml.check_port(port);
    const auto event = static_cast<uint16_t>(lParam & 0xFFFF);
    // An lParam of 0x000D0002 splits into count 13 and event 2.
    const auto count = static_cast<int32_t>((static_cast<uint32_t>(lParam) >> 16) & 0xFFFF);
    if (event == MlcEventMessage) {
        if (port.channel == 0)
            return;
        handle_message(pml, port, count, PmlIsRequestWaiting(pml, &port));
    } else if (event == MlcEventClosed) {
        // Client registrations name trap table entries by index, so the clients are ended while
        // the table still stands.
        pml.clients().end_port_clients(port);
        drop_port_channel(pml, port);
    }
    // Signalled even when the message was dropped or could not be read, so that a requester in its
    // hand-over wait looks at the status again.
    [[maybe_unused]] auto done = kernel::set_event(pml.reply_event(port));
}

} // namespace qvr::pml
