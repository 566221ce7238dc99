/*
 * Gives a process handles to three printer ports, turning each call into a request to the kernel
 * driver and keeping the ports' state in memory shared by name between processes. attach() has to
 * succeed first: it opens the driver, locks the shared records and lists the process; detach()
 * undoes this, and the last process to leave closes the ports still open. open() stores the
 * driver's port handle in the shared record, and later calls fetch it from there by link handle.
 * Requests go through control(), and failures of read, write, escape and device ID queries through
 * map_result() into the record's last_error.
 */
#include "port_link/PortLink.h"

#include "platform/kernel/Clock.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/settings/Registry.h"
#include "platform/files/WindowsPath.h"
#include "qvr1284/DriverInterface.h"
#include "qvr1284/P1284Types.h"
#include "qvrshare.h"

#include <cstring>
#include <string>

namespace qvr::port_link {

namespace {

// The driver's control codes.
constexpr int32_t kMapError = p1284::kIoctlMapError;
constexpr int32_t kOpen = p1284::kIoctlOpen;
constexpr int32_t kClose = p1284::kIoctlClose;
constexpr int32_t kRead = p1284::kIoctlRead;
constexpr int32_t kWrite = p1284::kIoctlWrite;
constexpr int32_t kDeviceId = p1284::kIoctlDeviceId;
constexpr int32_t kOpenDeviceId = p1284::kIoctlOpenDeviceId;
constexpr int32_t kSetInputMode = p1284::kIoctlSetInputMode;
constexpr int32_t kSetOutputMode = p1284::kIoctlSetOutputMode;
constexpr int32_t kSetChannel = p1284::kIoctlSetChannel;
constexpr int32_t kPing = p1284::kIoctlPing;
constexpr int32_t kDeviceCaps = p1284::kIoctlDeviceCaps;
constexpr int32_t kDefaultModes = p1284::kIoctlDefaultModes;
constexpr int32_t kCurrentModes = p1284::kIoctlCurrentModes;
constexpr int32_t kGetDcb = p1284::kIoctlGetDcb;

constexpr int32_t kBadArgument = p1284::kP1284BadArgument;
constexpr int32_t kTimeout = p1284::kP1284Timeout;
constexpr int32_t kNoPort = p1284::kP1284BadPort;
constexpr int32_t kPortOpen = p1284::kP1284PortOpen;
constexpr int32_t kNoMemory = p1284::kP1284NoMemory;
using p1284::kSettingsKey;
using p1284::kSettingsSubkey;

// Bytes of the parameter block per code, as the original callers sent them.
uint32_t block_bytes(int32_t code) { return p1284::kRequestBytes[code]; }

constexpr const char* kDefaultLogFile = "C:\\TMP\\QVRPORT.LOG";
constexpr size_t kMaxLogFileChars = 100;

// Serialises attach and detach between processes, so that the creator of
// the shared records has set them up before anyone else uses them.
constexpr const char* kAttachMutex = "VH1284_SDCB_ATTACH";

// Reads a value of the settings key; false when the key or value is missing
// or does not fit.
bool read_setting(const char* name, void* data, uint32_t size) {
    // The settings lie two levels down, and the outer key stays open only until the inner one has
    // been read. Both are closed on every path that opened them.
    HKEY applets = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &applets) != ERROR_SUCCESS)
        return false;
    HKEY mlc = nullptr;
    bool ok = false;
    if (RegOpenKeyExA(applets, kSettingsSubkey, 0, KEY_READ, &mlc) == ERROR_SUCCESS) {
        DWORD type = 0;
        // Goes in as the buffer's capacity, so a longer value fails the query and the caller uses
        // its default. A shorter value leaves the rest of the buffer as it was, which is why the
        // callers clear it first.
        DWORD bytes = size;
        ok = RegQueryValueExA(mlc, name, nullptr, &type, static_cast<LPBYTE>(data), &bytes) == ERROR_SUCCESS;
        RegCloseKey(mlc);
    }
    RegCloseKey(applets);
    return ok;
}

