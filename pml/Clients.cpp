#include "pml/Clients.h"

#include "pml/ManagerWindow.h"
#include "pml/RequestPath.h"
#include "pml/TrapTable.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Thread.h"
#include "platform/user/InputIdle.h"
#include "platform/user/Message.h"
#include "platform/user/Window.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace qvr::pml {

namespace {

// Pause between two looks at the manager's state once the host is idle, so that the wait does not
// spin.
constexpr uint32_t kReadyPollMs = 10;

// The address and length are cleared with the block, so the entry, which stays in the trap table,
// never names freed memory.
void free_cached_value(const PmlProcess& pml, PmlTrapEntry& entry) {
    pml.free(entry.value);
    entry.value = 0;
    entry.value_length = 0;
}

// Takes one registration out of the client's array: the last one moves into
// its place and the array shrinks (a shrink that fails keeps the larger
// block, which stays valid).
void remove_registration(const PmlProcess& pml, PmlClient& client, uint16_t index) {
    PmlTrapRegistration* regs = registrations_of(client);
    if (regs == nullptr || index >= client.registrations)
        return;
    // client.pending counts the registrations whose pending flag is set, so a pending one that
    // leaves takes its count along. Otherwise the count would never return to zero and
    // PmlMarkTrapPending would post no further notice.
    if (regs[index].pending != 0 && client.pending > 0)
        --client.pending;
    const uint16_t remaining = static_cast<uint16_t>(client.registrations - 1);
    client.registrations = remaining;
    if (remaining == 0) {
        pml.free(client.registration);
        client.registration = 0;
        client.pending = 0;
        return;
    }
    // With three registrations and index 0 removed, remaining is 2 and regs[2] is copied over
    // regs[0]. Order is not kept, and the block may move in the shrink, so callers must not use an
    // older pointer into the array afterwards.
    regs[index] = regs[remaining];
    if (void* smaller = ReAllocateMapMem(pml.area(), regs, remaining * sizeof(PmlTrapRegistration)))
        client.registration = to_address(smaller);
}

// The callbacks this process registered, by hidden window: the manager
// window's procedure calls only these, and only for their own slot.
// A callback's address has no meaning in another process (nor fits the
// slot's 32 bits): the slot holds this process's token for it.
struct HiddenClient {
    uint16_t slot;
    uint32_t token;
    PmlNotifyCallback callback;
};
// Guards the map and the token counter within this process. It is released before the global mutex
// is taken and never held during a callback, so the two locks are not nested here.
std::mutex g_hidden_mutex;
std::map<HWND, HiddenClient> g_hidden;
uint32_t g_last_token = 0;

uint32_t remember_hidden(HWND window, uint16_t slot, PmlNotifyCallback callback) {
    std::lock_guard lock(g_hidden_mutex);
    // Token 0 is skipped when the counter wraps, because a slot whose callback field is 0 counts
    // as having no callback: after 0xFFFFFFFF comes 1.
    if (++g_last_token == 0)
        ++g_last_token;
    g_hidden[window] = HiddenClient{slot, g_last_token, callback};
    return g_last_token;
}

// The pid is stored as two 16-bit halves: 0x00012345 becomes low 0x2345 and high 0x0001.
// client_owner puts them together again.
void set_owner(PmlClient& client, uint32_t pid) {
    client.owner_low = static_cast<uint16_t>(pid & 0xFFFF);
    client.owner_high = static_cast<uint16_t>(pid >> 16);
}

// The port channels' notices go to the manager window they were opened
// with: when that window died with its host, the channels are as good as
// closed. Their clients are ended as on the closed event, so that the next
// registration opens a fresh channel bound to the new manager window.
void end_orphaned_channels(PmlProcess& pml) {
    for (uint8_t i = 0; i < kPmlPortCount; ++i) {
        PmlPort& port = pml.port(i);
        if (port.channel == 0)
            continue;
        // The clients are told and their slots cleared while the port is still intact; the channel
        // is closed next, and the reply status turns to closed last.
        PmlPortClosed(pml, port);
        PmlClosePortChannel(pml, &port, CloseMode::Force);
        reply_status_ref(port).store(PmlReplyClosed);
    }
}

} // namespace

