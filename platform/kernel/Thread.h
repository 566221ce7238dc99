#pragma once
// Threads with waitable handles and exit codes.
//
// Thread ids are system-wide 32-bit values (the Linux thread id) and are the
// same in every process of the machine. A thread that the platform did not
// start (the main thread, a std::thread) gets its id and its entry in the
// machine's thread table on its first kernel call; only registered threads
// can be opened by id or own mutexes.

#include "platform/kernel/Handle.h"

#include <functional>

namespace qvr::kernel {

using ThreadId = uint32_t;

// Exit code reported for a thread or process that is still running.
inline constexpr uint32_t kStillActive = 259;

enum class StartMode { Running, Suspended };

// Best effort: a priority that the system refuses (raising without the
// privilege) leaves the thread at the nearest one it allows. TimeCritical
// never needs privileges to start a thread.
enum class Priority { Idle, Lowest, BelowNormal, Normal, AboveNormal, Highest, TimeCritical };

struct StartedThread {
    Handle handle = kNullHandle;
    ThreadId id = 0;
};

// Starts a thread that runs body; its return value is the thread's exit code.
// A Suspended thread starts running at its first resume_thread.
Result<StartedThread> create_thread(std::function<uint32_t()> body, StartMode mode = StartMode::Running,
                                    Priority priority = Priority::Normal);

// Takes one off the thread's suspend count and returns the previous count
// (0: it was running). A thread is suspended only from its start.
Result<uint32_t> resume_thread(Handle thread);

Result<void> set_thread_priority(Handle thread, Priority priority);

// The body's return value once the thread has ended (0 for a thread the
// platform did not start), else kStillActive.
Result<uint32_t> thread_exit_code(Handle thread);

// The calling thread's id; registers the thread when it is not yet.
ThreadId current_thread_id();

// A waitable handle to a registered thread of any process of the machine.
// ENOENT when no such thread is registered or it has ended.
Result<Handle> open_thread(ThreadId id);

// Whether the thread is registered and has not ended; any process.
bool is_thread_alive(ThreadId id);

} // namespace qvr::kernel
