#pragma once
// Waiting for a process to be waiting for input: it is when one of its
// threads blocks in GetMessage or WaitMessage on an empty queue.

#include "platform/user/Types.h"

extern "C" {

// Waits until the process has a thread blocked in GetMessage or WaitMessage
// on an empty queue. Returns 0 when it has, WAIT_TIMEOUT when it did not
// within `milliseconds` (INFINITE: no limit), WAIT_FAILED when the process
// does not exist or has ended. Waits use the machine's tick count.
DWORD WaitForInputIdle(DWORD processId, DWORD milliseconds);

} // extern "C"
