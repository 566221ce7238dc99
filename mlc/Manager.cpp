/*
 * Joins the calling process to the channel manager's shared memory and keeps the per-port records
 * there consistent between processes. attach opens the shared records under the global mutex,
 * counts the process in, then gives back what dead processes held; detach undoes this, and the
 * last process out also closes the channels and links. Each port has its own mutex, and taking it
 * also maps the port's area and checks its record, so port data is meant to be used between a lock
 * and its unlock. A request to close the host that comes up under a port lock is left as a flag
 * and carried out after the unlock.
 */
#include "mlc/Manager.h"

#include "platform/kernel/Mutex.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/settings/Profile.h"
#include "platform/user/User.h"
#include "qvrport.h"
#include "qvrshare.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

namespace qvr::mlc {

namespace {

constexpr const char* kGlobalArea = "VHZephMLCGlobal";
constexpr uint32_t kGlobalAreaSize = 0x10000;
constexpr uint32_t kGlobalAreaFlags = 0x10000;
constexpr const char* kGlobalBlock = "GLOBAL";
constexpr const char* kPortsBlock = "PORTS";
constexpr const char* kProcessesBlock = "PROCESSES";
constexpr const char* kOwnersBlock = "SLOTOWNERS";
constexpr const char* kGlobalMutex = "VHZephMLCMGDMutex";
constexpr const char* kPortAreaPrefix = "VH_MLC_SHARED_PORT_";
constexpr uint32_t kPortAreaFlags = 0xF10000;
constexpr const char* kPortMutexPrefix = "PPI_API_MUTEX_";

// One manager per process: set near the end of a successful attach, cleared by detach, and null
// outside that span.
Manager* g_manager = nullptr;

// Failure comes back as the null handle, so attach can make the whole set first and test it once.
kernel::Handle make_mutex(const std::string& name) {
    auto m = kernel::create_mutex(name, kernel::InitialOwner::No);
    return m.ok() ? m->handle : kernel::kNullHandle;
}

// A wait on one of our mutexes; an abandoned mutex (its owner died) is ours
// all the same.
bool take(kernel::Handle mutex, uint32_t timeout) {
    // A timeout of 0 makes this a plain try, as try_lock_port uses it; a failed wait counts as not
    // taken.
    auto r = kernel::wait_for_single(mutex, timeout);
    return r.ok() && r->status != kernel::WaitStatus::TimedOut;
}

void give(kernel::Handle mutex) { [[maybe_unused]] auto r = kernel::release_mutex(mutex); }

uint32_t read_int(const char* key, uint32_t fallback) {
    return GetPrivateProfileIntA("QVRCHAN", key, static_cast<INT>(fallback), "QVRIO.INI");
}

} // namespace

bool process_alive(uint32_t pid) {
    // Both tests must agree that the process exists. Signal 0 delivers nothing and just probes the
    // pid; an error other than ESRCH, such as EPERM for another user's process, still means that
    // it is there.
    if (!kernel::is_process_alive(pid))
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

const char* port_name(int index) {
    static const char* const names[kPorts] = {"LPT1", "LPT2", "LPT3"};
    // The index is not checked here; callers keep it within 0 to kPorts - 1. The names also
    // complete the mutex and area names, so index 0 gives "PPI_API_MUTEX_LPT1".
    return names[index];
}

Settings read_settings() {
    Settings s;
    // Each field's initial value is passed as the fallback, so a key missing from QVRIO.INI leaves
    // the default in place.
    s.busy_timeout_ms = read_int("MLC_PACKET_TIMEOUT_WHILE_BUSY", s.busy_timeout_ms);
    s.idle_timeout_ms = read_int("MLC_PACKET_TIMEOUT_WHILE_NOT_BUSY", s.idle_timeout_ms);
    s.inter_packet_ms = read_int("MLC_INTER_PACKET_TIME_OUT", s.inter_packet_ms);
    s.min_poll_ms = read_int("MIN_POLL_INTERVAL", s.min_poll_ms);
    s.max_poll_ms = read_int("MAX_POLL_INTERVAL", s.max_poll_ms);
    s.ping_interval = static_cast<int32_t>(read_int("PingInterval", static_cast<uint32_t>(s.ping_interval)));
    s.credit_timeout_ms = read_int("CreditTimeout", s.credit_timeout_ms);
    return s;
}

const PortLinkOps& port_link_library_ops() {
    // The initialisers are positional: their order has to match the fields of PortLinkOps.
    static const PortLinkOps ops{VCOMM_OpenComm,  VCOMM_CloseComm,   VCOMM_ReadComm,    VCOMM_WriteComm,
                                 VCOMM_EscapeCommFunction, VCOMM_GetDeviceId, VCOMM_GetLastError};
    return ops;
}

Manager::Manager(HINSTANCE instance, const PortLinkOps& ops) : m_instance(instance), m_ops(ops) {}

Manager* Manager::instance() { return g_manager; }

Result<Manager*> Manager::attach(HINSTANCE instance, const PortLinkOps& ops) {
    // A repeated attach returns the existing manager and ignores both arguments; it does not count
    // the process a second time.
    if (g_manager)
        return g_manager;
    auto* m = new Manager(instance, ops);
    m->m_global_mutex = make_mutex(kGlobalMutex);
    for (int i = 0; i < kPorts; ++i)
        m->m_port_mutex[i] = make_mutex(std::string(kPortMutexPrefix) + port_name(i));
    bool mutexes = m->m_global_mutex != kernel::kNullHandle;
    for (auto h : m->m_port_mutex)
        mutexes = mutexes && h != kernel::kNullHandle;
    if (!mutexes) {
        delete m;
        return Error::with(ENOMEM, "cannot make the channel manager's mutexes");
    }
    {
        // A second process attaching meanwhile waits until the creator has
        // set the records up.
        take(m->m_global_mutex, kernel::kInfinite);
        int32_t created = 0;
        m->m_area = CreateMapMemArea(kGlobalAreaSize, kGlobalArea, kGlobalAreaFlags, &created);
        Result<void> opened = m->m_area ? m->open_shared() : Error::with(ENOMEM, "cannot open VHZephMLCGlobal");
        if (!opened.ok()) {
            if (m->m_area)
                ReleaseMapMemArea(m->m_area);
            give(m->m_global_mutex);
            delete m;
            return opened.error();
        }
        // Just the process that created the area clears the records; a later one would wipe the
        // state of live channels. Ports go through reset_port_record because some of their fields
        // do not start at zero.
        if (created) {
            for (int i = 0; i < kPorts; ++i)
                m->reset_port_record(i);
            *m->m_global = MlcGlobal{};
            std::memset(m->m_processes, 0, sizeof(ProcessList));
            std::memset(m->m_owners, 0, sizeof(SlotOwners));
        }
        m->register_process(created != 0);
        // Ports already in use are mapped now, since their records hold addresses inside the port
        // area. map_port_area may take the global mutex again while it is held here, which relies
        // on the mutex being re-entrant for its owning thread.
        for (int i = 0; i < kPorts; ++i) {
            const MlcPort& p = m->m_ports[i];
            if (p.channel_table || p.socket_table || p.device_id)
                m->map_port_area(i);
        }
        give(m->m_global_mutex);
    }
    m->m_settings = read_settings();
    g_manager = m;
    // What processes that died held is given back, so that their ports can
    // close with the last live channel. A port busy now is passed over (the
    // next open on it does the same): the host starts while a starter holds
    // its port and waits for it.
    for (int i = 0; i < kPorts; ++i) {
        // The count is read without the lock as a cheap filter; the work itself is done under the
        // port's mutex.
        if (m->m_ports[i].channels_open == 0 || !m->try_lock_port(i))
            continue;
        m->drop_dead_owners(i);
        m->unlock_port(i);
        // Runs after the unlock, and the flag is cleared before the call so that the same request
        // is not carried out twice.
        if (m->close_host_pending()) {
            m->close_host_pending() = false;
            m->close_host_when_idle();
        }
    }
    return m;
}

Result<void> Manager::open_shared() {
    // The creator and later processes both come through here. On failure attach releases the area,
    // so nothing is undone in this function.
    if (!AllocateNamedMapMem(m_area, sizeof(MlcGlobal), kGlobalBlock) ||
        !AllocateNamedMapMem(m_area, sizeof(MlcPort) * kPorts, kPortsBlock) ||
        !AllocateNamedMapMem(m_area, sizeof(ProcessList), kProcessesBlock) ||
        !AllocateNamedMapMem(m_area, sizeof(SlotOwners), kOwnersBlock))
        return Error::with(ENOMEM, "cannot allocate the channel manager's records");
    m_global = static_cast<MlcGlobal*>(LockNamedMapMemName(m_area, kGlobalBlock));
    m_ports = static_cast<MlcPort*>(LockNamedMapMemName(m_area, kPortsBlock));
    m_processes = static_cast<ProcessList*>(LockNamedMapMemName(m_area, kProcessesBlock));
    m_owners = static_cast<SlotOwners*>(LockNamedMapMemName(m_area, kOwnersBlock));
    if (!m_global || !m_ports || !m_processes || !m_owners)
        return Error::with(ENOMEM, "cannot lock the channel manager's records");
    return {};
}

// The count of processes is kept as the record says; the list beside it
// lets an attach drop the processes that died without detaching.
void Manager::register_process(bool created) {
    const uint32_t self = kernel::current_process_id();
    int32_t live = 0;
    bool listed = false;
    // Clears dead pids and puts this process in the first free place in the same pass, so a place
    // just freed can be reused at once.
    for (uint32_t& pid : m_processes->pid) {
        if (pid != 0 && !process_alive(pid))
            pid = 0;
        if (pid == 0 && !listed) {
            pid = self;
            listed = true;
        }
        if (pid != 0)
            ++live;
    }
    // With a count of 2, one of them dead, the list now holds 2 live pids; 2 < 3, so the count is
    // corrected to 2. With both alive it holds 3, and the count goes up by one. If the list is
    // full, this process is counted but not listed.
    if (listed && live < m_global->processes + 1)
        m_global->processes = live;
    else
        m_global->processes += 1;
    (void)created;
}

bool Manager::unregister_process() {
    const uint32_t self = kernel::current_process_id();
    for (uint32_t& pid : m_processes->pid) {
        if (pid == self)
            pid = 0;
    }
    // The count, not the list, decides who is last, so a process that found no place in the list
    // is still counted out.
    m_global->processes -= 1;
    return m_global->processes <= 0;
}

void Manager::detach() {
    Manager* m = g_manager;
    if (!m)
        return;
    // Leaving is recorded under the global mutex, so two processes detaching together cannot both
    // read themselves as last.
    m->lock_global();
    const bool last = m->unregister_process();
    m->unlock_global();
    for (int i = 0; i < kPorts; ++i) {
        if (!m->m_port_area[i])
            continue;
        if (last) {
            PortLock lock(*m, i);
            for (int slot = 0; slot < m->m_ports[i].table_entries; ++slot) {
                // The table is looked up afresh on every pass, because the command, the wait for
                // its reply and release_slot all run between passes and may change it.
                if (!m->channel_table(i) || !m->channel_table(i)[slot])
                    continue;
                auto* c = at<MlcStreamChannel>(m->channel_table(i)[slot]);
                // With the link down there is no one to tell, so the slot is released without the
                // exchange.
                if (m->m_ports[i].link_up) {
                    const uint8_t close[] = {0x02, c->host_socket, c->printer_socket};
                    if (m->send_command(i, close, sizeof close, true))
                        m->await_reply(i, 0x02, slot);
                }
                // Tested again because the slot may have been emptied while the reply was awaited.
                if (m->channel_table(i) && m->channel_table(i)[slot])
                    m->release_slot(i, slot, true);
            }
            // Other processes remain in the branch below: there a busy port is left alone, and an
            // idle one keeps its device id for them.
            m->clear_port_tables(i, DeviceIdCache::Free);
        } else if (m->try_lock_port(i)) {
            if (m->m_ports[i].channels_open == 0)
                m->clear_port_tables(i, DeviceIdCache::Keep);
            m->unlock_port(i);
        }
    }
    if (last)
        MLCCleanup();
    m->close_host_pending() = false;
    g_manager = nullptr;
    // The blocks are given up before the area that contains them; the record pointers are not to
    // be used from here on.
    for (const char* name : {kGlobalBlock, kPortsBlock, kProcessesBlock, kOwnersBlock}) {
        UnlockNamedMapMemName(m->m_area, name);
        FreeNamedMapMemName(m->m_area, name);
    }
    ReleaseMapMemArea(m->m_area);
    for (void* area : m->m_port_area) {
        if (area)
            ReleaseMapMemArea(area);
    }
    for (auto h : m->m_port_mutex)
        [[maybe_unused]] auto r = kernel::close_handle(h);
    [[maybe_unused]] auto r = kernel::close_handle(m->m_global_mutex);
    delete m;
}

// Expects the port's mutex to be held. The link is redirected and closed while the record still
// has its handle, since the reset at the end erases it.
void Manager::clear_port_tables(int index, DeviceIdCache id) {
    MlcPort& p = m_ports[index];
    if (p.link_handle) {
        MLCRedirect(static_cast<uint8_t>(index), 1);
        m_ops.close(static_cast<int32_t>(p.link_handle));
    }
    // The id's address is saved across the reset and put back. If there was none, kept is 0 and
    // port_free ignores the zero address.
    const uint32_t kept = id == DeviceIdCache::Keep ? p.device_id : 0;
    if (!kept)
        port_free(index, p.device_id);
    port_free(index, p.socket_table);
    port_free(index, p.channel_table);
    reset_port_record(index);
    p.device_id = kept;
}

// Overwrites the addresses without freeing what they point to, so callers free the blocks first or
// know that the area holding them is gone. The slot owners are cleared along with the record, so
// no stale pid stays attached to a slot.
void Manager::reset_port_record(int index) {
    MlcPort& p = m_ports[index];
    p = MlcPort{};
    p.revision = kRevision;
    p.pending = kNothingPending;
    if (m_owners)
        std::memset(m_owners->pid[index], 0, sizeof m_owners->pid[index]);
}

bool Manager::prepare_port(int index) {
    const MlcPort& p = m_ports[index];
    // Mapping comes before the check, so that the record's addresses can be followed. It may
    // itself reset the record if the area turns out to be new.
    if (!m_port_area[index] && (p.channel_table || p.socket_table || p.device_id))
        map_port_area(index);
    if (port_sound(index))
        return true;
    drop_damaged_port(index);
    return false;
}

// A false result means that the record was damaged and has been dropped; the mutex is held all the
// same and must be unlocked.
bool Manager::lock_port(int index) {
    take(m_port_mutex[index], kernel::kInfinite);
    return prepare_port(index);
}

// Unlike lock_port, a false result leaves the mutex not held, whether the port was busy or its
// record was dropped, so the caller must not unlock.
bool Manager::try_lock_port(int index) {
    if (!take(m_port_mutex[index], 0))
        return false;
    if (prepare_port(index))
        return true;
    unlock_port(index);
    if (m_close_host_pending) {
        m_close_host_pending = false;
        close_host_when_idle();
    }
    return false;
}

void Manager::unlock_port(int index) { give(m_port_mutex[index]); }
void Manager::lock_global() { take(m_global_mutex, kernel::kInfinite); }
void Manager::unlock_global() { give(m_global_mutex); }

void Manager::map_port_area(int index) {
    int32_t created = 0;
    const std::string name = std::string(kPortAreaPrefix) + port_name(index);
    m_port_area[index] = CreateMapMemArea(kPortAreaBytes, name.c_str(), kPortAreaFlags, &created);
    if (m_port_area[index] && created) {
        // Every process that held the area has gone: the record's addresses
        // point into nothing. The port they opened is closed, so that the
        // next link starts afresh.
        MlcPort& p = m_ports[index];
        if (p.channel_table || p.socket_table || p.device_id) {
            if (p.link_handle) {
                MLCRedirect(static_cast<uint8_t>(index), 1);
                m_ops.close(static_cast<int32_t>(p.link_handle));
            }
            lock_global();
            // This port's lost channels are taken off the shared total, which is kept from going
            // negative: 3 less 2 leaves 1, while 1 less 2 becomes 0.
            m_global->channels_open = static_cast<int16_t>(m_global->channels_open - p.channels_open);
            if (m_global->channels_open < 0)
                m_global->channels_open = 0;
            unlock_global();
            reset_port_record(index);
        }
    }
}

void* Manager::port_area(int index) {
    if (!m_port_area[index])
        map_port_area(index);
    return m_port_area[index];
}

// Maps the area on first use; returns null if it cannot be mapped.
void* Manager::port_alloc(int index, uint32_t size) {
    void* area = port_area(index);
    return area ? AllocateMapMem(area, size) : nullptr;
}

void Manager::port_free(int index, uint32_t address) {
    // A zero address or an unmapped area is passed over, so callers can free record fields without
    // testing them.
    if (address && m_port_area[index])
        FreeMapMem(m_port_area[index], at<void>(address));
}

uint8_t Manager::channel_type(int index, int slot) {
    auto* c = channel<MlcStreamChannel>(index, slot);
    return c ? c->type : 0;
}

// The high part of a handle is the port and the low byte the host socket, which is the slot plus
// 0x80: 0x0183 is port 1, socket 0x83, slot 3. The port is reported even when the result is -1.
int Manager::slot_of(MlcChannelHandle handle, int* port_index) {
    const int index = handle >> 8;
    const int socket = handle & 0xFF;
    if (port_index)
        *port_index = index;
    if (index >= kPorts || socket < 0x80)
        return -1;
    const int slot = socket - 0x80;
    auto* c = channel<MlcStreamChannel>(index, slot);
    // The channel must still carry this socket, so a handle to an empty slot is refused.
    return c && c->host_socket == socket ? slot : -1;
}

PortLock::~PortLock() {
    // The mutex goes first, so that closing the host does not run under this lock.
    m_manager.unlock_port(m_index);
    if (m_manager.close_host_pending()) {
        m_manager.close_host_pending() = false;
        m_manager.close_host_when_idle();
    }
}

} // namespace qvr::mlc
