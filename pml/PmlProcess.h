#pragma once
// One process's hold on the PML manager's shared state: the area
// "PML_SHARED_MEM" with its records, the manager's named mutexes and the
// channel manager it talks through.
//
// attach() creates or opens the area, allocates and locks the named blocks
// of the global record, the port records and the pending requests, creates
// the mutexes "PML_INIT_MUTEX", "PML_GLOBAL_MUTEX" and the three request
// mutexes "PML_CHAN_MUTEX_0" to "_2", and initialises the records when this
// process made the area. The destructor gives all of it back.
//
// The manager window's procedure reaches the process's state through
// instance(), which the module (or a test) sets once the process is
// attached.

#include "pml/MlcChannelApi.h"
#include "pml/PmlClients.h"
#include "pml/PmlRecords.h"
#include "platform/base/Result.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Wait.h"
#include "qvrshare.h"

#include <array>
#include <memory>

namespace qvr::pml {

class PmlProcess {
public:
    static Result<std::unique_ptr<PmlProcess>> attach(MlcChannelApi& mlc);
    ~PmlProcess();
    PmlProcess(const PmlProcess&) = delete;
    PmlProcess& operator=(const PmlProcess&) = delete;

    static PmlProcess* instance();
    static void set_instance(PmlProcess* process);

    void* area() const { return m_area; }
    PmlGlobal& global() const { return *m_global; }
    PmlPort& port(uint8_t index) const { return m_ports[index]; }
    uint8_t index_of(const PmlPort& port) const { return static_cast<uint8_t>(&port - m_ports); }
    PmlPendingRequest& pending(const PmlPort& port) const { return m_pending[index_of(port)]; }
    kernel::Handle request_mutex(const PmlPort& port) const { return m_request_mutex[index_of(port)]; }
    // The port's auto-reset "PML_REPLY_EVENT_n" (PmlRecords.h).
    kernel::Handle reply_event(const PmlPort& port) const { return m_reply_event[index_of(port)]; }
    kernel::Handle global_mutex() const { return m_global_mutex; }
    kernel::Handle init_mutex() const { return m_init_mutex; }

    // The module instance that the manager's window class is registered
    // with.
    HINSTANCE module() const { return m_module; }
    void set_module(HINSTANCE module) { m_module = module; }

    MlcChannelApi& mlc() const { return m_mlc; }
    PmlClientTable& clients() const { return *m_clients; }
    // Puts another table behind the request path (tests); it must outlive
    // its use here.
    void set_clients(PmlClientTable& clients) { m_clients = &clients; }

    // The key of "PML_CLIENTS_DATA" (the block is never locked for long:
    // see ClientTableLock), 0 once forgotten.
    NamedBlockKey clients_key() const { return m_clients_key; }
    void set_clients_key(NamedBlockKey key) { m_clients_key = key; }

    // Locks and unlocks "PML_CLIENTS_DATA" by the key given, counting this
    // process's locks in "PML_CLIENTS_LOCKS"; lock_clients gives null when
    // the block cannot be locked.
    PmlClient* lock_clients(NamedBlockKey key) const;
    void unlock_clients(NamedBlockKey key) const;
    // Gives back the locks that processes which died held on the table, so
    // that it can grow again.
    void drop_dead_lock_holders(NamedBlockKey key) const;

    // The shared records are checked before they are followed
    // (RecordCheck.cpp): whether [address, address + bytes) lies inside the
    // area; whether a port's record holds only sound addresses (a damaged
    // one loses what it points at); whether every record is sound, the
    // client table's slots included when given (damaged ones are dropped).
    bool holds(uint32_t address, uint32_t bytes) const;
    bool check_port(PmlPort& port) const;
    bool check_records(PmlClient* slots) const;

    // Blocks of the area for requests, replies and cached values.
    uint8_t* allocate(uint32_t size) const { return static_cast<uint8_t*>(AllocateMapMem(m_area, size)); }
    void free(uint32_t address) const;

private:
    explicit PmlProcess(MlcChannelApi& mlc) : m_mlc(mlc) {}
    Result<void> open();
    // This process's entry among the lock holders (claimed when it has
    // none), or null when every entry is taken.
    PmlLockHolder* own_lock_holder() const;

    MlcChannelApi& m_mlc;
    HINSTANCE m_module = nullptr;
    std::unique_ptr<PmlClientTable> m_shared_clients;
    PmlClientTable* m_clients = nullptr;
    void* m_area = nullptr;
    NamedBlockKey m_global_key = 0;
    NamedBlockKey m_ports_key = 0;
    NamedBlockKey m_pending_key = 0;
    NamedBlockKey m_clients_key = 0;
    NamedBlockKey m_holders_key = 0;
    PmlGlobal* m_global = nullptr;
    PmlLockHolder* m_holders = nullptr;
    PmlPort* m_ports = nullptr;
    PmlPendingRequest* m_pending = nullptr;
    kernel::Handle m_init_mutex = kernel::kNullHandle;
    kernel::Handle m_global_mutex = kernel::kNullHandle;
    std::array<kernel::Handle, kPmlPortCount> m_request_mutex{};
    std::array<kernel::Handle, kPmlPortCount> m_reply_event{};
};

// Holds a named mutex for a scope: waits up to the time-out (an abandoned
// mutex counts as obtained) and releases on leaving when it got it.
class MutexHold {
public:
    MutexHold(kernel::Handle mutex, uint32_t timeout_ms);
    ~MutexHold();
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;
    bool held() const { return m_held; }

private:
    kernel::Handle m_mutex;
    bool m_held = false;
};

} // namespace qvr::pml
