#pragma once
// Kernel handles: process-local 32-bit values naming kernel objects (mutexes,
// events, threads, processes, file mappings).
//
// A handle is valid only in the process that got it, like the values the
// system stores in shared records. Handle 0 is never valid. A closed handle
// stays invalid: its value is not handed out again for a long time (the
// table keeps a generation per slot), so a stale handle gives EBADF instead
// of reaching another object.
//
// Errors of the kernel functions are qvr::Error with an errno code:
//   EBADF         not a handle of this process, closed, or of the wrong kind
//   EINVAL        bad argument (zero or unaligned size, address outside a view, ...)
//   ENAMETOOLONG  name longer than kMaxNameLength
//   ENOENT        no object of that name (open), or no such program / thread / process
//   EEXIST        the name belongs to an object of another kind
//   EPERM         release of a mutex the calling thread does not own
//   ENOMEM        no room left in the arena or in a kernel table
//   ENOSPC        commit could not get the memory
// A failing call changes nothing.
//
// All functions are thread-safe.

#include "platform/base/Result.h"

#include <cstdint>
#include <string_view>

namespace qvr::kernel {

using Handle = uint32_t;
inline constexpr Handle kNullHandle = 0;

enum class ObjectKind : uint8_t { Mutex = 1, Event, Thread, Process, FileMapping };

// Object names: at most this many bytes, no '\\', '/' or NUL. An empty name
// makes an unnamed object. Mutexes, events and file mappings share one
// namespace per machine, as the system expects.
inline constexpr size_t kMaxNameLength = 255;

// Create or open result of a named object. For an unnamed object
// already_existed is always false.
struct Created {
    Handle handle = kNullHandle;
    bool already_existed = false;
    bool created() const { return !already_existed; }
};

// Closes the handle. The object ends when the last handle to it anywhere in
// the machine is closed (or its holders have died); a thread or process goes
// on running. Closing does not release a mutex the caller owns (its next
// waiter gets it as abandoned only when the owner thread ends).
Result<void> close_handle(Handle handle);

// The kind of object a handle names; EBADF for an invalid handle.
Result<ObjectKind> handle_kind(Handle handle);

} // namespace qvr::kernel
