/*
 * Sets up and gives back one process's view of the shared PML records. Opening makes or joins the
 * memory area, finds the named blocks and locks all but the client table, then creates the mutexes
 * and, in the process that made the area, fills in the first state under the global mutex. The
 * destructor undoes this and copes with an open that stopped halfway. MutexHold is the scoped lock
 * used around shared state.
 */
#include "pml/PmlProcess.h"

#include "pml/Clients.h"

#include "platform/kernel/Mutex.h"
#include "platform/kernel/Wait.h"

#include <cstdio>
#include <string>
#include <utility>

namespace qvr::pml {

namespace {

PmlProcess* g_instance = nullptr;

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
    if (m_global_key != 0)
        m_global = static_cast<PmlGlobal*>(LockNamedMapMemKey(m_area, m_global_key));
    if (m_ports_key != 0)
        m_ports = static_cast<PmlPort*>(LockNamedMapMemKey(m_area, m_ports_key));
    if (m_pending_key != 0)
        m_pending = static_cast<PmlPendingRequest*>(LockNamedMapMemKey(m_area, m_pending_key));
    // Only the key of the client block is kept, so this block is not locked here like the other
    // three.
    m_clients_key = AllocateNamedMapMem(m_area, sizeof(PmlClient) * kPmlInitialClientSlots, kPmlClientsBlock);
    if (m_global == nullptr || m_ports == nullptr || m_pending == nullptr || m_clients_key == 0)
        return Error::with(ENOMEM, "PML records cannot be allocated");

    QVR_TRY_ASSIGN(m_init_mutex, make_mutex(kPmlInitMutex));
    QVR_TRY_ASSIGN(m_global_mutex, make_mutex(kPmlGlobalMutex));
    {
        MutexHold hold(m_global_mutex, kernel::kInfinite);
        // Only the maker of the area resets the records; a process that joins must leave the
        // state, window and clients of the others as they are.
        if (created != 0) {
            m_global->state = PmlManagerNotReady;
            m_global->manager_window = 0;
            m_global->client_slots = kPmlInitialClientSlots;
            if (auto* slots = static_cast<PmlClient*>(LockNamedMapMemKey(m_area, m_clients_key))) {
                for (int i = 0; i < kPmlInitialClientSlots; ++i)
                    slots[i] = PmlClient{};
                UnlockNamedMapMemKey(m_area, m_clients_key);
            }
            for (int i = 0; i < kPmlPortCount; ++i) {
                m_ports[i] = PmlPort{};
                m_ports[i].port_index = static_cast<uint8_t>(i);
                m_pending[i] = PmlPendingRequest{};
            }
        } else {
            ++m_global->attach_count;
        }
    }
    for (int i = 0; i < kPmlPortCount; ++i) {
        char name[32];
        // Gives one name for each port, with the port index as its suffix: port 0 gets
        // "PML_CHAN_MUTEX_0".
        std::snprintf(name, sizeof name, "%s%d", kPmlRequestMutexPrefix, i);
        QVR_TRY_ASSIGN(m_request_mutex[i], make_mutex(name));
    }
    return {};
}

PmlProcess::~PmlProcess() {
    // Another process object may have been set as the instance since, and that one must stay.
    if (g_instance == this)
        g_instance = nullptr;
    for (kernel::Handle h : m_request_mutex)
        if (h != kernel::kNullHandle)
            [[maybe_unused]] auto r = kernel::close_handle(h);
    for (kernel::Handle h : {m_init_mutex, m_global_mutex})
        if (h != kernel::kNullHandle)
            [[maybe_unused]] auto r = kernel::close_handle(h);
    if (m_area == nullptr)
        return;
    const std::pair<NamedBlockKey, const void*> blocks[] = {
        {m_global_key, m_global}, {m_ports_key, m_ports}, {m_pending_key, m_pending}};
    // Each block is unlocked before its key is freed, and the area is released last because these
    // calls still need it. A key can be set without a lock when opening failed in between, so the
    // two are tested apart.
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