namespace {

enum class ManagerState { Alive, Orphaned, NotReady };

// Whether the manager is ready with a live window; one whose window died
// with its host is made not ready, and its channels are ended.
ManagerState check_manager(PmlProcess& pml) {
    bool orphaned = false;
    {
        MutexHold global(pml.global_mutex(), kernel::kInfinite);
        PmlGlobal& g = pml.global();
        if (g.state == PmlManagerReady && g.manager_window != 0 && IsWindow(g.manager_window))
            return ManagerState::Alive;
        if (g.state == PmlManagerReady) {
            // The host died with its window: the next one makes the manager again.
            g.state = PmlManagerNotReady;
            g.manager_window = 0;
            orphaned = true;
        }
    }
    if (!orphaned)
        return ManagerState::NotReady;
    end_orphaned_channels(pml);
    return ManagerState::Orphaned;
}

} // namespace

bool PmlManagerAlive(PmlProcess& pml) { return check_manager(pml) == ManagerState::Alive; }

bool PmlManagerOrphaned(PmlProcess& pml) { return check_manager(pml) == ManagerState::Orphaned; }

namespace {

// Under PML_GLOBAL_MUTEX: the first free slot (the table grown by one when
// none is free), marked as the port's and this process's. The slot index, or
// PmlErrNoRoom.
int32_t take_slot(PmlProcess& pml, PmlPort& port) {
    PmlGlobal& g = pml.global();
    void* area = pml.area();
    NamedBlockKey key = pml.clients_key();
    auto* slots = pml.lock_clients(key);
    if (slots == nullptr) {
        key = AllocateNamedMapMem(area, sizeof(PmlClient) * kPmlInitialClientSlots, kPmlClientsBlock);
        pml.set_clients_key(key);
        slots = pml.lock_clients(key);
        if (slots == nullptr)
            return PmlErrNoRoom;
    }
    pml.check_records(slots); // what is damaged is dropped; a table past the area starts again
    if (g.client_slots == 0) {
        // The manager was ended: every slot was freed; start again with six.
        for (int i = 0; i < kPmlInitialClientSlots; ++i)
            slots[i] = PmlClient{};
        g.client_slots = kPmlInitialClientSlots;
    }
    int32_t slot = -1;
    for (uint16_t i = 0; i < g.client_slots && slot < 0; ++i)
        if (slots[i].port == 0)
            slot = i;
    if (slot < 0) {
        pml.unlock_clients(key);
        const uint16_t count = g.client_slots;
        const uint32_t size = (count + 1u) * sizeof(PmlClient);
        NamedBlockKey grown = ReAllocateNamedMapMemKey(area, size, key);
        if (grown == 0) {
            // Locked: perhaps by a process that died holding the lock.
            pml.drop_dead_lock_holders(key);
            grown = ReAllocateNamedMapMemKey(area, size, key);
        }
        slots = pml.lock_clients(key);
        if (slots == nullptr)
            return PmlErrNoRoom;
        if (grown == 0) {
            pml.unlock_clients(key);
            return PmlErrNoRoom; // the table stays as it was
        }
        slot = count;
        g.client_slots = static_cast<uint16_t>(count + 1);
    }
    slots[slot] = PmlClient{};
    slots[slot].port = to_address(&port);
    set_owner(slots[slot], kernel::current_process_id());
    pml.unlock_clients(key);
    return slot;
}

// Frees the slot and closes its port's channel unless another client uses
// the port.
void free_slot(PmlProcess& pml, uint16_t slot) {
    PmlPort* port = nullptr;
    {
        MutexHold global(pml.global_mutex(), kernel::kInfinite);
        ClientTableLock table(pml);
        if (table.slots() == nullptr || slot >= pml.global().client_slots)
            return;
        // The port is read before the slot is wiped, and the slot is wiped before the channel is
        // closed. Otherwise this client would itself count as a user of the port and keep the
        // channel open.
        port = from_address<PmlPort>(table.slots()[slot].port);
        table.slots()[slot] = PmlClient{};
    }
    PmlClosePortChannel(pml, port, CloseMode::IfUnused);
    kernel::sleep_ms(0);
}

// `ask`: DisableTrap for the entries whose last reference goes (never on
// the manager window's thread, which must not wait for a port's requests).
void unregister_client(PmlProcess& pml, int32_t id, bool ask) {
    if (PmlIsBadClientId(pml, id))
        return;
    const auto slot = static_cast<uint16_t>(id - 1);
    // Reads the count afresh under the locks on each call, because the slot can change between two
    // drops. A result of -1 means that the slot is already free, while 0 is a live client that
    // watches nothing.
    auto registrations = [&]() -> int32_t {
        MutexHold global(pml.global_mutex(), kernel::kInfinite);
        ClientTableLock table(pml);
        if (table.slots() == nullptr || slot >= pml.global().client_slots || table.slots()[slot].port == 0)
            return -1;
        return table.slots()[slot].registrations;
    };
    if (registrations() < 0)
        return;
    // Index 0 is dropped each time, as the last registration moves into the gap. The first error
    // ends the loop, and what is left is dropped quietly below.
    while (ask && registrations() > 0)
        if (PmlDropRegistration(pml, id, 0, true) < 0)
            break;
    HWND hidden = 0;
    {
        MutexHold global(pml.global_mutex(), kernel::kInfinite);
        ClientTableLock table(pml);
        if (table.slots() == nullptr || slot >= pml.global().client_slots)
            return;
        PmlClient& client = table.slots()[slot];
        if (client.port == 0)
            return;
        // Registrations left by a failed DisableTrap still hold references
        // to their entries: drop them here, or the entries would never be
        // freed or the traps disabled.
        while (client.registrations > 0)
            PmlDropRegistrationQuietly(pml, client, 0);
        // Only a window made here for a callback is closed. A window the client supplied belongs
        // to the client and is left alone.
        if (client.callback != 0)
            hidden = client.notify_window;
        // With the route cleared, PmlNotifyClient posts nothing more for this slot, and a trap
        // message already in the queue fails the window check in PmlCallClient.
        client.notify_window = 0;
    }
    if (hidden != 0 && IsWindow(hidden)) {
        // A window can be destroyed only by the thread that created it.
        if (GetWindowThreadProcessId(hidden, nullptr) == kernel::current_thread_id())
            DestroyWindow(hidden);
        else
            PostMessage(hidden, WM_CLOSE, 0, 0); // another thread's window ends on its own thread
        kernel::sleep_ms(0);
    }
    // Forgetting the window before the slot is released keeps a late message from reaching the old
    // callback once another client has the slot.
    PmlForgetHiddenWindow(hidden);
    free_slot(pml, slot);
}

} // namespace

