/*
 * Holds the machine-wide table of kernel objects in a shared memory segment, and registers this
 * process and its threads in it. attach maps the segment once at a fixed address, and self_process
 * and self_thread enter the caller on first use. Each reference is booked under the process that
 * holds it, so reap_dead_processes can take back what a killed process left. Life is shown by a
 * robust mutex in each thread or process object: the system releases it when its holder dies.
 * Changes to the table need TableLock, which is not recursive, so callers register before taking
 * it.
 */
#include "platform/kernel/Segment.h"

#include "platform/base/UniqueFd.h"
#include "platform/kernel/Futex.h"
#include "platform/machine/Machine.h"

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <mutex>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qvr::kernel::segment {

// For a robust mutex this word holds the owner's thread id in its low bits; liveness_word reaches
// it through the address of the mutex.
static_assert(offsetof(pthread_mutex_t, __data.__lock) == 0, "liveness futex word at offset 0");

namespace {

constexpr uint32_t kMagic = 0x4B525651; // "QVRK"
constexpr uint32_t kVersion = 1;

// Only a quick filter: find_named still compares length and bytes, so a collision costs time and
// nothing else. The hashes are stored in the segment, so every process must compute them alike.
uint32_t hash_name(std::string_view s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// Shared, because the mutex lives in memory mapped by several processes; robust, so that the death
// of its holder releases it and the next locker is told with EOWNERDEAD.
void init_robust(pthread_mutex_t& m) {
    pthread_mutexattr_t a;
    ::pthread_mutexattr_init(&a);
    ::pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    ::pthread_mutex_init(&m, &a);
    ::pthread_mutexattr_destroy(&a);
}

Result<Header*> map_segment() {
    if (!arena_reserved())
        return Error::with(EADDRINUSE, "arena address range is taken in this process");
    // The lock file serialises the one-time set-up of the segment; a creator
    // that dies meanwhile releases it with its descriptor.
    const auto lock_path = machine::runtime_dir() / "kernel.lock";
    const UniqueFd lock_fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock_fd)
        return Error::from_errno("open kernel lock file");
    ::flock(lock_fd.get(), LOCK_EX);
    Header* h = nullptr;
    Error failure;
    const UniqueFd fd(::shm_open(machine::shm_name("kernel", "segment").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // A size of 0 marks a segment just created; only then is it given its length, and the new
    // bytes read as zero.
    struct stat st{};
    if (!fd) {
        failure = Error::from_errno("shm_open kernel segment");
    } else if (::fstat(fd.get(), &st) != 0 || (st.st_size == 0 && ::ftruncate(fd.get(), kSegmentSize) != 0)) {
        failure = Error::from_errno("size kernel segment");
    } else {
        // MAP_FIXED replaces whatever is mapped at that address, which is why arena_reserved() is
        // checked first.
        void* p = ::mmap(from_address32(kArenaBase), kSegmentSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
                         fd.get(), 0);
        if (p == MAP_FAILED) {
            failure = Error::from_errno("map kernel segment");
        } else {
            h = static_cast<Header*>(p);
            // New memory is all zero, so the magic does not match. It is written last: if the
            // creator dies before that, the next process does the set-up again.
            if (h->magic != kMagic) {
                init_robust(h->lock);
                h->version = kVersion;
                h->magic = kMagic;
            }
        }
    }
    ::flock(lock_fd.get(), LOCK_UN);
    if (!h)
        return failure;
    return h;
}

// ---- process-local registration ----------------------------------------

struct ProcessState {
    // Held through the whole registration, so two threads making their first call together
    // register the process once.
    std::mutex lock;
    uint32_t process = kNone;
};

ProcessState& process_state() {
    static ProcessState* s = new ProcessState; // used by thread exits during process exit
    return *s;
}

// The registered thread's object + 1, for the hot path: a plain word in
// static TLS is read without a call, where the registration below needs its
// guard. Four bytes fit the static TLS reserve even when the library is
// loaded late.
__attribute__((tls_model("initial-exec"))) thread_local uint32_t t_self = 0;

// A thread's own object while it is registered. Its destructor, at thread
// end, records the exit code, lets go of the liveness mutex (waking the
// thread's waiters) and drops the thread's reference.
struct ThreadRegistration {
    uint32_t object = kNone;
    uint32_t exit_code = 0;
    bool has_exit_code = false;
    bool ended = false;

    // Runs on the ending thread itself, which matters because a robust mutex may only be unlocked
    // by its owner. A thread that never registered has nothing to undo.
    ~ThreadRegistration() {
        ended = true;
        t_self = 0;
        if (object == kNone)
            return;
        Header* h = attach().value_or(nullptr);
        if (!h)
            return;
        const uint32_t process = process_state().process;
        TableLock guard(*h);
        Object& o = h->objects[object];
        // Recorded before the unlock, since from then on other processes see the thread as ended
        // and may read the code.
        o.exit_code = exit_code;
        o.has_exit_code = has_exit_code;
        ::pthread_mutex_unlock(&o.liveness);
        // The unlock wakes one waiter at most; this wakes them all.
        futex::wake_all(&liveness_word(o));
        drop_ref(*h, object, process);
    }
};

thread_local ThreadRegistration t_registration;


// A child of fork (a death test, say) is another process: it registers
// itself anew on its first kernel call instead of acting as its parent.
const bool g_fork_handler = [] {
    ::pthread_atfork(nullptr, nullptr, [] {
        process_state().process = kNone;
        // The child's copy of this registration describes a thread of the parent. Clearing it also
        // keeps the destructor from ending that thread's object.
        t_registration.object = kNone;
        t_self = 0;
    });
    return true;
}();

} // namespace

// Needs the table lock. What happens first depends on the kind: a thread gives up its mutexes, a
// process leaves the process list, a file mapping releases its storage. Then the slot is marked
// free.
void free_object(Header& h, uint32_t index) {
    Object& o = h.objects[index];
    const auto kind = static_cast<ObjectKind>(o.kind.load());
    if (kind == ObjectKind::Thread) {
        // Mutexes it still owns pass to their next waiter as abandoned.
        for (Object& m : h.objects) {
            // Set anew for each slot, because a failed compare_exchange overwrites it with the
            // owner it found.
            uint32_t expected = index + 1;
            if (m.kind.load() == static_cast<uint32_t>(ObjectKind::Mutex) &&
                m.owner.compare_exchange_strong(expected, kAbandonedOwner))
                futex::wake_all(&m.owner);
        }
    } else if (kind == ObjectKind::Process) {
        // Drops the process's own entry and clears related in the processes it started. Otherwise
        // their related would point at a slot that may later hold another object.
        for (uint32_t& p : h.processes) {
            if (p == index + 1)
                p = 0;
            else if (p != 0 && h.objects[p - 1].related == index + 1)
                h.objects[p - 1].related = 0; // its starter is gone
        }
    } else if (kind == ObjectKind::FileMapping) {
        release_mapping_storage(h, o, index);
    }
    // Kind 0 is what marks a slot as free for allocate_object.
    o.kind.store(0);
    o.refs = 0;
    o.name_length = 0;
    o.name[0] = 0;
    // Moves on at each free, and allocate_object carries it over when it clears the slot.
    ++o.generation;
}

// After the first success the mapping is found with one atomic load, without the mutex. A failure
// is not remembered, so the next call tries again.
Result<Header*> attach() {
    static std::atomic<Header*> attached{nullptr};
    if (Header* h = attached.load(std::memory_order_acquire))
        return h;
    static std::mutex lock;
    std::lock_guard g(lock);
    if (Header* h = attached.load())
        return h;
    QVR_TRY_ASSIGN(auto r, map_segment());
    attached.store(r, std::memory_order_release);
    return r;
}

TableLock::TableLock(Header& h) : m_h(h) {
    // EOWNERDEAD means the last holder died with the lock, and this thread now owns it. Without
    // pthread_mutex_consistent, the unlock would leave the mutex unusable for good.
    if (::pthread_mutex_lock(&m_h.lock) == EOWNERDEAD)
        ::pthread_mutex_consistent(&m_h.lock);
}

TableLock::~TableLock() { ::pthread_mutex_unlock(&m_h.lock); }

std::atomic<uint32_t>& liveness_word(Object& o) { return *reinterpret_cast<std::atomic<uint32_t>*>(&o.liveness); }

// Thread id 0 means nobody has taken the liveness mutex yet, which does not count as dead. With
// liveness_tid 4211, a word whose id bits read 4211 is alive, whatever its flag bits; once the
// holder is gone the id bits read 0 and the object is dead.
bool liveness_dead(Object& o) {
    const uint32_t tid = o.liveness_tid.load();
    return tid != 0 && (liveness_word(o).load() & FUTEX_TID_MASK) != tid;
}

// Either sign is enough: an exit code published by the starter, or a released liveness mutex.
bool process_dead(Object& o) { return o.ended.load() != 0 || liveness_dead(o); }

// Returns the value to sleep on, or nothing when the holder has already gone. The waiters bit has
// to be set before sleeping, because the system wakes a sleeper at the holder's death only if it
// finds that bit. A failed exchange reads the word again.
std::optional<uint32_t> arm_liveness(Object& o) {
    auto& word = liveness_word(o);
    const uint32_t tid = o.liveness_tid.load();
    for (;;) {
        uint32_t v = word.load();
        if ((v & FUTEX_TID_MASK) != tid)
            return std::nullopt;
        if ((v & FUTEX_WAITERS) || word.compare_exchange_weak(v, v | FUTEX_WAITERS))
            return v | FUTEX_WAITERS;
    }
}

// Must run on the thread whose life the object is to follow. The thread id is stored last: set
// before the lock was taken, it would make a live object look dead.
void take_liveness(Object& o) {
    init_robust(o.liveness);
    ::pthread_mutex_lock(&o.liveness);
    o.liveness_tid.store(static_cast<uint32_t>(::gettid()));
}

// An empty name passes, as it stands for an unnamed object.
Result<void> check_name(std::string_view name) {
    if (name.size() > kMaxNameLength)
        return Error::with(ENAMETOOLONG, "object name too long");
    for (char c : name) {
        if (c == '\\' || c == '/' || c == '\0')
            return Error::with(EINVAL, "object name holds a path character");
    }
    return {};
}

// The new object has no references; the caller must add one or free the slot again.
Result<uint32_t> allocate_object(Header& h, ObjectKind kind, std::string_view name) {
    QVR_TRY(check_name(name));
    // Round robin, so that a slot is reused as late as possible.
    for (uint32_t n = 0; n < kMaxObjects; ++n) {
        // next_object may be one past the end, and the remainder brings it back: in a table of 8
        // slots, a next_object of 8 starts at slot 0.
        const uint32_t i = (h.next_object + n) % kMaxObjects;
        Object& o = h.objects[i];
        if (o.kind.load() != 0)
            continue;
        h.next_object = i + 1;
        const uint32_t generation = o.generation;
        std::memset(static_cast<void*>(&o), 0, sizeof o);
        o.generation = generation;
        o.name_length = static_cast<uint32_t>(name.size());
        if (!name.empty())
            std::memcpy(o.name, name.data(), name.size());
        o.name_hash = hash_name(name);
        // Stored last, so a process that dies while filling the slot leaves it free rather than
        // half named.
        o.kind.store(static_cast<uint32_t>(kind));
        return i;
    }
    return Error::with(ENOMEM, "kernel object table full");
}

uint32_t find_named(Header& h, std::string_view name) {
    if (name.empty())
        return kNone;
    const uint32_t hash = hash_name(name);
    for (uint32_t i = 0; i < kMaxObjects; ++i) {
        Object& o = h.objects[i];
        if (o.kind.load() != 0 && o.name_hash == hash && o.name_length == name.size() &&
            std::memcmp(o.name, name.data(), name.size()) == 0)
            return i;
    }
    return kNone;
}

// One row per pair of object and process counts that process's references, and refs is the sum
// over the rows. Two handles in one process and one in another give rows of 2 and 1, and refs 3.
Result<void> add_ref(Header& h, uint32_t object, uint32_t process) {
    Holder* free_slot = nullptr;
    // Rows from holders_high on have never been used, so the scans stop there. The search goes on
    // past a free row, because a matching row may come later.
    for (uint32_t i = 0; i < h.holders_high; ++i) {
        Holder& r = h.holders[i];
        if (r.object == object + 1 && r.process == process) {
            ++r.count;
            ++h.objects[object].refs;
            return {};
        }
        if (r.object == 0 && !free_slot)
            free_slot = &r;
    }
    if (!free_slot) {
        if (h.holders_high == kMaxHolders)
            return Error::with(ENOMEM, "kernel holder table full");
        free_slot = &h.holders[h.holders_high++];
    }
    *free_slot = Holder{object + 1, process, 1};
    ++h.objects[object].refs;
    return {};
}

// Does nothing when the process holds no reference to the object. The last reference frees the
// object at once.
void drop_ref(Header& h, uint32_t object, uint32_t process) {
    for (uint32_t i = 0; i < h.holders_high; ++i) {
        Holder& r = h.holders[i];
        if (r.object != object + 1 || r.process != process)
            continue;
        if (--r.count == 0)
            r.object = 0;
        if (--h.objects[object].refs == 0)
            free_object(h, object);
        return;
    }
}

void reap_dead_processes(Header& h) {
    // p is a copy, so free_object may clear the entry during the loop.
    for (uint32_t p : h.processes) {
        if (p == 0 || !process_dead(h.objects[p - 1]))
            continue;
        const uint32_t dead = p - 1;
        // Hold the dead process's object while its references go, so the
        // loop below never sees the slot reused.
        ++h.objects[dead].refs;
        for (uint32_t i = 0; i < h.holders_high; ++i) {
            Holder& r = h.holders[i];
            if (r.object == 0 || r.process != dead)
                continue;
            const uint32_t object = r.object - 1;
            const uint32_t count = r.count;
            // The row is emptied before the object can be freed. All the dead process's references
            // go in one step: refs 3 with 2 of them held by the dead leaves 1. Its threads' own
            // references are among these rows, so that is also how their mutexes become abandoned.
            r = Holder{};
            Object& o = h.objects[object];
            o.refs -= count;
            if (o.refs == 0)
                free_object(h, object);
        }
        // If another process still has a handle, the object and its entry in the list stay. A
        // later reap finds no rows left and changes nothing.
        if (--h.objects[dead].refs == 0)
            free_object(h, dead);
    }
}

// The dead are passed over because Linux reuses process ids: an ended process kept by a handle may
// have the same id as a live one.
uint32_t find_process(Header& h, uint32_t pid) {
    for (uint32_t p : h.processes) {
        if (p != 0 && h.objects[p - 1].id == pid && !process_dead(h.objects[p - 1]))
            return p - 1;
    }
    return kNone;
}

uint32_t find_thread(Header& h, uint32_t tid) {
    for (uint32_t i = 0; i < kMaxObjects; ++i) {
        Object& o = h.objects[i];
        if (o.kind.load() == static_cast<uint32_t>(ObjectKind::Thread) && o.id == tid && !liveness_dead(o))
            return i;
    }
    return kNone;
}

Result<void> add_process(Header& h, uint32_t object) {
    for (uint32_t& p : h.processes) {
        if (p == 0) {
            p = object + 1;
            return {};
        }
    }
    return Error::with(ENOMEM, "kernel process table full");
}

Result<uint32_t> self_process() {
    ProcessState& s = process_state();
    std::lock_guard g(s.lock);
    // A registered process leaves here without touching the table lock, which is what lets
    // make_handle call this while holding it.
    if (s.process != kNone)
        return s.process;
    QVR_TRY_ASSIGN(auto header, attach());
    Header& h = *header;
    TableLock guard(h);
    reap_dead_processes(h);
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    // A starter may have entered this process already (start_process).
    uint32_t index = find_process(h, pid);
    // Thread id 0 marks an entry made by the starter and not yet adopted. In other cases the
    // process makes its own.
    if (index == kNone || h.objects[index].liveness_tid.load() != 0) {
        QVR_TRY_ASSIGN(auto made, allocate_object(h, ObjectKind::Process, {}));
        index = made;
        h.objects[index].id = pid;
        if (auto added = add_process(h, index); !added) {
            free_object(h, index);
            return added.error();
        }
    }
    Object& o = h.objects[index];
    // The process holds a reference to its own object, so the object lasts at least until the
    // process is reaped.
    if (auto r = add_ref(h, index, index); !r)
        return r.error();
    // The liveness mutex must be held by a thread that lasts as long as the
    // process: the main thread, or else a keeper thread that only sleeps.
    if (::gettid() == ::getpid()) {
        take_liveness(o);
    } else {
        std::mutex m;
        std::condition_variable cv;
        bool taken = false;
        // The keeper never returns; it ends with the process, and its death is what releases the
        // liveness mutex.
        std::thread([&] {
            take_liveness(o);
            {
                std::lock_guard lg(m);
                taken = true;
            }
            cv.notify_one();
            for (;;)
                ::pause();
        }).detach();
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return taken; });
    }
    // Set only after everything has succeeded, so a failed registration is tried again by the next
    // call.
    s.process = index;
    return index;
}

Result<uint32_t> self_thread() {
    if (t_self != 0)
        return t_self - 1;
    ThreadRegistration& t = t_registration;
    if (t.object != kNone)
        return t.object;
    // The destructor of t_registration has already run, so a new registration would never be
    // ended.
    if (t.ended)
        return Error::with(ESRCH, "thread is ending");
    // Comes before the table lock, which self_process may need for itself.
    QVR_TRY_ASSIGN(auto process, self_process());
    Header& h = *attach().value();
    TableLock guard(h);
    QVR_TRY_ASSIGN(auto made, allocate_object(h, ObjectKind::Thread, {}));
    const uint32_t index = made;
    Object& o = h.objects[index];
    o.id = static_cast<uint32_t>(::gettid());
    o.related = process + 1;
    // The reference is booked under the process, so it is taken back by the reaper's scan if the
    // process is killed before the thread can end normally.
    if (auto r = add_ref(h, index, process); !r) {
        free_object(h, index);
        return r.error();
    }
    take_liveness(o);
    // Stored once nothing can fail any more; until then the destructor finds kNone and leaves the
    // table alone.
    t.object = index;
    t_self = index + 1;
    return index;
}

// Kept in this thread only; other processes see the code when the destructor copies it into the
// object at thread end.
void set_exit_code(uint32_t code) {
    t_registration.exit_code = code;
    t_registration.has_exit_code = true;
}

} // namespace qvr::kernel::segment
