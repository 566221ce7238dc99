#pragma once
// The PML manager's shared records, in the area "PML_SHARED_MEM" that every
// process of the manager maps at the same address. Addresses in them are
// absolute 32-bit addresses into that area.

#include "pml/PmlTypes.h"
#include "qvrchan.h"
#include "platform/user/Types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qvr::pml {

inline constexpr const char* kPmlAreaName = "PML_SHARED_MEM";
inline constexpr uint32_t kPmlAreaSize = 0x40000;
inline constexpr uint32_t kPmlAreaFlags = 0xF10000;
inline constexpr const char* kPmlGlobalBlock = "PML_GLOBAL_DATA";
inline constexpr const char* kPmlPortsBlock = "PML_PORTS_DATA";
inline constexpr const char* kPmlClientsBlock = "PML_CLIENTS_DATA";
inline constexpr uint16_t kPmlInitialClientSlots = 6;
// One PmlPendingRequest per port: what the waiting request asked, so that a
// reply is matched to it.
inline constexpr const char* kPmlPendingBlock = "PML_PENDING_DATA";
// Who holds lock counts on "PML_CLIENTS_DATA" (the counts of a named block
// are not kept per process): a process that dies holding one would pin the
// table for good, and the next growth gives its counts back.
inline constexpr const char* kPmlLockHoldersBlock = "PML_CLIENTS_LOCKS";
inline constexpr int kPmlLockHolders = 64;

inline constexpr const char* kPmlInitMutex = "PML_INIT_MUTEX";
inline constexpr const char* kPmlGlobalMutex = "PML_GLOBAL_MUTEX";
inline constexpr const char* kPmlRequestMutexPrefix = "PML_CHAN_MUTEX_";
// Set by the manager window each time it is done with a notice of the
// port's channel (the port digit follows, as for the request mutexes): a
// waiting requester whose poll has handed a message to the window waits for
// it instead of polling, and holding the port, while the window reads.
inline constexpr const char* kPmlReplyEventPrefix = "PML_REPLY_EVENT_";

inline constexpr int kPmlPortCount = 3;
inline constexpr uint8_t kPmlPrinterSocket = 1;
inline constexpr uint16_t kPmlChannelSize = 1024;
inline constexpr uint8_t kPmlStatusLevel = 0xFF;

// Waits, in machine milliseconds.
inline constexpr uint32_t kPmlRequestMutexWaitMs = 30'000;
inline constexpr uint32_t kPmlReplyWaitMs = 10'000;
inline constexpr uint32_t kPmlHostStartWaitMs = 10'000;
// The longest a requester leaves the port to the manager window before it
// polls again.
inline constexpr uint32_t kPmlHandOverWaitMs = 50;

// The manager's notice to a callback client's hidden window.
inline constexpr UINT PmlNotifyMessage = 0x465;

// PmlNotifyCallback: wParam 0, lParam the client id in the high word and the
// PmlEvent in the low word (qvrmgmt.h).
using ::PmlNotifyCallback;

// PmlReplyStatus, the hand-over between a requester and the manager window.
enum PmlReplyStatus : uint8_t {
    PmlReplyWaiting = 0,
    PmlReplyStored = 1,
    PmlReplyClosed = 2,
    PmlReplyTimedOut = 3,
    PmlReplyUnread = 4,
};

// PmlManagerState (PmlGlobal::state).
enum PmlManagerState : uint32_t {
    PmlManagerNotReady = 0,
    PmlManagerReady = 2,
    PmlManagerShuttingDown = 3,
};

struct PmlGlobal {
    uint32_t reserved;
    uint32_t manager_window; // HWND of PmlManagerWindow, 0 when none
    uint16_t client_slots;
    uint16_t reserved2;
    int32_t attach_count;
    uint32_t state; // PmlManagerState
};
static_assert(sizeof(PmlGlobal) == 20);
static_assert(offsetof(PmlGlobal, manager_window) == 4 && offsetof(PmlGlobal, client_slots) == 8 &&
              offsetof(PmlGlobal, attach_count) == 12 && offsetof(PmlGlobal, state) == 16);