PmlTrapRegistration* registrations_of(const PmlClient& client) {
    return from_address<PmlTrapRegistration>(client.registration);
}

// The index is checked against the current trap count, since a registration can outlast the table
// it was made for. Callers must expect null.
PmlTrapEntry* entry_of(const PmlPort& port, const PmlTrapRegistration& registration) {
    PmlTrapEntry* entries = trap_entries(port);
    return entries != nullptr && registration.trap_index < port.trap_count ? &entries[registration.trap_index]
                                                                            : nullptr;
}

ClientTableLock::ClientTableLock(const PmlProcess& pml)
    : m_pml(pml), m_key(pml.clients_key()), m_slots(pml.lock_clients(m_key)) {
    // A damaged table fails the call that found it, once its damage is dropped.
    if (m_slots != nullptr && !pml.check_records(m_slots)) {
        pml.unlock_clients(m_key);
        m_slots = nullptr;
    }
}

ClientTableLock::~ClientTableLock() {
    if (m_slots != nullptr)
        m_pml.unlock_clients(m_key);
}

uint32_t client_owner(const PmlClient& client) {
    return static_cast<uint32_t>(client.owner_low) | (static_cast<uint32_t>(client.owner_high) << 16);
}

void SharedClientTable::mark_trap_pending(PmlPort& port, uint16_t trap_index) {
    PmlForEachRegistration(m_pml, trap_index, port,
                           [this](PmlClient& client, uint16_t slot, PmlTrapRegistration& registration) {
                               PmlMarkTrapPending(m_pml, client, slot, registration);
                           });
}

