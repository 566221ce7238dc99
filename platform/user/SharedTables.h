#pragma once
// The machine's window, queue and send tables: one shared-memory object per
// machine, mapped by every process that uses windows or messages.
//
// One robust, process-shared mutex (the table lock) guards everything in it;
// a process that dies holding it leaves it to the next locker, which goes on.
// Nothing in the tables is a pointer (slots are named by index), so the
// mapping may sit at any address.
//
// Liveness: each live queue's thread holds its queue's `alive` mutex (robust,
// process-shared) for its whole life. When the thread or its process ends,
// however it ends, the kernel marks that mutex owner-dead; a zero-wait lock
// tells a living owner (busy) from a dead one without a system call.

#include <atomic>
#include <chrono>
#include <optional>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

namespace qvr::user {

constexpr uint32_t kMaxWindows = 4095;  // slot + 1 fits the handle's low 12 bits
constexpr uint32_t kMaxQueues = 256;
constexpr uint32_t kQueueCapacity = 4096;  // posted messages per queue
constexpr uint32_t kMaxSends = 1024;       // messages being sent at once, machine-wide
constexpr uint32_t kMaxTimers = 32;        // per queue
constexpr uint32_t kMaxWindowExtra = 64;
constexpr uint32_t kMaxWindowText = 1024; // a dialog's static may hold a paragraph
constexpr uint32_t kMaxClassName = 64;
constexpr uint32_t kNoQueue = 0xFFFFFFFF;

struct PostedMessage {
    uint32_t hwnd;
    uint32_t message;
    uint32_t wparam;
    int32_t lparam;
    uint32_t time;
};

struct TimerEntry {
    uint32_t active;
    uint32_t hwnd;
    uint32_t id;
    uint32_t interval;
    uint32_t due;  // tick count
};

enum class QueueState : uint32_t { Free = 0, Live = 1 };

struct QueueSlot {
    pthread_mutex_t alive;
    QueueState state;
    uint32_t generation;  // grows with every new owner of the slot
    uint32_t pid;
    uint32_t tid;
    std::atomic<uint32_t> signal;  // futex word: bumped on every change the owner must see
    uint32_t sleeping;              // the owner waits on `signal`
    uint32_t idle;                  // the owner waits in GetMessage/WaitMessage with nothing to do
    uint32_t quit_pending;
    int32_t quit_code;
    uint32_t next_thread_timer;  // ids of hwnd-0 timers
    uint32_t pending_sends;      // send slots Pending for this queue
    uint32_t head;
    uint32_t count;
    TimerEntry timers[kMaxTimers];
    PostedMessage ring[kQueueCapacity];
};

enum class ShowState : uint8_t { Hidden = 0, Normal = 1, Minimized = 2, Maximized = 3 };

struct WindowSlot {
    uint32_t handle;  // 0 when the slot is free
    uint32_t generation;
    uint32_t queue;
    uint32_t queue_generation;
    uint32_t pid;
    uint32_t tid;
    uint32_t parent;
    uint32_t style;
    uint32_t ex_style;
    ShowState show;
    uint8_t reserved[3];
    uint32_t extra_size;
    uint8_t extra[kMaxWindowExtra];
    char class_name[kMaxClassName];
    char text[kMaxWindowText];
};

enum class SendState : uint32_t { Free = 0, Pending = 1, Handling = 2, Done = 3, Orphaned = 4 };

struct SendSlot {
    SendState state;
    uint32_t sequence;
    uint32_t from_queue;
    uint32_t from_generation;
    uint32_t to_queue;
    uint32_t to_generation;
    uint32_t hwnd;
    uint32_t message;
    uint32_t wparam;
    int32_t lparam;
    int32_t result;
};

constexpr uint32_t kTablesMagic = 0x51565255;  // "QVRU"
constexpr uint32_t kTablesVersion = 3;

struct Tables {
    std::atomic<uint32_t> ready;  // kTablesMagic once the creator has set up the lock
    uint32_t version;
    pthread_mutex_t lock;
    uint32_t window_cursor;
    uint32_t send_sequence;
    std::atomic<uint32_t> idle_signal;  // futex word: bumped when a queue turns idle or ends
    WindowSlot windows[kMaxWindows];
    SendSlot sends[kMaxSends];
    QueueSlot queues[kMaxQueues];
};

// The tables of this process's machine, mapped on first use; null when the
// shared object cannot be made or opened (the reason goes to stderr once).
Tables* tables();

// Sets up a robust, process-shared, error-checking mutex in shared memory.
void init_robust_mutex(pthread_mutex_t* m);

// Holds the table lock for its scope.
class TableLock {
public:
    TableLock();
    ~TableLock();
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
    Tables& t() const { return *m_tables; }

private:
    Tables* m_tables;
};

// Futex helpers on a shared word (the mapping is shared, so no PRIVATE flag).
// wait_on returns after a wake, a change of the word or `timeout` of real
// time (none: no limit).
void wait_on(std::atomic<uint32_t>& word, uint32_t expected, std::optional<std::chrono::nanoseconds> timeout);
void wake_all(std::atomic<uint32_t>& word);

} // namespace qvr::user