uint16_t read_word_setting(const char* name, uint16_t fallback) {
    // Cleared so that a value of two bytes still reads correctly. Only the low 16 bits are kept:
    // 0x10002 gives 2.
    uint32_t value = 0;
    return read_setting(name, &value, sizeof value) ? static_cast<uint16_t>(value) : fallback;
}

std::string read_log_file() {
    // One byte more than the longest name. A registry string may be stored without its closing
    // zero, so the last byte is forced to zero below; a value that fills all 101 bytes is cut to
    // 100 characters.
    char text[kMaxLogFileChars + 1] = {};
    if (!read_setting("LogFile", text, sizeof text))
        return kDefaultLogFile;
    text[kMaxLogFileChars] = '\0';
    return text;
}

// The host file of the log's Windows path; empty (no log) for a path that
// cannot be had.
std::filesystem::path log_path(const std::string& windows_path) {
    auto path = files::to_host_path(windows_path);
    return path.ok() ? path.value() : std::filesystem::path{};
}

} // namespace

// Lies in the shared area and is used by several processes, so it holds plain numbers only, and
// its layout must be the same in each of them. A pid of 0 marks a free slot. Link handles start at
// 1, so element 0 of port_owner is not used.
struct Attached {
    uint32_t pid[kMaxAttached];
    // The process that opened each port (indexed as the SdcbEntry records),
    // 0 for none.
    uint32_t port_owner[4];
};

namespace {

// One per process. It is set as the last step of attach() and cleared by detach() before the
// object is deleted, so instance() does not hand out a half-built library.
PortLinkLibrary* g_library = nullptr;

// Taken best effort: when the mutex cannot be had, attach and detach go on
// unserialised rather than fail the library's load.
class BestEffortAttachLock {
public:
    BestEffortAttachLock() {
        // Creating and taking the mutex are separate steps, so the same path serves whether this
        // process made it or found it. If it cannot be made, m_mutex stays null and the destructor
        // has nothing to give back.
        if (auto m = kernel::create_mutex(kAttachMutex, kernel::InitialOwner::No); m.ok()) {
            m_mutex = m->handle;
            [[maybe_unused]] auto w = kernel::wait_for_single(m_mutex, kernel::kInfinite);
        }
    }
    ~BestEffortAttachLock() {
        if (m_mutex == kernel::kNullHandle)
            return;
        // Released before the handle is closed, so that the next process waiting for it can go on.
        [[maybe_unused]] auto r = kernel::release_mutex(m_mutex);
        [[maybe_unused]] auto c = kernel::close_handle(m_mutex);
    }
    BestEffortAttachLock(const BestEffortAttachLock&) = delete;
    BestEffortAttachLock& operator=(const BestEffortAttachLock&) = delete;

private:
    kernel::Handle m_mutex = kernel::kNullHandle;
};

} // namespace

// The area's address is kept in 32 bits and widened again where it is used, so the area has to lie
// below 4 GiB.
PortLinkLibrary::PortLinkLibrary(vxd::Device driver, uint32_t area)
    : m_driver(std::move(driver)), m_area(area), m_log([] { return kernel::get_tick_count(); }) {}

PortLinkLibrary* PortLinkLibrary::instance() { return g_library; }