// Pins the table but does not take the global mutex; the caller has to hold it while the slots are
// walked.
bool SharedClientTable::port_has_clients(const PmlPort& port) {
    ClientTableLock table(m_pml);
    if (table.slots() == nullptr)
        return false;
    for (uint16_t i = 0; i < m_pml.global().client_slots; ++i)
        if (table.slots()[i].port == to_address(&port))
            return true;
    return false;
}

void SharedClientTable::end_port_clients(PmlPort& port) { PmlPortClosed(m_pml, port); }

int32_t PmlEnsureHost(PmlProcess& pml) {
    MutexHold init(pml.init_mutex(), kPmlHostStartWaitMs);
    if (!init.held())
        return PmlErrNotAvailable;
    if (PmlManagerAlive(pml))
        return 1;
    auto host = kernel::start_process("QVRHOST.EXE");
    if (!host.ok())
        return PmlErrNotAvailable;
    int32_t result = PmlErrNotAvailable;
    // Bounded as a whole: a host that is idle but never makes the manager
    // ends the wait after 10 s like one that never becomes idle.
    const uint32_t start = kernel::get_tick_count();
    for (;;) {
        const uint32_t elapsed = kernel::get_tick_count() - start;
        if (elapsed >= kPmlHostStartWaitMs)
            break;
        const DWORD idle = WaitForInputIdle(host->id, kPmlHostStartWaitMs - elapsed);
        if (PmlManagerAlive(pml)) {
            result = 1;
            break;
        }
        if (idle == WAIT_TIMEOUT)
            break;
        if (idle == WAIT_FAILED) {
            kernel::sleep_ms(kPmlHostStartWaitMs);
            result = PmlManagerAlive(pml) ? 1 : PmlErrNotAvailable;
            break;
        }
        kernel::sleep_ms(kReadyPollMs); // idle, the manager not made yet
    }
    [[maybe_unused]] auto closed = kernel::close_handle(host->handle);
    return result;
}

// With six slots the ids 1 to 6 pass, while 0 and 7 are bad. A passing id may still name a free
// slot, so callers test the port as well.
bool PmlIsBadClientId(const PmlProcess& pml, int32_t id) { return id < 1 || id > pml.global().client_slots; }

void PmlForEachRegistration(PmlProcess& pml, uint16_t trap_index, PmlPort& port, const RegistrationAction& action) {
    MutexHold global(pml.global_mutex(), kernel::kInfinite);
    ClientTableLock table(pml);
    if (table.slots() == nullptr)
        return;
    for (uint16_t i = 0; i < pml.global().client_slots; ++i) {
        PmlClient& client = table.slots()[i];
        if (client.port != to_address(&port) || client.registrations == 0)
            continue;
        PmlTrapRegistration* regs = registrations_of(client);
        for (uint16_t r = 0; regs != nullptr && r < client.registrations; ++r)
            if (regs[r].trap_index == trap_index) {
                // The action may remove the registration and so move or free the array; regs must
                // not be touched after it, which the break ensures.
                action(client, i, regs[r]);
                break;
            }
    }
}

