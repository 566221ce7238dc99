#pragma once
// Timers of a window or a thread. A timer belongs to the queue of the thread
// that owns its window (or that set it, for hwnd 0); its WM_TIMER is made by
// that thread's pumps, last in their order (Message.h).

#include "platform/user/Types.h"

extern "C" {

// Starts or restarts a timer. With a window (of the calling process), the
// timer is (hwnd, id) and its WM_TIMER goes to the window with wParam id; the
// result is id, or 0 when hwnd is invalid or the timer table is full. Setting
// an existing (hwnd, id) restarts it with the new interval. With hwnd 0 the
// timer is the calling thread's: when id names one of its timers that one
// restarts, otherwise a new id is chosen and returned.
// A timer is due `elapse` ms (tick count, which follows the machine's time
// scale) after it was set or last delivered; a due timer gives one WM_TIMER
// when its thread's queue is otherwise empty, however long it was overdue.
// Timer procedures are not supported: a non-null timerProc fails (0).
UINT SetTimer(HWND hwnd, UINT id, UINT elapse, void* timerProc);

// Stops a timer; TRUE when it existed. No WM_TIMER of it comes afterwards.
BOOL KillTimer(HWND hwnd, UINT id);

} // extern "C"