Result<PortLinkLibrary*> PortLinkLibrary::attach() {
    // A second attach in the same process returns the same library and is not counted, so a single
    // detach() undoes them all.
    if (g_library)
        return g_library;
    // Opened before the lock and the shared area are taken, so a missing driver leaves nothing to
    // undo.
    QVR_TRY_ASSIGN(auto driver, vxd::Device::open("\\\\.\\QVRPORTK.VXD"));
    BestEffortAttachLock lock;
    int32_t created = 0;
    void* area = CreateMapMemArea(kAreaSize, kAreaName, kAreaFlags, &created);
    if (area == nullptr)
        return Error::with(ENOMEM, "cannot open the shared area " + std::string(kAreaName));
    auto* library = new PortLinkLibrary(std::move(driver),
                                        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(area)));
    // On failure the area is given back and the library deleted, which also closes the driver;
    // g_library has not been set yet.
    if (auto r = library->open_shared_records(); !r.ok()) {
        ReleaseMapMemArea(area);
        delete library;
        return r.error();
    }
    // Only the process that made the area clears it; anyone else would wipe records in use. Zero
    // is the starting state throughout: port closed, slot free, nobody counted.
    if (created) {
        std::memset(library->m_sdcb, 0, sizeof(SdcbEntry) * 4);
        *library->m_attach_count = 0;
        std::memset(library->m_attached, 0, sizeof(Attached));
    }
    // Has to follow the clearing, because it reads the count and the process list.
    library->register_attach();
    g_library = library;
    return library;
}

void PortLinkLibrary::detach() {
    PortLinkLibrary* library = g_library;
    if (!library)
        return;
    {
        // The block ends the lock before the library is deleted. Within it the order matters:
        // closing ports needs the shared records, and the records have to be released while the
        // area is still held.
        BestEffortAttachLock lock;
        // At 0 no process is left to use any port, so all open ones are closed, whoever opened
        // them. While others remain attached, ports stay as they are, and open() deals with one
        // whose owner has ended.
        if (library->unregister_attach() == 0) {
            for (LinkHandle h = 1; h <= 3; ++h) {
                if (library->m_sdcb[h].open)
                    library->close_entry(h);
            }
        }
        library->release_shared_records();
        ReleaseMapMemArea(reinterpret_cast<void*>(static_cast<uintptr_t>(library->m_area)));
    }
    g_library = nullptr;
    delete library; // closes the driver handle
}

Result<void> PortLinkLibrary::open_shared_records() {
    void* area = reinterpret_cast<void*>(static_cast<uintptr_t>(m_area));
    // Each process asks for the three blocks by name, so all of them reach the same records;
    // release_shared_records() gives them back by the same names.
    if (AllocateNamedMapMem(area, sizeof(SdcbEntry) * 4, kSdcbBlock) == 0 ||
        AllocateNamedMapMem(area, sizeof(uint32_t), kGlobalBlock) == 0 ||
        AllocateNamedMapMem(area, sizeof(Attached), kAttachedBlock) == 0)
        return Error::with(ENOMEM, "cannot allocate the shared port records");
    m_sdcb = static_cast<SdcbEntry*>(LockNamedMapMemName(area, kSdcbBlock));
    m_attach_count = static_cast<uint32_t*>(LockNamedMapMemName(area, kGlobalBlock));
    m_attached = static_cast<Attached*>(LockNamedMapMemName(area, kAttachedBlock));
    // All three are needed, so one failed lock gives up the others too, and no method runs with
    // only part of the records.
    if (!m_sdcb || !m_attach_count || !m_attached) {
        release_shared_records();
        return Error::with(ENOMEM, "cannot lock the shared port records");
    }
    return {};
}

void PortLinkLibrary::release_shared_records() {
    void* area = reinterpret_cast<void*>(static_cast<uintptr_t>(m_area));
    // Undoes open_shared_records() block by block, unlocking before freeing. The pointers are
    // cleared afterwards because they are good only while the blocks are locked.
    for (const char* name : {kSdcbBlock, kGlobalBlock, kAttachedBlock}) {
        UnlockNamedMapMemName(area, name);
        FreeNamedMapMemName(area, name);
    }
    m_sdcb = nullptr;
    m_attach_count = nullptr;
    m_attached = nullptr;
}