// Works in three steps: give up the reference under the locks, send DisableTrap with no lock held,
// then lock again, check that the slot still belongs to the port and remove the registration.
int32_t PmlDropRegistration(PmlProcess& pml, int32_t id, uint16_t index, bool ask) {
    if (PmlIsBadClientId(pml, id))
        return PmlErrBadArgument;
    const auto slot = static_cast<uint16_t>(id - 1);
    PmlPort* port = nullptr;
    bool last = false;
    uint8_t oid[kPmlMaxOidLength];
    uint16_t oid_length = 0;
    {
        MutexHold global(pml.global_mutex(), kernel::kInfinite);
        ClientTableLock table(pml);
        if (table.slots() == nullptr)
            return PmlErrChannelClosed;
        PmlClient& client = table.slots()[slot];
        port = from_address<PmlPort>(client.port);
        if (port == nullptr || port->channel == 0 || index >= client.registrations)
            return PmlErrChannelClosed;
        if (PmlTrapEntry* entry = entry_of(*port, registrations_of(client)[index])) {
            if (entry->references > 0)
                --entry->references;
            last = entry->references == 0;
            oid_length = std::min<uint16_t>(entry->oid_length, kPmlMaxOidLength);
            // The OID is copied out because the entry may move or vanish once the locks are
            // released.
            std::memcpy(oid, entry->oid, oid_length);
        }
    }
    int32_t result = 1;
    // While other registrations still refer to the entry the trap must stay enabled, so nothing is
    // sent and the result stays 1.
    if (ask && last && oid_length > 0) {
        // Three header bytes come before the OID, the third being its length: a 5-byte OID makes
        // an 8-byte request.
        const uint32_t length = oid_length + 3u;
        uint8_t* request = pml.allocate(length);
        if (request == nullptr) {
            result = PmlErrNoRoom;
        } else {
            request[0] = PmlCmdDisableTrap;
            request[1] = 0;
            request[2] = static_cast<uint8_t>(oid_length);
            std::memcpy(request + 3, oid, oid_length);
            const int32_t sent = PmlTransact(pml, port, request, static_cast<int32_t>(length), 0, nullptr, nullptr);
            pml.free(to_address(request));
            if (sent == PmlErrChannelClosed)
                return PmlErrChannelClosed;
            result = sent;
        }
    }
    MutexHold global(pml.global_mutex(), kernel::kInfinite);
    ClientTableLock table(pml);
    if (table.slots() == nullptr || slot >= pml.global().client_slots)
        return PmlErrChannelClosed;
    PmlClient& client = table.slots()[slot];
    // The slot may have been freed, or given to a client of another port, while the request was
    // under way. Its contents are then no longer this call's to change.
    if (client.port != to_address(port) || port->channel == 0)
        return PmlErrChannelClosed;
    if (index >= client.registrations)
        return result;
    // The count is read again, since it may have changed while no lock was held. The cached value
    // is freed only if nobody refers to the entry now.
    if (PmlTrapEntry* entry = entry_of(*port, registrations_of(client)[index]); entry != nullptr && entry->references == 0)
        free_cached_value(pml, *entry);
    remove_registration(pml, client, index);
    return result;
}

void PmlDropRegistrationQuietly(PmlProcess& pml, PmlClient& client, uint16_t index) {
    const PmlPort* port = from_address<PmlPort>(client.port);
    PmlTrapRegistration* regs = registrations_of(client);
    if (port == nullptr || regs == nullptr || index >= client.registrations)
        return;
    // The entry may be gone already. The registration is still removed below, so loops that drop
    // index 0 until the count is zero come to an end.
    if (PmlTrapEntry* entry = entry_of(*port, regs[index])) {
        if (entry->references > 0)
            --entry->references;
        if (entry->references == 0)
            free_cached_value(pml, *entry);
    }
    remove_registration(pml, client, index);
}

// Traps are gathered into one notice: if two registrations of a client become pending one after
// the other, the count goes 0, 1, 2 and only the step to 1 posts a message.
void PmlMarkTrapPending(PmlProcess& pml, PmlClient& client, uint16_t slot, PmlTrapRegistration& registration) {
    if (registration.pending != 0)
        return;
    registration.pending = 1;
    ++client.pending;
    if (client.pending == 1)
        PmlNotifyClient(pml, client, slot, PmlEventTrap);
}

void PmlNotifyClient(PmlProcess&, const PmlClient& client, uint16_t slot, PmlEvent event) {
    const HWND window = client.notify_window;
    if (window == 0 || !IsWindow(window))
        return;
    // The slot goes into the high 16 bits and the event into the low 16, so slot 2 gives
    // 0x00020000 combined with the event. PmlCallClient takes it apart the same way.
    const auto lparam = static_cast<LPARAM>((static_cast<uint32_t>(slot) << 16) | event);
    if (client.callback == 0) {
        PostMessage(window, client.message, 0, lparam);
        return;
    }
    // Posted, never sent: the manager's thread does not wait for a client
    // thread that may itself be waiting on a request of this port.
    PostMessage(window, PmlNotifyMessage, 0, lparam);
    // Queued behind the notice, so the callback hears of the closing before its window goes away.
    if (event == PmlEventClosed)
        PostMessage(window, WM_CLOSE, 0, 0);
}

