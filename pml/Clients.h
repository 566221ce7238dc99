#pragma once
// The PML manager's clients: one registration of one thread for one port,
// in a slot of "PML_CLIENTS_DATA" (id = slot index + 1, the same in every
// process), with the OIDs it watches (its registrations, each pointing at
// an entry of the port's trap table) and its notification route (its own
// window and message number, or a callback called on its thread through a
// hidden window of the manager's class).
//
// Every walk of the client table, a trap table or a registration array, and
// every change of their size, happens under PML_GLOBAL_MUTEX with the
// client table locked by its key; a DisableTrap is sent with neither held
// (the request mutex comes first in the lock order).
//
// A client whose process has died is dropped (as by PMLUnRegister) at the
// next registration, unregistration or channel notice, so that its port's
// channel closes with the last live client; at a notice its registrations
// go without DisableTrap.

#include "qvrmgmt.h" // the exports
#include "pml/PmlClients.h"
#include "pml/PmlProcess.h"
#include "pml/PmlRecords.h"

#include <cstdint>
#include <functional>

namespace qvr::pml {

// Pins "PML_CLIENTS_DATA" for a scope. slots() is null when the block
// cannot be locked.
class ClientTableLock {
public:
    explicit ClientTableLock(const PmlProcess& pml);
    ~ClientTableLock();
    ClientTableLock(const ClientTableLock&) = delete;
    ClientTableLock& operator=(const ClientTableLock&) = delete;
    PmlClient* slots() const { return m_slots; }

private:
    const PmlProcess& m_pml;
    NamedBlockKey m_key;
    PmlClient* m_slots;
};

// The client table in the shared area, as the request path sees it.
class SharedClientTable final : public PmlClientTable {
public:
    explicit SharedClientTable(PmlProcess& pml) : m_pml(pml) {}
    void mark_trap_pending(PmlPort& port, uint16_t trap_index) override;
    bool port_has_clients(const PmlPort& port) override;
    void end_port_clients(PmlPort& port) override;

private:
    PmlProcess& m_pml;
};

uint32_t client_owner(const PmlClient& client);

// The client's registration array (null when it has none), and the trap
// entry a registration names (null when out of the port's table).
PmlTrapRegistration* registrations_of(const PmlClient& client);
PmlTrapEntry* entry_of(const PmlPort& port, const PmlTrapRegistration& registration);

// Whether the manager is ready with a live window. A manager whose window
// died with its host is no longer ready: the port channels bound to that
// window are ended as on their closed event, so that the next registration
// opens fresh ones for the next manager window.
bool PmlManagerAlive(PmlProcess& pml);
// True only when this call found the manager's window dead with its host
// (and ended its channels as above); a manager not made yet, or being made
// by a host that is starting, is not orphaned.
bool PmlManagerOrphaned(PmlProcess& pml);

// Starts the host program unless the manager is ready (with a live window):
// 1, or PmlErrNotAvailable (-11) when it cannot be started or does not
// become ready within 10 s, or another starter holds PML_INIT_MUTEX that
// long.
int32_t PmlEnsureHost(PmlProcess& pml);

// True unless 1 <= id <= the slot count.
bool PmlIsBadClientId(const PmlProcess& pml, int32_t id);

// Applies the action to the first registration of every client of the port
// that watches the trap entry. Holds PML_GLOBAL_MUTEX and the table's lock.
using RegistrationAction = std::function<void(PmlClient& client, uint16_t slot, PmlTrapRegistration& registration)>;
void PmlForEachRegistration(PmlProcess& pml, uint16_t trap_index, PmlPort& port, const RegistrationAction& action);

// Drops registration `index` of the client with the id, sending DisableTrap
// when `ask` and the entry's last reference goes. 1 when nothing was sent,
// 0 when it was sent and answered, else the error (-10 when the channel or
// the slot went meanwhile).
int32_t PmlDropRegistration(PmlProcess& pml, int32_t id, uint16_t index, bool ask);
// The same without DisableTrap, for a port whose channel is gone; the caller
// holds PML_GLOBAL_MUTEX and the table's lock.
void PmlDropRegistrationQuietly(PmlProcess& pml, PmlClient& client, uint16_t index);

// Sets the registration pending; the client hears of it when it is its
// first pending one.
void PmlMarkTrapPending(PmlProcess& pml, PmlClient& client, uint16_t slot, PmlTrapRegistration& registration);

// Posts the event on the client's route; nothing when its window is gone.
void PmlNotifyClient(PmlProcess& pml, const PmlClient& client, uint16_t slot, PmlEvent event);

// The channel's closed event: drops the port's registrations, tells its
// clients and frees their slots.
void PmlPortClosed(PmlProcess& pml, PmlPort& port);

// Unregisters the clients whose processes have ended; `ask`: with
// DisableTrap for the entries whose last reference goes (not from the
// manager window, which never waits for a port's request mutex: there the
// registrations are dropped quietly).
void PmlDropDeadClients(PmlProcess& pml, bool ask);

// PmlNotifyMessage on a hidden callback window of this process: calls the
// callback that this process registered for the window, when the message
// names its slot (and, for a trap, the slot is still that client's).
void PmlCallClient(HWND hwnd, WPARAM wParam, LPARAM lParam);
// The hidden window has gone: forgets its callback.
void PmlForgetHiddenWindow(HWND hwnd);

int32_t PmlRegister(PmlProcess& pml, int32_t port_index, HWND window, uint32_t message, PmlNotifyCallback callback,
                    int32_t* id);
void PmlUnRegister(PmlProcess& pml, int32_t id);

} // namespace qvr::pml
