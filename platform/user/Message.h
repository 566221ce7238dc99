#pragma once
// Message queues, posted and sent messages, quit and broadcasts. Timers are
// in Timer.h, waiting for a process to be idle in InputIdle.h.
//
// Every thread that uses windows or messages has one queue in the machine's
// shared tables, made on its first call that needs it (CreateWindow, a send,
// GetMessage, PeekMessage, SetTimer, PostQuitMessage, WaitMessage). Any thread
// of any process of the machine can post to it. The queue ends with its
// thread (its windows die with it) or with its process, however that ends.
//
// Order in which a pump (GetMessage, PeekMessage, WaitMessage, a waiting
// SendMessage, a message box) serves its thread:
//   1. messages sent from other threads: each is handled at once by the
//      window's procedure, in the order sent, whatever the filter; they are
//      never returned;
//   2. posted messages, FIFO, the first one that matches the filter;
//   3. the quit request of PostQuitMessage;
//   4. WM_TIMER of a due timer, made only when nothing above is there.
//
// Filters: hwnd 0 matches every message of the thread, (HWND)-1 only thread
// messages (those without a window), any other handle only that window's.
// A range min..max of 0..0 matches every number.
//
// Waiting uses no CPU: a thread with nothing to do sleeps until a message,
// a send, a reply or a due timer wakes it.

#include "platform/user/Types.h"

extern "C" {

// Posts to the queue of the window's thread; never blocks. TRUE when queued.
// FALSE when hwnd is not a live window or its queue is full: a FALSE message
// was not queued, a TRUE one will be delivered unless its window dies first.
// HWND_BROADCAST posts to every top-level window of the machine; TRUE when it
// was queued for every one of them.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Posts a message without a window to a thread of any process. FALSE when
// the thread has no queue (it never used messages, or it ended) or the queue
// is full.
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);

// Sends to the window's procedure and returns its result. On the window's own
// thread this is a direct call. Otherwise the caller blocks until the owning
// thread has handled the message in one of its pumps, and meanwhile handles
// the messages other threads send to it (so two threads sending to each other
// do not deadlock); it takes no posted messages while it waits. Returns 0 at
// once for an invalid window or when 1024 sends are already under way on the
// machine, and 0 as soon as the owning thread or process is found dead,
// before or during the handling.
// HWND_BROADCAST sends to every top-level window of the machine, one after
// the other, and returns 0 after the last has answered or died.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Waits for a message that matches the filter and removes it. Returns 0 for
// WM_QUIT (its wParam is the exit code), -1 when msg is null, otherwise
// non-zero. While it waits on an empty queue the process counts as waiting
// for input (WaitForInputIdle).
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);

// As GetMessage without waiting: TRUE and the message when one matches
// (removed with PM_REMOVE, left in place with PM_NOREMOVE), else FALSE.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);

// Waits until the calling thread has something for its pumps: a posted
// message, a quit request or a due timer (sent messages are handled while
// it waits). Counts as waiting for input.
BOOL WaitMessage();

// As WaitMessage, for at most `milliseconds` of the machine's tick count;
// TRUE when something came, FALSE at the time-out.
BOOL WaitMessageTimeout(DWORD milliseconds);

// Hands a message to its window's procedure and returns the result. Only
// messages for windows of the calling thread are dispatched; others (and
// thread messages) return 0.
LRESULT DispatchMessage(const MSG* msg);

// The default window procedure: WM_CLOSE destroys the window; the messages
// of WindowState.h (default_procedure) get their default handling; every
// other message returns 0.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Asks the calling thread's pumps for WM_QUIT with the exit code once its
// posted messages have been taken.
void PostQuitMessage(int exitCode);

} // extern "C"
