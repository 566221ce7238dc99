/*
 * Carries out the object calls of registered clients and exports them through with_manager, which
 * supplies the process state. A call looks up its client and port under ClientHold, lets go of the
 * hold while PmlTransact talks to the printer, and takes a new hold before it changes shared
 * tables. Each port has a trap table whose entries cache a value in wire form and count the
 * registrations that refer to them; each client has an array of registrations that name entries by
 * index. Values are encoded or decoded only at the edge, between the caller's buffers and the wire
 * form.
 */
#include "pml/ObjectFunctions.h"

#include "pml/Clients.h"
#include "pml/Codec.h"
#include "pml/RequestPath.h"
#include "pml/TrapTable.h"
#include "platform/kernel/Wait.h"

#include <algorithm>
#include <cstring>

namespace qvr::pml {

namespace {

// An item header holds a 10-bit length, so a value has at most 1023 bytes and fits every buffer of
// this size.
constexpr int32_t kReplyValueSize = 1024;
// The entry that was watched went before the registration was added: its
// trap was disabled, so EnableTrap is sent after all.
constexpr int32_t kEnableAgain = 2;

// The upper limit also guards the copy into the fixed OID field of a trap entry, so this test must
// come before any use of the OID.
bool bad_oid(const uint8_t* oid, int32_t length) {
    return oid == nullptr || length < 1 || length > kPmlMaxOidLength;
}

// A block of the area for the length of one call.
class CallBlock {
public:
    // The allocation can fail, so users test data() for null before they write. The destructor
    // frees the block on every return path.
    CallBlock(const PmlProcess& pml, uint32_t size) : m_pml(pml), m_data(pml.allocate(size)) {}
    ~CallBlock() { m_pml.free(to_address(m_data)); }
    CallBlock(const CallBlock&) = delete;
    CallBlock& operator=(const CallBlock&) = delete;
    uint8_t* data() const { return m_data; }

private:
    const PmlProcess& m_pml;
    uint8_t* m_data;
};

// PML_GLOBAL_MUTEX and the client table, for one look at a client.
struct ClientHold {
    // Members are built in declaration order and destroyed in reverse, so the mutex is taken
    // before the table is locked and released after it is unlocked. Swapping the two fields would
    // break that order.
    explicit ClientHold(PmlProcess& pml) : global(pml.global_mutex(), kernel::kInfinite), table(pml) {}
    MutexHold global;
    ClientTableLock table;
};

// The slot of a valid id whose slot is in use (held), else null.
PmlClient* client_of(PmlProcess& pml, const ClientHold& hold, int32_t id) {
    // Ids start at 1 and slots at 0, so id 1 is slots()[0]. The returned pointer is good only
    // while the caller keeps its hold.
    if (PmlIsBadClientId(pml, id) || hold.table.slots() == nullptr)
        return nullptr;
    PmlClient& client = hold.table.slots()[id - 1];
    return client.port != 0 ? &client : nullptr;
}

// The hold ends on return, so the client may be gone by the time the caller uses the port. Code
// that goes on to change the tables must look the client up again, as enable_once does.
PmlPort* port_of_client(PmlProcess& pml, int32_t id) {
    ClientHold hold(pml);
    const PmlClient* client = client_of(pml, hold, id);
    return client != nullptr ? from_address<PmlPort>(client->port) : nullptr;
}

// command, then the OID item: OID length + 3 bytes.
void write_oid_request(uint8_t command, const uint8_t* oid, int32_t oid_length, uint8_t* out) {
    // An OID of 3 bytes gives 6 bytes in all: the command, a 2-byte header and the OID.
    out[0] = command;
    PmlWriteItemHeader(PmlTypeOid, static_cast<uint16_t>(oid_length), out + 1);
    std::memcpy(out + 3, oid, static_cast<size_t>(oid_length));
}

// A Set request into out, which has room for OID length + value length + 5
// bytes: its length, or an encoding error.
int32_t write_set_request(const uint8_t* oid, int32_t oid_length, const uint8_t* value, uint8_t type,
                          int32_t value_length, uint8_t* out) {
    if (value_length > kPmlMaxItemLength)
        return PmlErrBadArgument;
    write_oid_request(PmlCmdSet, oid, oid_length, out);
    uint8_t* item = out + 3 + oid_length;
    // The value is encoded behind a gap left for its header, because the header needs the wire
    // length, which is known only afterwards. A 4-byte host integer of 5 shrinks to 1 byte; with a
    // 3-byte OID the request is then 3 + 1 + 5 = 9 bytes.
    const int32_t encoded = PmlEncodeValue(value, value_length, type, value_length, item + kPmlItemHeaderSize);
    if (encoded < 0)
        return encoded;
    PmlWriteItemHeader(type, static_cast<uint16_t>(encoded), item);
    return oid_length + encoded + 5;
}

// Copies a cached value (wire form) under the hold: its length, or
// PmlErrBadArgument when it has no block.
int32_t copy_cached(const PmlTrapEntry& entry, uint8_t* out, uint8_t* type) {
    // A block address of 0 means no value at all, whereas a block with length 0 is a valid empty
    // value and returns 0.
    if (entry.value == 0)
        return PmlErrBadArgument;
    const int32_t length = std::min<int32_t>(entry.value_length, kReplyValueSize);
    std::memcpy(out, from_address<uint8_t>(entry.value), static_cast<size_t>(length));
    *type = entry.type;
    return length;
}

// Under the hold: the port's first free entry, the table grown by one when
// none is free, or -1 when it cannot grow.
int32_t take_trap_entry(const PmlProcess& pml, PmlPort& port) {
    PmlTrapEntry* entries = trap_entries(port);
    for (int32_t i = 0; entries != nullptr && i < port.trap_count; ++i)
        if (entries[i].references == 0)
            return i;
    // Registrations store the index in 16 bits, and the count itself must not wrap to 0.
    if (port.trap_count == UINT16_MAX)
        return -1;
    const uint32_t size = (port.trap_count + 1u) * sizeof(PmlTrapEntry);
    void* grown = entries != nullptr ? ReAllocateMapMem(pml.area(), entries, size) : pml.allocate(size);
    if (grown == nullptr)
        return -1;
    // The new address must be stored before trap_entries is used again, because the block may have
    // moved.
    port.trap_table = to_address(grown);
    const int32_t index = port.trap_count++;
    // The added memory has no defined content; clearing it gives the entry no references and no
    // value block.
    trap_entries(port)[index] = PmlTrapEntry{};
    return index;
}

// A client holds at most one registration for an entry, because enable_once asks here before it
// adds one.
int32_t find_registration(const PmlClient& client, int32_t trap_index) {
    const PmlTrapRegistration* regs = registrations_of(client);
    for (int32_t r = 0; regs != nullptr && r < client.registrations; ++r)
        if (regs[r].trap_index == trap_index)
            return r;
    return -1;
}

} // namespace

// Returns the decoded length, so an empty string gives 0 and is still a success. The caller's
// length is written only when decoding succeeds, but the type is stored before that.
int32_t PmlGetObjectValue(PmlProcess& pml, int32_t id, const uint8_t* oid, int32_t oid_length, uint8_t* buffer,
                          int32_t size, uint8_t* type_out, int32_t* length_out) {
    PmlPort* port = port_of_client(pml, id);
    if (port == nullptr || bad_oid(oid, oid_length) || buffer == nullptr || size == 0 || length_out == nullptr ||
        type_out == nullptr)
        return PmlErrBadArgument;
    CallBlock request(pml, static_cast<uint32_t>(oid_length) + 3);
    CallBlock value(pml, kReplyValueSize);
    if (request.data() == nullptr || value.data() == nullptr)
        return PmlErrNoRoom;
    write_oid_request(PmlCmdGet, oid, oid_length, request.data());
    uint8_t type = 0;
    // Stays -1 when the port does not watch the OID, which is what sends the Get below. A cached
    // length of 0 counts as found.
    int32_t length = -1;
    {
        ClientHold hold(pml);
        // Lookup and copy share one hold, so the entry's block cannot be replaced or freed by
        // another holder between them.
        if (const int32_t index = PmlFindTrap(oid, oid_length, *port); index >= 0)
            length = copy_cached(trap_entries(*port)[index], value.data(), &type);
        // An entry without a block ends the call here; its code, -3, would otherwise pass for "not
        // cached" in the test below.
        if (length == PmlErrBadArgument)
            return length;
    }
    if (length < 0) {
        length = PmlTransact(pml, port, request.data(), oid_length + 3, kReplyValueSize, value.data(), &type);
        if (length < 0)
            return length;
    }
    *type_out = type;
    // Cached values and replies are both in wire form, so one decoding step serves both paths.
    int32_t decoded = 0;
    if (const int32_t result = PmlDecodeValue(value.data(), length, type, size, buffer, &decoded); result < 0)
        return result;
    *length_out = decoded;
    return decoded;
}

// Returns 1 on success and hands back the value from the printer's reply, not the one passed in.
int32_t PmlSetObjectValue(PmlProcess& pml, int32_t id, const uint8_t* oid, int32_t oid_length, const uint8_t* value,
                          uint8_t type, int32_t value_length, uint8_t* reply, int32_t reply_size,
                          int32_t* reply_length) {
    PmlPort* port = port_of_client(pml, id);
    if (port == nullptr || bad_oid(oid, oid_length) || value == nullptr || reply == nullptr || reply_size <= 0 ||
        reply_length == nullptr || value_length < 0 || value_length > kPmlMaxItemLength)
        return PmlErrBadArgument;
    CallBlock answer(pml, kReplyValueSize);
    // Sized for the host length, which is the most the encoded value may take; the request
    // actually sent can be shorter.
    CallBlock request(pml, static_cast<uint32_t>(oid_length + value_length + 5));
    if (answer.data() == nullptr || request.data() == nullptr)
        return PmlErrNoRoom;
    const int32_t length = write_set_request(oid, oid_length, value, type, value_length, request.data());
    if (length < 0)
        return length;
    // The reply's type is not asked for, as the reply is decoded with the type that was sent.
    const int32_t got = PmlTransact(pml, port, request.data(), length, kReplyValueSize, answer.data(), nullptr);
    if (got < 0)
        return got;
    int32_t decoded = 0;
    if (const int32_t result = PmlDecodeValue(answer.data(), got, type, reply_size, reply, &decoded); result < 0)
        return result;
    *reply_length = decoded;
    return 1;
}

namespace {

// One attempt at watching an OID: look under a hold, ask the printer without it, then look again
// under a new hold and add the registration. Everything learned under the first hold may have
// changed by the second.
int32_t enable_once(PmlProcess& pml, int32_t id, const uint8_t* oid, int32_t oid_length, int16_t tag) {
    if (bad_oid(oid, oid_length))
        return PmlErrBadArgument;
    PmlPort* port = nullptr;
    bool watched = false;
    {
        ClientHold hold(pml);
        const PmlClient* client = client_of(pml, hold, id);
        if (client == nullptr)
            return PmlErrBadArgument;
        // A client with neither a window nor a callback has no way to be told of a trap, so it is
        // refused before the printer is asked.
        if (client->notify_window == 0 && client->callback == 0)
            return PmlErrNoNotification;
        port = from_address<PmlPort>(client->port);
        watched = PmlFindTrap(oid, oid_length, *port) >= 0;
    }
    CallBlock request(pml, static_cast<uint32_t>(oid_length) + 3);
    CallBlock value(pml, kReplyValueSize);
    if (request.data() == nullptr || value.data() == nullptr)
        return PmlErrNoRoom;
    uint8_t type = 0;
    int32_t length = 0;
    // Only an OID with no entry yet needs EnableTrap; later watchers share the entry that is
    // there.
    if (!watched) {
        write_oid_request(PmlCmdEnableTrap, oid, oid_length, request.data());
        length = PmlTransact(pml, port, request.data(), oid_length + 3, kReplyValueSize, value.data(), &type);
        if (length < 0)
            return length;
    }
    ClientHold hold(pml);
    PmlClient* client = client_of(pml, hold, id);
    // While no hold was kept, the client may have unregistered, its slot may have gone to a client
    // of another port, or the channel may have closed.
    if (client == nullptr || client->port != to_address(port) || port->channel == 0)
        return PmlErrChannelClosed;
    int32_t index = PmlFindTrap(oid, oid_length, *port);
    // No EnableTrap was sent in this attempt, so there is no fresh value to fill a new entry with.
    // The caller starts over.
    if (index < 0 && watched)
        return kEnableAgain;
    bool filled = false;
    // If another client added the entry during the exchange, it is used as it stands and this
    // reply is dropped.
    if (index < 0) {
        // An empty reply still gets a block of 1 byte, because address 0 would mark the entry as
        // having no value.
        uint8_t* cached = pml.allocate(static_cast<uint32_t>(std::max(length, 1)));
        index = cached != nullptr ? take_trap_entry(pml, *port) : -1;
        if (index < 0) {
            pml.free(to_address(cached));
            return PmlErrNoRoom;
        }
        PmlTrapEntry& entry = trap_entries(*port)[index];
        // A free entry that is taken again may still own an old value block, which must go before
        // the entry is cleared.
        pml.free(entry.value);
        entry = PmlTrapEntry{};
        std::memcpy(entry.oid, oid, static_cast<size_t>(oid_length));
        entry.oid_length = static_cast<uint16_t>(oid_length);
        entry.hash = PmlOidHash(oid, oid_length);
        entry.type = type;
        std::memcpy(cached, value.data(), static_cast<size_t>(length));
        entry.value = to_address(cached);
        entry.value_length = static_cast<uint16_t>(length);
        filled = true;
    }
    // Enabling the same OID twice succeeds without a second registration or reference; the first
    // tag stays in force.
    if (find_registration(*client, index) >= 0)
        return 1;
    const uint32_t size = (client->registrations + 1u) * sizeof(PmlTrapRegistration);
    PmlTrapRegistration* regs = registrations_of(*client);
    void* grown = regs != nullptr ? ReAllocateMapMem(pml.area(), regs, size) : pml.allocate(size);
    if (grown == nullptr || client->registrations == UINT16_MAX) {
        if (filled) {
            // A fresh entry nobody references stays free; its value goes.
            PmlTrapEntry& entry = trap_entries(*port)[index];
            pml.free(entry.value);
            entry.value = 0;
            entry.value_length = 0;
        }
        return PmlErrNoRoom;
    }
    // The array may have moved, so its address is stored before the new element is written through
    // registrations_of.
    client->registration = to_address(grown);
    registrations_of(*client)[client->registrations++] =
        PmlTrapRegistration{tag, static_cast<uint16_t>(index), 0};
    // One reference for each registration: this keeps take_trap_entry from handing the entry to
    // another OID.
    ++trap_entries(*port)[index].references;
    return 1;
}

} // namespace

// Tries again while the watched entry vanishes between the two looks. After three such attempts it
// gives up, so kEnableAgain does not reach the caller.
int32_t PmlEnableNotification(PmlProcess& pml, int32_t id, const uint8_t* oid, int32_t oid_length, int16_t tag) {
    int32_t result = kEnableAgain;
    for (int attempt = 0; result == kEnableAgain && attempt < 3; ++attempt)
        result = enable_once(pml, id, oid, oid_length, tag);
    return result == kEnableAgain ? PmlErrChannelClosed : result;
}

int32_t PmlDisableNotification(PmlProcess& pml, int32_t id, const uint8_t* oid, int32_t oid_length) {
    if (bad_oid(oid, oid_length))
        return PmlErrBadArgument;
    int32_t registration = -1;
    {
        ClientHold hold(pml);
        const PmlClient* client = client_of(pml, hold, id);
        if (client == nullptr)
            return PmlErrBadArgument;
        const PmlPort* port = from_address<PmlPort>(client->port);
        // Disabling something that is not watched counts as success, here and at the two later
        // tests.
        if (client->registrations == 0 || port->trap_table == 0)
            return 1;
        const int32_t index = PmlFindTrap(oid, oid_length, *port);
        if (index < 0)
            return 1;
        registration = find_registration(*client, index);
    }
    if (registration < 0)
        return 1;
    return PmlDropRegistration(pml, id, static_cast<uint16_t>(registration), true);
}

// Delivers one pending trap for each call: 1 with a value, 0 when none is left, negative on an
// error. A client drains its traps by calling until it gets 0. The first pending registration in
// array order is served, and the tag tells the caller which OID it was.
int32_t PmlReadTrap(PmlProcess& pml, int32_t id, int16_t* tag, uint8_t* buffer, int32_t size, int32_t* length,
                    uint8_t* type) {
    ClientHold hold(pml);
    PmlClient* client = client_of(pml, hold, id);
    if (client == nullptr || tag == nullptr || buffer == nullptr || length == nullptr || type == nullptr)
        return PmlErrBadArgument;
    if (client->registrations == 0)
        return PmlErrNoNotification;
    if (client->pending <= 0)
        return 0;
    PmlTrapRegistration* regs = registrations_of(*client);
    const PmlPort& port = *from_address<PmlPort>(client->port);
    for (uint16_t r = 0; regs != nullptr && r < client->registrations; ++r) {
        if (regs[r].pending == 0)
            continue;
        const PmlTrapEntry* entry = entry_of(port, regs[r]);
        if (entry == nullptr || entry->value == 0)
            return PmlErrBadArgument;
        *tag = regs[r].tag;
        *type = entry->type;
        int32_t decoded = 0;
        // A failure leaves the registration pending, so a caller whose buffer was too small can
        // read the same trap again with a larger one.
        const int32_t result = PmlDecodeValue(from_address<uint8_t>(entry->value), entry->value_length, entry->type,
                                              size, buffer, &decoded);
        if (result < 0)
            return result;
        *length = decoded;
        // The flag and the client's count change together, as the count stands for the
        // registrations still marked pending.
        regs[r].pending = 0;
        --client->pending;
        return 1;
    }
    // The count promised a trap but no registration is marked, so the count is brought back in
    // line with the array.
    client->pending = 0;
    return 0;
}

} // namespace qvr::pml

