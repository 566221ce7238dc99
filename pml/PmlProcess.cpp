#include "pml/PmlProcess.h"

#include "pml/Clients.h"

#include "platform/kernel/Event.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>

namespace qvr::pml {

namespace {

PmlProcess* g_instance = nullptr;

// The machine's process table keeps a killed process until it is next
// tidied, so the system is asked too.
bool process_alive(uint32_t pid) {
    return kernel::is_process_alive(pid) && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
}

Result<kernel::Handle> make_mutex(const std::string& name) {
    // Created without an owner, so that each user obtains it through MutexHold and no hold is left
    // over from set-up.
    QVR_TRY_ASSIGN(const kernel::Created made, kernel::create_mutex(name, kernel::InitialOwner::No));
    return made.handle;
}

} // namespace

PmlProcess* PmlProcess::instance() { return g_instance; }
void PmlProcess::set_instance(PmlProcess* process) { g_instance = process; }

Result<std::unique_ptr<PmlProcess>> PmlProcess::attach(MlcChannelApi& mlc) {
    std::unique_ptr<PmlProcess> process(new PmlProcess(mlc));
    process->m_shared_clients = std::make_unique<SharedClientTable>(*process);
    process->m_clients = process->m_shared_clients.get();
    // When opening fails, the unique_ptr destroys the process, and the destructor returns whatever
    // had been obtained.
    QVR_TRY(process->open());
    return process;
}

Result<void> PmlProcess::open() {
    int32_t created = 0;
    m_area = CreateMapMemArea(kPmlAreaSize, kPmlAreaName, kPmlAreaFlags, &created);
    if (m_area == nullptr)
        return Error::with(ENOMEM, "PML_SHARED_MEM cannot be made");
    m_global_key = AllocateNamedMapMem(m_area, sizeof(PmlGlobal), kPmlGlobalBlock);
    m_ports_key = AllocateNamedMapMem(m_area, sizeof(PmlPort) * kPmlPortCount, kPmlPortsBlock);
    m_pending_key = AllocateNamedMapMem(m_area, sizeof(PmlPendingRequest) * kPmlPortCount, kPmlPendingBlock);
    m_holders_key = AllocateNamedMapMem(m_area, sizeof(PmlLockHolder) * kPmlLockHolders, kPmlLockHoldersBlock);
    if (m_global_key != 0)
        m_global = static_cast<PmlGlobal*>(LockNamedMapMemKey(m_area, m_global_key));
    if (m_ports_key != 0)
        m_ports = static_cast<PmlPort*>(LockNamedMapMemKey(m_area, m_ports_key));
    if (m_pending_key != 0)
        m_pending = static_cast<PmlPendingRequest*>(LockNamedMapMemKey(m_area, m_pending_key));
    if (m_holders_key != 0)
        m_holders = static_cast<PmlLockHolder*>(LockNamedMapMemKey(m_area, m_holders_key));
    m_clients_key = AllocateNamedMapMem(m_area, sizeof(PmlClient) * kPmlInitialClientSlots, kPmlClientsBlock);
    if (m_global == nullptr || m_ports == nullptr || m_pending == nullptr || m_holders == nullptr ||
        m_clients_key == 0)
        return Error::with(ENOMEM, "PML records cannot be allocated");

    QVR_TRY_ASSIGN(m_init_mutex, make_mutex(kPmlInitMutex));
    QVR_TRY_ASSIGN(m_global_mutex, make_mutex(kPmlGlobalMutex));
    {
        MutexHold hold(m_global_mutex, kernel::kInfinite);
        if (created != 0) {
            m_global->state = PmlManagerNotReady;
            m_global->manager_window = 0;
            m_global->client_slots = kPmlInitialClientSlots;
            for (int i = 0; i < kPmlLockHolders; ++i)
                m_holders[i] = PmlLockHolder{};
            if (auto* slots = lock_clients(m_clients_key)) {
                for (int i = 0; i < kPmlInitialClientSlots; ++i)
                    slots[i] = PmlClient{};
                unlock_clients(m_clients_key);
            }
            for (int i = 0; i < kPmlPortCount; ++i) {
                m_ports[i] = PmlPort{};
                m_ports[i].port_index = static_cast<uint8_t>(i);
                m_pending[i] = PmlPendingRequest{};
            }
        } else {
            ++m_global->attach_count;
            // Made by another process, which may have put anything there.
            PmlClient* slots = lock_clients(m_clients_key);
            check_records(slots);
            if (slots != nullptr)
                unlock_clients(m_clients_key);
        }
    }
    for (int i = 0; i < kPmlPortCount; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%d", kPmlRequestMutexPrefix, i);
        QVR_TRY_ASSIGN(m_request_mutex[i], make_mutex(name));
        std::snprintf(name, sizeof name, "%s%d", kPmlReplyEventPrefix, i);
        QVR_TRY_ASSIGN(const kernel::Created event,
                       kernel::create_event(name, kernel::Reset::Auto, kernel::InitialState::Clear));
        m_reply_event[i] = event.handle;
    }
    return {};
}

PmlProcess::~PmlProcess() {
    if (g_instance == this)
        g_instance = nullptr;
    for (const auto& handles : {m_request_mutex, m_reply_event})
        for (kernel::Handle h : handles)
            if (h != kernel::kNullHandle)
                [[maybe_unused]] auto r = kernel::close_handle(h);
    for (kernel::Handle h : {m_init_mutex, m_global_mutex})
        if (h != kernel::kNullHandle)
            [[maybe_unused]] auto r = kernel::close_handle(h);
    if (m_area == nullptr)
        return;
    if (m_holders != nullptr) {
        const uint32_t self = kernel::current_process_id();
        for (int i = 0; i < kPmlLockHolders; ++i) {
            std::atomic_ref<uint32_t> pid(m_holders[i].pid);
            if (pid.load() == self && std::atomic_ref<uint32_t>(m_holders[i].locks).load() == 0)
                pid.store(0);
        }
    }
    const std::pair<NamedBlockKey, const void*> blocks[] = {{m_global_key, m_global},
                                                            {m_ports_key, m_ports},
                                                            {m_pending_key, m_pending},
                                                            {m_holders_key, m_holders}};
    for (const auto& [key, locked] : blocks) {
        if (locked != nullptr)
            UnlockNamedMapMemKey(m_area, key);
        if (key != 0)
            FreeNamedMapMemKey(m_area, key);
    }
    if (m_clients_key != 0)
        FreeNamedMapMemKey(m_area, m_clients_key);
    ReleaseMapMemArea(m_area);
}

PmlLockHolder* PmlProcess::own_lock_holder() const {
    const uint32_t self = kernel::current_process_id();
    for (int i = 0; i < kPmlLockHolders; ++i)
        if (std::atomic_ref<uint32_t>(m_holders[i].pid).load() == self)
            return &m_holders[i];
    for (int i = 0; i < kPmlLockHolders; ++i) {
        uint32_t expected = 0;
        if (std::atomic_ref<uint32_t>(m_holders[i].pid).compare_exchange_strong(expected, self))
            return &m_holders[i];
    }
    return nullptr;
}

PmlClient* PmlProcess::lock_clients(NamedBlockKey key) const {
    auto* slots = key != 0 ? static_cast<PmlClient*>(LockNamedMapMemKey(m_area, key)) : nullptr;
    if (slots != nullptr)
        if (PmlLockHolder* holder = own_lock_holder())
            std::atomic_ref<uint32_t>(holder->locks).fetch_add(1);
    return slots;
}

void PmlProcess::unlock_clients(NamedBlockKey key) const {
    UnlockNamedMapMemKey(m_area, key);
    if (PmlLockHolder* holder = own_lock_holder()) {
        std::atomic_ref<uint32_t> locks(holder->locks);
        for (uint32_t n = locks.load(); n > 0 && !locks.compare_exchange_weak(n, n - 1);) {
        }
    }
}

void PmlProcess::drop_dead_lock_holders(NamedBlockKey key) const {
    for (int i = 0; i < kPmlLockHolders; ++i) {
        std::atomic_ref<uint32_t> pid(m_holders[i].pid);
        const uint32_t holder = pid.load();
        if (holder == 0 || process_alive(holder))
            continue;
        const uint32_t locks = std::atomic_ref<uint32_t>(m_holders[i].locks).exchange(0);
        for (uint32_t n = 0; n < locks; ++n)
            UnlockNamedMapMemKey(m_area, key);
        pid.store(0);
    }
}

void PmlProcess::free(uint32_t address) const {
    // Address 0 stands for "no block", so callers may pass an empty field without testing it.
    if (address != 0)
        FreeMapMem(m_area, from_address<void>(address));
}

MutexHold::MutexHold(kernel::Handle mutex, uint32_t timeout_ms) : m_mutex(mutex) {
    auto waited = kernel::wait_for_single(mutex, timeout_ms);
    // A failed wait or a time-out leaves the mutex unheld, and the destructor then must not
    // release it.
    m_held = waited.ok() && waited->status != kernel::WaitStatus::TimedOut;
}

MutexHold::~MutexHold() {
    if (m_held)
        [[maybe_unused]] auto r = kernel::release_mutex(m_mutex);
}

} // namespace qvr::pml