struct PmlPort {
    int16_t channel; // MlcChannelHandle of the PML channel, 0 when none
    uint16_t reserved;
    uint32_t trap_table; // PmlTrapEntry[trap_count], or 0
    uint16_t trap_count;
    uint8_t port_index;
    uint8_t reply_status; // PmlReplyStatus; use reply_status_ref()
    uint32_t reply;       // the last stored reply (a block of the area), or 0
    uint16_t reply_length;
    uint16_t reserved2;
};
static_assert(sizeof(PmlPort) == 20);
static_assert(offsetof(PmlPort, trap_table) == 4 && offsetof(PmlPort, trap_count) == 8 &&
              offsetof(PmlPort, port_index) == 10 && offsetof(PmlPort, reply_status) == 11 &&
              offsetof(PmlPort, reply) == 12 && offsetof(PmlPort, reply_length) == 16);

// The status byte is written by requesters and the manager window in
// different processes.
inline std::atomic_ref<uint8_t> reply_status_ref(PmlPort& port) { return std::atomic_ref<uint8_t>(port.reply_status); }

struct PmlTrapEntry {
    uint8_t oid[12];
    uint16_t oid_length;
    uint8_t hash;
    uint8_t type;
    int16_t references; // 0: a free entry
    uint16_t reserved;
    uint32_t value;  // cached value, wire form, or 0
    uint16_t value_length;
    uint16_t reserved2;
};
static_assert(sizeof(PmlTrapEntry) == 28);
static_assert(offsetof(PmlTrapEntry, oid_length) == 12 && offsetof(PmlTrapEntry, hash) == 14 &&
              offsetof(PmlTrapEntry, type) == 15 && offsetof(PmlTrapEntry, references) == 16 &&
              offsetof(PmlTrapEntry, value) == 20 && offsetof(PmlTrapEntry, value_length) == 24);

// One client slot of "PML_CLIENTS_DATA"; the client id is the slot index + 1.
struct PmlClient {
    uint32_t port;            // its PmlPort, 0 when the slot is free
    uint32_t notify_window;   // its own window or the hidden one of its callback
    uint16_t message;         // posted to its own window
    uint16_t owner_low;       // the registering process (low half of its id)
    uint32_t callback;        // the registering process's token for its PmlNotifyCallback, 0 for none
    uint16_t registrations;   // entries of the registration array
    uint16_t owner_high;      // the registering process (high half of its id)
    uint32_t registration;    // PmlTrapRegistration[registrations], or 0
    int16_t pending;          // registrations whose pending flag is set
    uint16_t reserved3;
};
static_assert(sizeof(PmlClient) == 28);
static_assert(offsetof(PmlClient, notify_window) == 4 && offsetof(PmlClient, message) == 8 &&
              offsetof(PmlClient, callback) == 12 && offsetof(PmlClient, registrations) == 16 &&
              offsetof(PmlClient, registration) == 20 && offsetof(PmlClient, pending) == 24);

// One OID that one client watches.
struct PmlTrapRegistration {
    int16_t tag;         // the client's number, handed back by PMLReadTrap
    uint16_t trap_index; // its entry in the port's trap table
    uint32_t pending;    // 1: changed by a trap since the client last read it
};
static_assert(sizeof(PmlTrapRegistration) == 8);
static_assert(offsetof(PmlTrapRegistration, trap_index) == 2 && offsetof(PmlTrapRegistration, pending) == 4);

// The request a port's requester waits on: its command and OID, written
// under the port's request mutex before the status becomes waiting.
struct PmlPendingRequest {
    uint8_t command;
    uint8_t oid_length; // 0: no OID recorded
    uint8_t oid[12];
    uint16_t reserved;
};
static_assert(sizeof(PmlPendingRequest) == 16);

// One process's lock counts on the client table.
struct PmlLockHolder {
    uint32_t pid; // 0: a free entry
    uint32_t locks;
};
static_assert(sizeof(PmlLockHolder) == 8);

// An address stored in a record, and back.
template <typename T> T* from_address(uint32_t address) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}
inline uint32_t to_address(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

} // namespace qvr::pml