// The count of attached processes is kept as the records say, but a process
// that died without detaching would hold it up for ever; so the processes
// are listed too, and the dead ones are dropped at every attach.
void PortLinkLibrary::register_attach() {
    const uint32_t self = kernel::current_process_id();
    uint32_t live = 0;
    bool listed = false;
    // One pass drops the dead, takes the first free slot and counts the living. A dead process's
    // slot can be reused at once because it is cleared before the test for a free one: a list of
    // dead, alive, free becomes self, alive, free, with a live count of 2.
    for (uint32_t& pid : m_attached->pid) {
        if (pid != 0 && !kernel::is_process_alive(pid))
            pid = 0;
        if (pid == 0 && !listed) {
            pid = self;
            listed = true;
        }
        if (pid != 0)
            ++live;
    }
    // A full list (more processes than it holds) keeps counting the old way.
    const bool dropped_dead = live < *m_attach_count + 1;
    // In the ordinary case live equals the old count plus 1, and adding 1 is enough. Fewer means
    // that the count includes dead processes: with a count of 3, two of them dead, live is 2,
    // which is less than 4, so 2 is stored.
    if (listed && dropped_dead)
        __atomic_store_n(m_attach_count, live, __ATOMIC_SEQ_CST);
    else
        __atomic_add_fetch(m_attach_count, 1, __ATOMIC_SEQ_CST);
    if (live == 1) {
        // No other process holds the library: a port marked open was left by
        // a process that died, and the driver closed it with that process's
        // last handle.
        for (LinkHandle h = 1; h <= 3; ++h) {
            m_sdcb[h] = SdcbEntry{};
            m_attached->port_owner[h] = 0;
        }
    }
}

// Returns the count after this process has left, where 0 tells detach() that it was the last. The
// count goes down even if the list was full and the process had no slot, since register_attach()
// counted it all the same.
uint32_t PortLinkLibrary::unregister_attach() {
    const uint32_t self = kernel::current_process_id();
    for (uint32_t& pid : m_attached->pid) {
        if (pid == self) {
            pid = 0;
            break;
        }
    }
    return __atomic_sub_fetch(m_attach_count, 1, __ATOMIC_SEQ_CST);
}

// Sends one request and returns slot 0, where the driver leaves its result. Callers put the port
// handle in slot 1 and a length in slot 3, and find the number of bytes done in slot 4; pointers
// travel in `buffers`. If the call itself fails, the result is kBadArgument, so it looks like a
// refused argument.
int32_t PortLinkLibrary::control(int32_t code, DriverRequest& request, std::array<void*, 5> buffers) {
    uint32_t returned = 0;
    auto answer = m_driver.io_control_wide(code, request.slots, block_bytes(code), nullptr, 0, &returned, buffers);
    if (!answer.ok() || answer.value() != 0)
        return kBadArgument;
    return static_cast<int32_t>(request.slots[0]);
}

// The mapping is itself a request to the driver, with the code to map in slot 1. If that request
// fails, the answer is kBadArgument.
int32_t PortLinkLibrary::map_result(int32_t result) {
    DriverRequest request;
    request.slots[1] = static_cast<uint32_t>(result);
    return control(kMapError, request);
}

// Checks the range only, not whether the port is open; callers do that themselves. Record 0 is not
// handed out, so a handle of 0 is refused.
SdcbEntry* PortLinkLibrary::entry(LinkHandle handle) const {
    return handle >= 1 && handle <= 3 ? &m_sdcb[handle] : nullptr;
}

int32_t PortLinkLibrary::last_error(LinkHandle handle) const {
    const SdcbEntry* e = entry(handle);
    return e ? e->last_error : 0;
}

// Called at each open, so a changed setting takes effect without a new attach. With no LogData
// value the bits are 0 and nothing is logged.
void PortLinkLibrary::read_log_settings() {
    m_log.configure(read_word_setting("LogData", 0), log_path(read_log_file()));
}

void PortLinkLibrary::read_ecp_delay(uint16_t port_index) {
    // Port index 0 reads the value "QVRPORT,LPT1ECPAddrDelayTime". A missing value means no delay.
    const std::string name = "QVRPORT,LPT" + std::to_string(port_index + 1) + "ECPAddrDelayTime";
    m_ecp_delay_ms = read_word_setting(name.c_str(), 0);
}

