#pragma once
// The machine's kernel segment (internal to the kernel library): one shared
// memory object per machine, mapped at the start of the arena in every
// process, holding the named-object table, the holders of every object, the
// process list and the arena's address allocator.
//
// Every object (mutex, event, thread, process, file mapping) lives in one
// slot of the object table. An object lives while it has references: each
// handle and each view is one, held by a process; a thread or process holds
// one on its own object while it runs. References of a process that has died
// are dropped lazily, by the next create, open or close anywhere in the
// machine (reap_dead_processes), so "open fails once the last holder died"
// holds without any polling.
//
// Liveness: every registered thread and process owns, for its whole life, a
// process-shared robust pthread mutex in its slot. When the owner ends (also
// by SIGKILL) the system marks the mutex's futex word FUTEX_OWNER_DIED and
// wakes one sleeper if FUTEX_WAITERS is set, so waiters for a thread, a
// process or a mutex owned by a thread sleep on that word without polling.
//
// The table lock (a robust mutex in the header) guards the tables; the
// state words of mutexes and events are changed without it, by CAS.

#include "platform/base/Result.h"
#include "platform/kernel/Arena.h"
#include "platform/kernel/FileMapping.h"
#include "platform/kernel/Handle.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

namespace qvr::kernel::segment {

inline constexpr uint32_t kSegmentSize = 0x01000000;
inline constexpr uint32_t kMaxObjects = 4096;
inline constexpr uint32_t kMaxHolders = 16384;
inline constexpr uint32_t kMaxProcesses = 512;
inline constexpr uint32_t kArenaUnits = (kArenaEnd - kArenaBase) / kCommitGranularity;
inline constexpr uint32_t kNone = 0xFFFFFFFF;

// Mutex owner word: 0 free, owner thread object index + 1, or this value
// when its owner's thread object went away while owning it.
inline constexpr uint32_t kAbandonedOwner = 0xFFFFFFFF;

struct Object {
    std::atomic<uint32_t> kind; // ObjectKind, 0 when the slot is free
    uint32_t generation;
    uint32_t refs;
    uint32_t name_hash;
    uint32_t name_length;
    char name[kMaxNameLength + 1];

    // Mutex.
    std::atomic<uint32_t> owner;
    std::atomic<uint32_t> count; // touched only by the owner: relaxed, ordered by the owner word
    std::atomic<uint32_t> waiters; // sleepers on owner or state; wakes are skipped at 0

    // Event.
    std::atomic<uint32_t> state;
    uint32_t manual;

    // Thread and process.
    pthread_mutex_t liveness;
    std::atomic<uint32_t> liveness_tid; // the thread holding liveness; 0 for a process not yet running our code
    uint32_t id;                        // thread id or process id
    uint32_t related;                   // thread: its process object + 1; process: its starter's + 1
    std::atomic<uint32_t> ended;        // process: set by its starter's reaper
    uint32_t exit_code;
    uint32_t has_exit_code;

    // File mapping.
    uint32_t base;
    uint32_t size;
};

struct Holder {
    uint32_t object;  // index + 1; 0 when free
    uint32_t process; // process object index
    uint32_t count;
};

struct Header {
    uint32_t magic;
    uint32_t version;
    pthread_mutex_t lock;
    uint32_t next_object;
    uint32_t holders_high;
    uint32_t processes[kMaxProcesses]; // process object index + 1, 0 free
    uint8_t arena_used[kArenaUnits];
    Holder holders[kMaxHolders];
    Object objects[kMaxObjects];
};
static_assert(sizeof(Header) <= kSegmentSize);

// The segment, attached on first use (machine root resolved then).
Result<Header*> attach();

// Holds the table lock; a previous holder that died leaves it usable.
class TableLock {
public:
    explicit TableLock(Header& h);
    ~TableLock();
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    Header& m_h;
};

// The futex word of a liveness mutex (offset 0 of glibc's pthread_mutex_t).
std::atomic<uint32_t>& liveness_word(Object& o);
// Whether the thread or process holding o's liveness has ended.
bool liveness_dead(Object& o);
// A process object whose process has ended (reaped or liveness gone).
bool process_dead(Object& o);
// Sets FUTEX_WAITERS on a living liveness word so its owner's death wakes a
// sleeper. Returns the word's value to sleep on, or nullopt when it is dead.
std::optional<uint32_t> arm_liveness(Object& o);

// Object table; all of these need the table lock.
Result<uint32_t> allocate_object(Header& h, ObjectKind kind, std::string_view name);
// Frees a slot at once (one whose references were never taken).
void free_object(Header& h, uint32_t index);
uint32_t find_named(Header& h, std::string_view name); // kNone when absent
Result<void> add_ref(Header& h, uint32_t object, uint32_t process);
void drop_ref(Header& h, uint32_t object, uint32_t process);
void reap_dead_processes(Header& h);
uint32_t find_process(Header& h, uint32_t pid); // kNone when absent
uint32_t find_thread(Header& h, uint32_t tid);  // a living thread, kNone otherwise
Result<void> add_process(Header& h, uint32_t object);
// Takes a thread or process liveness mutex for the calling thread.
void take_liveness(Object& o);

// Validates a name of a named object: ENAMETOOLONG or EINVAL.
Result<void> check_name(std::string_view name);

// The calling process's and thread's own objects, registered on first use.
Result<uint32_t> self_process();
Result<uint32_t> self_thread();

// For threads the platform starts: the exit code written when the calling
// thread's registration ends.
void set_exit_code(uint32_t code);

// Arena (Arena.cpp): whether the reservation made at load holds, and the
// address allocator in kCommitGranularity units (table lock held).
bool arena_reserved();
Result<uint32_t> allocate_range(Header& h, uint32_t size);
void free_range(Header& h, uint32_t base, uint32_t size);

// Tells the segment that the object is being freed; hooks of the kinds that
// need it (file mappings) run here. Implemented by FileMapping.cpp.
void release_mapping_storage(Header& h, Object& o, uint32_t index);

} // namespace qvr::kernel::segment