using namespace qvr::pml;

namespace {

// Runs the call with the attached process state, or returns PmlErrNotAvailable when no instance is
// set.
template <typename Call> int32_t with_manager(Call call) {
    PmlProcess* pml = PmlProcess::instance();
    return pml != nullptr ? call(*pml) : PmlErrNotAvailable;
}

} // namespace

extern "C" int32_t PMLGetObjectValue(int32_t id, const uint8_t* oid, int32_t oid_length, uint8_t* buffer,
                                     int32_t size, uint8_t* type, int32_t* length) {
    return with_manager([&](PmlProcess& pml) {
        return PmlGetObjectValue(pml, id, oid, oid_length, buffer, size, type, length);
    });
}

extern "C" int32_t PMLSetObjectValue(int32_t id, const uint8_t* oid, int32_t oid_length, const uint8_t* value,
                                     uint8_t type, int32_t value_length, uint8_t* reply, int32_t reply_size,
                                     int32_t* reply_length) {
    return with_manager([&](PmlProcess& pml) {
        return PmlSetObjectValue(pml, id, oid, oid_length, value, type, value_length, reply, reply_size,
                                 reply_length);
    });
}

extern "C" int32_t PMLEnableNotification(int32_t id, const uint8_t* oid, int32_t oid_length, int16_t tag) {
    return with_manager([&](PmlProcess& pml) { return PmlEnableNotification(pml, id, oid, oid_length, tag); });
}