LinkHandle PortLinkLibrary::open(const char* name) {
    read_log_settings();
    m_log.line(kLogBefore, ">OPEN", 0, 0);
    const uint16_t index = name ? p1284::PortIndexFromName(name) : p1284::kNoPortIndex;
    // Indexes 0 to 2 stand for LPT1 to LPT3, and the link handle is the index plus 1: LPT2 has
    // index 1 and handle 2.
    if (index > 2)
        return kNoPort;
    SdcbEntry& e = m_sdcb[index + 1];
    uint32_t& owner = m_attached->port_owner[index + 1];
    if (e.open && owner != 0 && !kernel::is_process_alive(owner)) {
        // Its opener died without closing it. The driver closes ports only
        // with its last client handle, which another process holds, so the
        // port is closed here and opened anew as any free port.
        close_entry(index + 1);
    }
    // The flag is in shared memory, so this also refuses a port that another live process holds.
    if (e.open)
        return kPortOpen;
    DriverRequest request;
    const int32_t result = control(kOpen, request, {nullptr, nullptr, const_cast<char*>(name)});
    // These three answers go back to the caller unchanged, whatever is in slot 1.
    if (result == kNoPort || result == kPortOpen || result == kNoMemory)
        return result;
    // Only a port handle from the driver means that the driver has the port
    // open; anything else is a refusal, whatever its code.
    if (request.slots[1] == 0)
        return result < 0 ? result : kNoPort;
    // Filled in only once the driver has granted the port. The owner's process id is what lets a
    // later open() recognise a port left behind by a process that died.
    e.driver_port_handle = request.slots[1];
    e.open = 1;
    owner = kernel::current_process_id();
    read_ecp_delay(index);
    DriverRequest dcb;
    dcb.slots[1] = e.driver_port_handle;
    // The answer is not looked at: the port counts as open even if the block could not be read.
    control(kGetDcb, dcb, {nullptr, nullptr, m_dcb.data()});
    if (m_log.logs(kLogAfter)) {
        control(kGetDcb, dcb, {nullptr, nullptr, m_dcb.data()});
        // Logs bytes 8 to 29 of the block, so m_dcb has to hold at least 30 bytes.
        m_log.line(kLogAfter, "<OPEN", result, 22, std::span(m_dcb).subspan(8, 22));
    }
    e.last_error = 0;
    return index + 1;
}

// The caller must have checked that the handle is 1 to 3. The record is cleared whatever the
// driver answers, so a refused close does not leave the port marked open; the return value tells
// whether the driver agreed.
bool PortLinkLibrary::close_entry(LinkHandle handle) {
    SdcbEntry& e = m_sdcb[handle];
    DriverRequest request;
    request.slots[1] = e.driver_port_handle;
    const int32_t result = control(kClose, request);
    e.open = 0;
    e.driver_port_handle = 0;
    e.last_error = 0;
    m_attached->port_owner[handle] = 0;
    return result == 0;
}

bool PortLinkLibrary::close(LinkHandle handle) {
    SdcbEntry* e = entry(handle);
    if (!e)
        return false;
    // Closing a closed port records kNoPort, while read, write and escape record kBadArgument for
    // the same state.
    if (!e->open) {
        e->last_error = kNoPort;
        return false;
    }
    return close_entry(handle);
}

