#pragma once
// Waits on mutexes, events, threads and processes.
//
// What "signalled" means per kind:
//   mutex    free, or owned by the calling thread (the wait takes it / adds
//            one to the count); owned by a thread that has ended: abandoned
//   event    set (an auto-reset event is cleared by the wait that takes it)
//   thread   the thread has ended
//   process  the process has ended
// Idle waits use no CPU (futexes). Time-outs are in machine milliseconds
// (Clock.h: the machine's time scale applies).

#include "platform/kernel/Handle.h"

#include <span>

namespace qvr::kernel {

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// wait_for_multiple takes at most this many handles.
inline constexpr size_t kMaximumWaitObjects = 64;

enum class WaitStatus { Signalled, Abandoned, TimedOut };

struct WaitResult {
    WaitStatus status = WaitStatus::TimedOut;
    uint32_t index = 0; // which handle of the list (0 for wait_for_single)
};

// Waits until the object is signalled or timeout_ms passes (0: test and
// return at once; kInfinite: no limit). Abandoned: the caller now owns a
// mutex whose previous owner ended while holding it.
Result<WaitResult> wait_for_single(Handle handle, uint32_t timeout_ms);

// Waits until any of the objects is signalled. When several are, the lowest
// index wins and only that object is consumed (one mutex taken, or one
// auto-reset event cleared). EINVAL for an empty list or one longer than
// kMaximumWaitObjects; EBADF if any handle is invalid (nothing is consumed).
Result<WaitResult> wait_for_multiple(std::span<const Handle> handles, uint32_t timeout_ms);

} // namespace qvr::kernel