void PmlPortClosed(PmlProcess& pml, PmlPort& port) {
    MutexHold global(pml.global_mutex(), kernel::kInfinite);
    if (port.trap_table != 0) {
        // Going entry by entry, this drops at most one registration per client and entry. A client
        // that watches the same entry twice keeps the second until the loop over the slots below.
        for (uint16_t i = 0; i < port.trap_count; ++i)
            PmlForEachRegistration(pml, i, port, [&pml](PmlClient& client, uint16_t, PmlTrapRegistration& reg) {
                // The index is worked out from the registration's place in the array, before the
                // drop can move or free that array.
                PmlDropRegistrationQuietly(pml, client, static_cast<uint16_t>(&reg - registrations_of(client)));
            });
        free_trap_table(pml, port);
    }
    ClientTableLock table(pml);
    if (table.slots() == nullptr)
        return;
    for (uint16_t i = 0; i < pml.global().client_slots; ++i) {
        PmlClient& client = table.slots()[i];
        if (client.port != to_address(&port))
            continue;
        while (client.registrations > 0) // a registration of an entry that was already gone
            PmlDropRegistrationQuietly(pml, client, 0);
        // The route is read from the slot, so the event has to be posted before the slot is wiped.
        PmlNotifyClient(pml, client, i, PmlEventClosed);
        client = PmlClient{};
    }
}

void PmlDropDeadClients(PmlProcess& pml, bool ask) {
    // A DisableTrap sent from here dispatches the manager window's notices
    // when this is its thread, which would sweep again.
    thread_local bool sweeping = false;
    if (sweeping)
        return;
    sweeping = true;
    // Clears the flag on every way out, including the early return below; a flag left set would
    // stop all later sweeps on this thread.
    struct Done {
        ~Done() { sweeping = false; }
    } done;
    // The ids are gathered first and the clients removed after the locks are released, because
    // unregistering may send a request, which must not happen with them held.
    std::vector<int32_t> dead;
    {
        MutexHold global(pml.global_mutex(), kernel::kInfinite);
        ClientTableLock table(pml);
        if (table.slots() == nullptr)
            return;
        for (uint16_t i = 0; i < pml.global().client_slots; ++i) {
            const PmlClient& client = table.slots()[i];
            const uint32_t owner = client_owner(client);
            if (client.port != 0 && owner != 0 && !kernel::is_process_alive(owner))
                dead.push_back(i + 1);
        }
    }
    // A slot freed in the meantime does no harm: unregister_client looks at it again and returns
    // when it has no port.
    for (int32_t id : dead)
        unregister_client(pml, id, ask);
}

void PmlCallClient(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    const auto slot = static_cast<uint16_t>(static_cast<uint32_t>(lParam) >> 16);
    const auto event = static_cast<uint16_t>(lParam & 0xFFFF);
    HiddenClient hidden{};
    {
        std::lock_guard lock(g_hidden_mutex);
        auto found = g_hidden.find(hwnd);
        // A message for a window not registered here, or naming a slot other than the window's
        // own, is dropped.
        if (found == g_hidden.end() || found->second.slot != slot)
            return;
        hidden = found->second;
        if (event == PmlEventClosed)
            g_hidden.erase(found); // the slot is gone already; its window closes next
    }
    // A trap is checked against the shared table: the slot must still have this window, this token
    // and this process as owner, or it has passed to someone else. A closed event cannot be
    // checked so, because PmlPortClosed has already wiped the slot; the map entry vouches for it.
    if (event == PmlEventTrap) {
        PmlProcess* pml = PmlProcess::instance();
        if (pml == nullptr)
            return;
        MutexHold global(pml->global_mutex(), kernel::kInfinite);
        ClientTableLock table(*pml);
        if (table.slots() == nullptr || slot >= pml->global().client_slots)
            return;
        const PmlClient& client = table.slots()[slot];
        if (client.port == 0 || client.notify_window != hwnd ||
            client.callback != hidden.token ||
            client_owner(client) != kernel::current_process_id())
            return;
    } else if (event != PmlEventClosed) {
        return;
    }
    // Called with no lock held, so that the callback may call the manager.
    hidden.callback(wParam, ((static_cast<uint32_t>(slot) + 1) << 16) | event);
}