bool PortLinkLibrary::read(LinkHandle handle, uint8_t* buffer, int32_t length, int32_t* count) {
    // Written before the arguments are checked, so refused calls leave a line too.
    m_log.line(kLogBefore, ">READ", 0, static_cast<uint32_t>(length));
    SdcbEntry* e = entry(handle);
    // A handle out of range has no record to hold an error, so the return value is the only sign,
    // and *count is left as it was.
    if (!e)
        return false;
    if (!e->open || !count || !buffer || length < 0) {
        if (count)
            *count = 0;
        e->last_error = kBadArgument;
        return false;
    }
    *count = 0;
    // Nothing to read counts as success without asking the driver; write() has no such shortcut
    // and passes a length of 0 on.
    if (length == 0) {
        e->last_error = 0;
        return true;
    }
    DriverRequest request;
    request.slots[1] = e->driver_port_handle;
    request.slots[3] = static_cast<uint32_t>(length);
    int32_t result = control(kRead, request, {nullptr, nullptr, buffer});
    // The driver's count is held to the buffer's length, because the log line below reads that
    // many bytes from the buffer.
    const uint32_t got = std::min<uint32_t>(request.slots[4], static_cast<uint32_t>(length));
    *count = static_cast<int32_t>(got);
    // A time-out is not an error when reading: if 100 bytes are asked for and 40 arrive in time,
    // the call succeeds with a count of 40. Callers have to look at the count. A result of 0 needs
    // no mapping, which saves a driver call.
    if (result == kTimeout)
        result = 0;
    else if (result != 0)
        result = map_result(result);
    m_log.line(kLogAfter, "<READ", result, got, std::span<const uint8_t>(buffer, got));
    e->last_error = result;
    return result == 0;
}

bool PortLinkLibrary::write(LinkHandle handle, const uint8_t* data, int32_t length, int32_t* count) {
    // The pointer and length have not been checked yet, so a null pointer or a length of 0 or less
    // is logged without data.
    m_log.line(kLogBefore, ">WRITE", 0, static_cast<uint32_t>(length),
               data && length > 0 ? std::span<const uint8_t>(data, static_cast<size_t>(length))
                                  : std::span<const uint8_t>{});
    SdcbEntry* e = entry(handle);
    if (!e)
        return false;
    if (!e->open || !data || !count || length < 0) {
        if (count)
            *count = 0;
        e->last_error = kBadArgument;
        return false;
    }
    DriverRequest request;
    request.slots[1] = e->driver_port_handle;
    request.slots[3] = static_cast<uint32_t>(length);
    int32_t result = control(kWrite, request, {nullptr, nullptr, const_cast<uint8_t*>(data)});
    const uint32_t put = std::min<uint32_t>(request.slots[4], static_cast<uint32_t>(length));
    *count = static_cast<int32_t>(put);
    // Unlike in read(), a time-out stays an error here. *count has been set already, so the caller
    // can still see how much was taken.
    if (result != 0)
        result = map_result(result);
    m_log.line(kLogAfter, "<WRITE", result, put);
    e->last_error = result;
    return result == 0;
}

bool PortLinkLibrary::escape(LinkHandle handle, uint32_t code, void* in, void* out) {
    SdcbEntry* e = entry(handle);
    if (!e)
        return false;
    if (!e->open) {
        e->last_error = kBadArgument;
        return false;
    }
    // Empty means that the request was not valid; a value is a result still to be mapped.
    std::optional<int32_t> raw = run_escape(*e, code, in, out);
    if (!raw) {
        // A code that is not known, or an in or out pointer that it needs and
        // did not get: no driver call.
        e->last_error = kBadArgument;
        return false;
    }
    // ESC1284_ZERO is answered without the driver, so there is nothing to map; any other result, 0
    // included, goes through the driver's mapping.
    const int32_t result = code == ESC1284_ZERO ? 0 : map_result(*raw);
    e->last_error = result;
    return result == 0;
}

