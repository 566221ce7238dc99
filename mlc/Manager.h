#pragma once
// The per-process side of the channel manager: the shared records it has
// attached, the mutexes, the port areas it has mapped and the settings, and
// the protocol engine that runs inside the exports while they hold a port's
// mutex.
//
// Attach creates or opens "VHZephMLCGlobal" with the named blocks "GLOBAL"
// (MlcGlobal) and "PORTS" (three MlcPort records). Beside them it keeps two
// blocks of its own that the fixed records have no room for: the processes
// attached and the process owning each channel slot, so that what a process
// held when it died can be given back (at attach and at every link start).
//
// Threads: every port operation runs under the port's named mutex
// ("PPI_API_MUTEX_LPTn"), MlcGlobal changes under "VHZephMLCMGDMutex" taken
// after a port mutex. No thread holds two port mutexes.

#include "platform/base/Result.h"
#include "platform/kernel/Handle.h"
#include "platform/user/Types.h"
#include "qvrchan.h"

#include <array>
#include <cstdint>

namespace qvr::mlc {

inline constexpr int kPorts = 3;
inline constexpr int kMaxSlots = 128;
inline constexpr uint32_t kDeviceIdBytes = 259;
inline constexpr uint8_t kRevision = 3;
inline constexpr uint8_t kNothingPending = 0xFF;
inline constexpr uint8_t kErrorPending = 0x7F;
inline constexpr uint32_t kGuardReleasing = 0x1;
inline constexpr uint32_t kGuardResetting = 0x4;
inline constexpr int kMaxAttached = 64;
inline constexpr uint32_t kPortAreaBytes = 0xA0000;

// Settings of qvrio.ini [QVRCHAN], read once per process at attach.
struct Settings {
    uint32_t busy_timeout_ms = 5000;
    uint32_t idle_timeout_ms = 4000;
    uint32_t inter_packet_ms = 1000;
    uint32_t min_poll_ms = 100;
    uint32_t max_poll_ms = 500;
    int32_t ping_interval = 5;
    uint32_t credit_timeout_ms = 5000;
};
Settings read_settings();

// The port link functions the engine moves bytes with. The module uses the
// port link library's; a test may put a printer of its own here.
struct PortLinkOps {
    int32_t (*open)(const char* name, int32_t ignored);
    int32_t (*close)(int32_t handle);
    int32_t (*read)(int32_t handle, uint8_t* buffer, int32_t length, int32_t* count);
    int32_t (*write)(int32_t handle, const uint8_t* data, int32_t length, int32_t* count);
    int32_t (*escape)(int32_t handle, uint32_t code, void* in, void* out);
    int32_t (*device_id)(const char* name, uint8_t* buffer, int32_t size, int32_t* length);
    int32_t (*last_error)(int32_t handle);
};
const PortLinkOps& port_link_library_ops();

// What the side blocks hold.
struct ProcessList {
    uint32_t pid[kMaxAttached];
    // Set when a WM_TIMER went to the host, cleared by its next timer poll.
    uint32_t wake_posted;
};
struct SlotOwners {
    uint32_t pid[kPorts][kMaxSlots];
};

// Results of reading one packet.
enum class ReadOutcome { Handled = 1, Refused = 2, Error = 3, Nothing = 4 };
// Results of awaiting a reply.
enum class ReplyOutcome { Success, Refused, Failed };

// Whether a process that holds channels or counts here still runs. The
// machine's process table keeps a killed process until it is next tidied, so
// the system is asked too.
bool process_alive(uint32_t pid);

template <typename T> T* at(uint32_t address) { return reinterpret_cast<T*>(static_cast<uintptr_t>(address)); }
inline uint32_t address_of(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

class Manager {
public:
    static Result<Manager*> attach(HINSTANCE instance, const PortLinkOps& ops = port_link_library_ops());
    static void detach();
    static Manager* instance();

    const Settings& settings() const { return m_settings; }
    void set_settings(const Settings& s) { m_settings = s; }
    const PortLinkOps& link() const { return m_ops; }
    HINSTANCE module_instance() const { return m_instance; }
    MlcGlobal& global() { return *m_global; }
    MlcPort& port(int index) { return m_ports[index]; }

    // Port and global mutexes. lock_port waits without limit and maps the
    // port's area when its record points into it; try_lock_port does not
    // wait. Both check the port's records once they hold the port and drop
    // them when they are damaged (PortRecordCheck.cpp): lock_port then gives
    // false, as try_lock_port does when the port is busy or damaged (it
    // stays locked).
    bool lock_port(int index);
    bool try_lock_port(int index);
    void unlock_port(int index);
    void lock_global();
    void unlock_global();

    // The port area, mapped when needed; null when it cannot be had.
    void* port_area(int index);
    void* port_alloc(int index, uint32_t size);
    void port_free(int index, uint32_t address);

    // Channel slots.
    uint32_t* channel_table(int index) { return at<uint32_t>(m_ports[index].channel_table); }
    // The record of an open channel in a slot, or null.
    template <typename T> T* channel(int index, int slot);
    uint8_t channel_type(int index, int slot);
    // The slot of a handle whose port is `index`, or -1 when it names no open channel.
    int slot_of(MlcChannelHandle handle, int* port_index);
    SlotOwners& owners() { return *m_owners; }
    ProcessList& processes() { return *m_processes; }

    // ---- protocol engine (Engine.cpp), under the port mutex ----
    int32_t start_link(int index);
    int32_t find_or_configure_socket(int index, uint8_t socket, uint8_t level, int* entry);
    bool send_packet(int index, uint8_t host_socket, uint8_t printer_socket, uint8_t credit, const uint8_t* payload,
                     uint32_t length);
    // Whole packets, already built, in one write.
    bool send_packets(int index, const uint8_t* packets, uint32_t length);
    // A stream's data as packets while its send credit lasts: the bytes sent, or -17.
    int32_t send_stream(int index, int slot, const uint8_t* data, int32_t length);
    bool send_command(int index, const uint8_t* command, uint32_t length, bool is_request);
    ReadOutcome read_packet(int index);
    ReplyOutcome await_reply(int index, uint8_t command, int slot);
    void error_packet(int index, uint8_t code, bool drain);
    void reset_link(int index);
    // Reads what the printer still sends; false when a read failed.
    bool drain(int index);
    void release_slot(int index, int slot, bool with_exit);
    void free_channel(int index, int slot);
    void credit_check(int index);
    int32_t request_credit(int index, int slot);
    void send_queued_message(int index, int slot);
    bool ping_port(int index);
    int32_t ping_mlc(int index, int slot);
    void drop_dead_owners(int index);
    int32_t retrieve_data(int index, uint8_t* buffer, int32_t* length);

    // ---- notices and the host (Notices.cpp, HostStart.cpp) ----
    void notify_data(int index, int slot);
    void notify_credit(int index, int slot);
    void notify_message(int index, int slot, uint16_t length);
    void notify_closed(int index, int slot, bool by_reset);
    // A callback channel's hidden window in this thread; 0 when it cannot be made.
    HWND make_callback_window(int index, MlcChannelHandle handle);
    void post_host(UINT message, WPARAM wparam, LPARAM lparam);
    void set_poll_state(int16_t state, uint32_t interval);
    // Posts WM_CLOSE to the host when no channel is open on any port; called
    // with no port mutex held.
    void close_host_when_idle();
    // Makes sure the host runs and is registered: 1, or -19.
    int32_t ensure_host();
    // The host's WM_TIMER after a read emptied a ring, unless one is queued.
    void wake_host();

    // Closes the port and frees its tables; the port is then closed and
    // down. The device ID read at the last link start stays cached (for
    // MLCEscapeCommFunction 18) until the next start reads a new one, unless
    // it is freed with the rest.
    enum class DeviceIdCache { Keep, Free };
    void clear_port_tables(int index, DeviceIdCache id);

    // Set by engine steps that want the host told to close once the port
    // mutex is released.
    bool& close_host_pending() { return m_close_host_pending; }

private:
    Manager(HINSTANCE instance, const PortLinkOps& ops);
    Result<void> open_shared();
    void register_process(bool created);
    bool unregister_process();
    void map_port_area(int index);
    void reset_port_record(int index);
    // Whether the port's record and the records it points at hold only
    // addresses inside the port's area and counts within their tables.
    bool port_sound(int index);
    // A damaged port is set closed and down without following its addresses.
    void drop_damaged_port(int index);
    // Maps the port's area when its record points into it, then checks the
    // records: false when they were damaged (and have been dropped).
    bool prepare_port(int index);

    HINSTANCE m_instance;
    PortLinkOps m_ops;
    Settings m_settings;
    void* m_area = nullptr;
    MlcGlobal* m_global = nullptr;
    MlcPort* m_ports = nullptr;
    ProcessList* m_processes = nullptr;
    SlotOwners* m_owners = nullptr;
    std::array<kernel::Handle, kPorts> m_port_mutex{};
    kernel::Handle m_global_mutex = kernel::kNullHandle;
    std::array<void*, kPorts> m_port_area{};
    bool m_close_host_pending = false;

public:
    // Per-process state of the transaction in progress on each port (the
    // waiting call is in this process, under the port mutex).
    struct Awaited {
        int slot = -1;          // the channel of an Open, Close, Credit or CreditRequest
        bool arrived = false;   // the reply came
        uint8_t result = 0;
    };
    std::array<Awaited, kPorts> awaited{};
    // Whether a credit check runs in this process (not re-entered).
    bool in_credit_check = false;
};

template <typename T> T* Manager::channel(int index, int slot) {
    MlcPort& p = m_ports[index];
    if (slot < 0 || slot >= p.table_entries || p.channel_table == 0)
        return nullptr;
    return at<T>(channel_table(index)[slot]);
}

// The port's name ("LPT1" for index 0).
const char* port_name(int index);

// Scoped port lock; at its end, tells the host to close when the engine asked
// for it and no channel is open anywhere.
class PortLock {
public:
    PortLock(Manager& m, int index) : m_manager(m), m_index(index), m_sound(m.lock_port(index)) {}
    ~PortLock();
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;
    // The port's records were damaged and have been dropped.
    bool damaged() const { return !m_sound; }

private:
    Manager& m_manager;
    int m_index;
    bool m_sound;
};

class GlobalLock {
public:
    explicit GlobalLock(Manager& m) : m_manager(m) { m.lock_global(); }
    ~GlobalLock() { m_manager.unlock_global(); }
    GlobalLock(const GlobalLock&) = delete;
    GlobalLock& operator=(const GlobalLock&) = delete;

private:
    Manager& m_manager;
};

} // namespace qvr::mlc