extern "C" int32_t PMLDisableNotification(int32_t id, const uint8_t* oid, int32_t oid_length) {
    return with_manager([&](PmlProcess& pml) { return PmlDisableNotification(pml, id, oid, oid_length); });
}

extern "C" int32_t PMLReadTrap(int32_t id, int16_t* tag, uint8_t* buffer, int32_t size, int32_t* length,
                               uint8_t* type) {
    return with_manager([&](PmlProcess& pml) { return PmlReadTrap(pml, id, tag, buffer, size, length, type); });
}

// Builds the request for the caller and sends nothing, so it needs neither a client id nor the
// manager. out_size gives the room on entry and the bytes written on success; on an error it is
// left alone.
extern "C" int32_t PMLMakeSetXferSyntax(uint8_t* out, int32_t* out_size, const uint8_t* oid, int32_t oid_length,
                                        const uint8_t* value, uint8_t type, int32_t value_length) {
    if (out == nullptr || out_size == nullptr || value == nullptr || *out_size <= 0 || bad_oid(oid, oid_length) ||
        value_length <= 0)
        return PmlErrBadArgument;
    // The sum is made in 64 bits so that a huge value_length cannot wrap. Room is asked for the
    // host length: a 3-byte OID with a 4-byte integer needs 12 bytes, even if the value 5 then
    // makes a request of only 9.
    if (static_cast<int64_t>(oid_length) + value_length + 5 > *out_size)
        return PmlErrBufferTooSmall;
    const int32_t length = write_set_request(oid, oid_length, value, type, value_length, out);
    if (length < 0)
        return length;
    *out_size = length;
    return 1;
}