// Returns the unmapped result and leaves last_error to escape(). Each case checks the pointers it
// needs before it uses them, and all share the request whose slot 1 holds the port handle.
std::optional<int32_t> PortLinkLibrary::run_escape(SdcbEntry& e, uint32_t code, void* in, void* out) {
    DriverRequest request;
    request.slots[1] = e.driver_port_handle;
    switch (code) {
    case ESC1284_SET_IMODE:
    case ESC1284_SET_OMODE: {
        if (!in)
            return std::nullopt;
        // The mode is read from `in` as 16 bits and sent in slot 2.
        request.slots[2] = *static_cast<const uint16_t*>(in);
        const bool input = code == ESC1284_SET_IMODE;
        const int32_t result = control(input ? kSetInputMode : kSetOutputMode, request);
        m_log.line(kLogAfter, input ? "SET IMODE" : "SET OMODE", result, 0);
        return result;
    }
    case ESC1284_ECP_ADDR: {
        if (!in)
            return std::nullopt;
        const uint8_t address = *static_cast<const uint8_t*>(in);
        request.slots[2] = address;
        // The delay is spent on both sides of the channel change, so a setting of 10 holds the
        // calling thread for about 20 ms.
        if (m_ecp_delay_ms)
            kernel::sleep_ms(m_ecp_delay_ms);
        const int32_t result = control(kSetChannel, request);
        if (m_ecp_delay_ms)
            kernel::sleep_ms(m_ecp_delay_ms);
        m_log.line(kLogAfter, "ECP ADDR", result, 1, std::span(&address, 1));
        return result;
    }
    case ESC1284_DEVICE_ID: {
        if (!in || !out)
            return std::nullopt;
        // `in` works both ways: the buffer's size on entry and the number of bytes received on
        // return.
        auto* size = static_cast<int32_t*>(in);
        // A size of 0 succeeds without a driver call and leaves `out` untouched.
        if (*size == 0) {
            m_log.line(kLogAfter, "DEVICE ID", 0, 0);
            return 0;
        }
        // A negative size is asked too: the call is refused (0x8000), as any
        // bad argument is.
        request.slots[3] = static_cast<uint32_t>(*size);
        const int32_t result = control(kDeviceId, request, {nullptr, nullptr, out});
        // A negative size has to be caught before the cast: -1 would become 4294967295 and no
        // longer limit the driver's count.
        const uint32_t got = *size < 0 ? 0 : std::min<uint32_t>(request.slots[4], static_cast<uint32_t>(*size));
        *size = static_cast<int32_t>(got);
        m_log.line(kLogAfter, "DEVICE ID", result, got, std::span(static_cast<const uint8_t*>(out), got));
        return result;
    }
    // No size comes with `out`, here or for the mode queries below, so the caller must provide
    // room for all that the driver writes.
    case ESC1284_DEVICE_CAPS:
        if (!out)
            return std::nullopt;
        return control(kDeviceCaps, request, {nullptr, nullptr, out});
    case ESC1284_DEFAULT_MODES:
    case ESC1284_CURRENT_MODES:
        if (!out)
            return std::nullopt;
        return control(code == ESC1284_DEFAULT_MODES ? kDefaultModes : kCurrentModes, request,
                       {nullptr, nullptr, out});
    case ESC1284_ZERO:
        if (!out)
            return std::nullopt;
        *static_cast<uint32_t*>(out) = 0;
        return 0;
    case ESC1284_PING:
        return control(kPing, request);
    default:
        return std::nullopt;
    }
}

bool PortLinkLibrary::device_id(const char* name, uint8_t* buffer, int32_t size, int32_t* length) {
    if (length)
        *length = 0;
    // *length is already 0 here, so a refused call does not leave an old length behind.
    if (!buffer || size == 0 || !name || !length)
        return false;
    const uint16_t index = p1284::PortIndexFromName(name);
    if (index > 2)
        return false;
    SdcbEntry& e = m_sdcb[index + 1];
    DriverRequest request;
    request.slots[3] = static_cast<uint32_t>(size);
    int32_t result;
    // An open port is asked through its driver handle, even when another process opened it, since
    // the record is shared. For a closed one the port's name goes along instead, so no open() is
    // needed first.
    if (e.open) {
        request.slots[1] = e.driver_port_handle;
        result = control(kDeviceId, request, {nullptr, nullptr, buffer});
    } else {
        result = control(kOpenDeviceId, request, {nullptr, const_cast<char*>(name), buffer});
    }
    *length = size > 0 ? static_cast<int32_t>(std::min<uint32_t>(request.slots[4], static_cast<uint32_t>(size))) : 0;
    result = map_result(result);
    // Stored even when the port is closed, so last_error() can be asked with the port's link
    // handle after a failed query; the next successful open() resets it.
    e.last_error = result;
    return result == 0;
}

} // namespace qvr::port_link