void PmlForgetHiddenWindow(HWND hwnd) {
    if (hwnd == 0)
        return;
    std::lock_guard lock(g_hidden_mutex);
    g_hidden.erase(hwnd);
}

int32_t PmlRegister(PmlProcess& pml, int32_t port_index, HWND window, uint32_t message, PmlNotifyCallback callback,
                    int32_t* id) {
    if (id == nullptr)
        return PmlErrBadArgument;
    *id = 0;
    // Only the low byte of the port index counts, so 0x101 means port 1.
    const auto port = static_cast<uint8_t>(port_index & 0xFF);
    if (port >= kPmlPortCount)
        return PmlErrBadArgument;
    // Dead clients go first, so that their slots can be used again and a channel held open only by
    // them is closed.
    PmlDropDeadClients(pml, true);
    if (const int32_t host = PmlEnsureHost(pml); host < 0)
        return host;
    int32_t slot = 0;
    {
        MutexHold global(pml.global_mutex(), kernel::kInfinite);
        // A reserved slot must be given back on every later failure, which is why each error
        // return below calls free_slot.
        slot = take_slot(pml, pml.port(port));
    }
    if (slot < 0)
        return slot;
    const auto index = static_cast<uint16_t>(slot);
    if (const int32_t opened = PmlOpenPortChannel(pml, port); opened < 0) {
        free_slot(pml, index);
        return opened;
    }
    HWND hidden = 0;
    uint32_t token = 0;
    // A window takes precedence when both are given. With neither, the client has no route and
    // PmlNotifyClient skips it.
    if (window == 0 && callback != nullptr) {
        {
            MutexHold global(pml.global_mutex(), kernel::kInfinite);
            if (!PmlEnsureWindowClass(pml)) {
                free_slot(pml, index);
                return PmlErrNotAvailable;
            }
        }
        hidden = PmlMakeClassWindow(pml);
        if (hidden == 0) {
            free_slot(pml, index);
            return PmlErrNotAvailable;
        }
        // The map entry is made before the window and token go into the slot, so the first notice
        // posted already finds its callback.
        token = remember_hidden(hidden, index, callback);
    }
    {
        MutexHold global(pml.global_mutex(), kernel::kInfinite);
        ClientTableLock table(pml);
        if (table.slots() != nullptr) {
            PmlClient& client = table.slots()[index];
            if (window != 0) {
                client.notify_window = window;
                client.message = static_cast<uint16_t>(message & 0xFFFF);
            } else if (hidden != 0) {
                client.notify_window = hidden;
                client.callback = token;
            }
            client.registrations = 0;
            client.registration = 0;
            client.pending = 0;
        }
    }
    *id = slot + 1;
    return 1;
}

// The sweep for dead clients comes after this client's own removal and runs even when the id was
// bad.
void PmlUnRegister(PmlProcess& pml, int32_t id) {
    unregister_client(pml, id, true);
    PmlDropDeadClients(pml, true);
}

} // namespace qvr::pml

using namespace qvr::pml;

extern "C" int32_t PMLRegister(int32_t port, HWND window, uint32_t message, PmlNotifyCallback callback, int32_t* id) {
    // Cleared before the manager is looked up, so the caller sees id 0 on this failure too.
    if (id != nullptr)
        *id = 0;
    PmlProcess* pml = PmlProcess::instance();
    if (pml == nullptr)
        return PmlErrNotAvailable;
    return PmlRegister(*pml, port, window, message, callback, id);
}

extern "C" void PMLUnRegister(int32_t id) {
    if (PmlProcess* pml = PmlProcess::instance())
        PmlUnRegister(*pml, id);
}
