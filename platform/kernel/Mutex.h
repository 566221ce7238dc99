#pragma once
// Mutexes, named (machine-wide) and unnamed (reachable only through handles
// in this process).
//
// Ownership is per thread and recursive: each successful wait by the owner
// adds one to the count and each release takes one off. Waiting is done with
// wait_for_single / wait_for_multiple (Wait.h).
//
// Abandonment: when the owning thread ends, or its process ends or is killed
// (SIGKILL included), while it owns the mutex, exactly one waiter (present
// or future) gets WaitStatus::Abandoned and owns the mutex with count 1. The
// waits after that see it normally. A killed process never leaves a mutex
// stuck.

#include "platform/kernel/Handle.h"

namespace qvr::kernel {

enum class InitialOwner { No, Yes };

// Creates the mutex, or opens it when one of that name exists (then
// already_existed is true, and InitialOwner::Yes takes no ownership, as on
// the original platform). An empty name makes an unnamed mutex.
Result<Created> create_mutex(std::string_view name, InitialOwner initial_owner);

// Opens an existing named mutex. ENOENT when no handle to it is open anywhere
// in the machine (a mutex whose last holders died is gone).
Result<Handle> open_mutex(std::string_view name);

// Takes one off the calling thread's ownership count; the mutex is free at 0
// and one waiter is woken. EPERM when the calling thread does not own it;
// nothing changes then.
Result<void> release_mutex(Handle mutex);

} // namespace qvr::kernel
