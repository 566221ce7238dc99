// Posted and sent messages, pumps, dispatch, quit and broadcasts: the calls
// of Message.h.

#include "platform/user/Message.h"

#include "platform/user/ClassRegistry.h"
#include "platform/user/Pump.h"
#include "platform/user/Queue.h"
#include "platform/user/UserTicks.h"
#include "platform/user/Window.h"
#include "platform/user/WindowSlots.h"
#include "platform/user/WindowState.h"

#include <vector>

namespace qvr::user {
namespace {

// How often a sender looks whether the receiving thread still lives.
constexpr int64_t kLivenessPollMs = 50;

// Snapshots the handles under the table lock so that broadcasts can post or send with the lock
// released. A listed window may therefore die before its turn, which the callers have to tolerate.
std::vector<HWND> top_level_windows() {
    std::vector<HWND> out;
    TableLock lock;
    for (const WindowSlot& w : lock.t().windows)
        if (w.handle && !w.parent)
            out.push_back(w.handle);
    return out;
}

enum class Posted { Queued, NoWindow, QueueFull };

// Keeps a missing window apart from a full queue, since a broadcast forgives the first but not the
// second. Lookup and enqueue share one lock, so the window can't go away between them.
Posted post_to_window(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    TableLock lock;
    Tables& t = lock.t();
    WindowSlot* w = find_window(t, hwnd);
    if (!w)
        return Posted::NoWindow;
    return enqueue(t, w->queue, PostedMessage{hwnd, message, wparam, lparam, tick_count()}) ? Posted::Queued
                                                                                             : Posted::QueueFull;
}

// Waits for the answer to send slot `index` addressed to `target`, serving
// the messages sent to this thread meanwhile.
LRESULT await_answer(QueueRef me, uint32_t index, QueueRef target) {
    for (;;) {
        uint32_t seen;
        {
            TableLock lock;
            Tables& t = lock.t();
            SendSlot& s = t.sends[index];
            // A dead receiver is reaped here, which answers this send with 0.
            if (s.state != SendState::Done)
                queue_alive(t, target);
            if (s.state == SendState::Done) {
                const LRESULT result = s.result;
                // The sender frees its own slot, and only after copying the result, because
                // another sender can claim a free slot as soon as the lock drops.
                s.state = SendState::Free;
                return result;
            }
            // Read in the same locked section as the state check, so that a reply landing after
            // the unlock counts as a change and is not slept through.
            seen = change_count(t, me);
        }
        // Runs with the table lock released, since a window procedure may need that lock itself.
        // After a handled message the send's state is checked again before any sleep.
        if (handle_one_sent(me))
            continue;
        // The sleep is bounded because a receiver that was killed can't wake anyone; the next pass
        // looks whether it still lives.
        sleep_for_input(me, Filter{}, WakeOn::Replies, Idle::DoesNotCount, -1, &seen, kLivenessPollMs);
    }
}

LRESULT send_to_window(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto me = my_queue();
    if (!me)
        return 0;
    uint32_t index = kMaxSends;
    QueueRef target;
    {
        TableLock lock;
        Tables& t = lock.t();
        WindowSlot* w = find_window(t, hwnd);
        if (!w)
            return 0;
        // The generation goes with the index so that a queue slot reused by a later thread isn't
        // mistaken for this window's owner.
        target = QueueRef{w->queue, w->queue_generation};
        if (target != *me) {
            // Takes the lowest free slot; an index still at kMaxSends afterwards means the table
            // is full.
            for (uint32_t i = 0; i < kMaxSends && index == kMaxSends; ++i)
                if (t.sends[i].state == SendState::Free)
                    index = i;
            if (index == kMaxSends)
                return 0;
            // The sequence number is drawn under the table lock, so the numbers follow the order
            // in which sends were entered, across all threads.
            t.sends[index] = SendSlot{SendState::Pending, t.send_sequence++, me->index, me->generation, target.index,
                                      target.generation, hwnd, message, wparam, lparam, 0};
            ++t.queues[target.index].pending_sends;
            notify(t.queues[target.index]);
        }
    }
    // The table lock is already released here, as the procedure may call functions that take it.
    if (target == *me) {
        WNDPROC proc = ClassRegistry::get().procedure_of(hwnd);
        return proc ? proc(hwnd, message, wparam, lparam) : 0;
    }
    return await_answer(*me, index, target);
}

bool valid_filter_window(HWND hwnd) { return hwnd == 0 || hwnd == 0xFFFFFFFF || IsWindow(hwnd); }

} // namespace
} // namespace qvr::user

using namespace qvr::user;

extern "C" {

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!tables())
        return FALSE;
    if (hwnd != HWND_BROADCAST)
        return post_to_window(hwnd, message, wParam, lParam) == Posted::Queued ? TRUE : FALSE;
    // A window that died since the list was taken is no failure; a full
    // queue is.
    bool all = true;
    // The post stands left of && so that one full queue doesn't keep the message from the
    // remaining windows; with the operands swapped, the first failure would end the posting.
    for (HWND h : top_level_windows())
        all = post_to_window(h, message, wParam, lParam) != Posted::QueueFull && all;
    return all ? TRUE : FALSE;
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!tables() || threadId == 0)
        return FALSE;
    TableLock lock;
    Tables& t = lock.t();
    for (uint32_t i = 0; i < kMaxQueues; ++i) {
        QueueSlot& q = t.queues[i];
        if (q.state == QueueState::Live && q.tid == threadId && queue_alive(t, QueueRef{i, q.generation}))
            return enqueue(t, i, PostedMessage{0, message, wParam, lParam, tick_count()}) ? TRUE : FALSE;
    }
    return FALSE;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!tables())
        return 0;
    if (hwnd != HWND_BROADCAST)
        return send_to_window(hwnd, message, wParam, lParam);
    for (HWND h : top_level_windows())
        send_to_window(h, message, wParam, lParam);
    return 0;
}

// Also returns -1 when the filter names a window that IsWindow rejects. Since -1 is non-zero, a
// loop that tests only for truth keeps running on an error.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    auto me = msg ? my_queue() : std::nullopt;
    if (!me || !valid_filter_window(hwnd))
        return -1;
    const Filter filter{hwnd, filterMin, filterMax};
    for (;;) {
        // Sent messages are handled first on each pass; their procedures may post to this thread,
        // and the queue check below then sees those messages too.
        handle_all_sent(*me);
        if (take_message(*me, filter, Removal::Remove, msg))
            return msg->message == WM_QUIT ? 0 : 1;
        sleep_for_input(*me, filter, WakeOn::Anything, Idle::Counts, -1);
    }
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    auto me = msg ? my_queue() : std::nullopt;
    if (!me || !valid_filter_window(hwnd))
        return FALSE;
    handle_all_sent(*me);
    const Removal removal = (removeFlags & PM_REMOVE) ? Removal::Remove : Removal::Keep;
    return take_message(*me, Filter{hwnd, filterMin, filterMax}, removal, msg) ? TRUE : FALSE;
}

BOOL WaitMessageTimeout(DWORD milliseconds) {
    auto me = my_queue();
    if (!me)
        return FALSE;
    const uint32_t start = tick_count();
    for (;;) {
        handle_all_sent(*me);
        MSG m;
        if (take_message(*me, Filter{}, Removal::Keep, &m))
            return TRUE;
        int64_t left = -1;
        if (milliseconds != INFINITE) {
            // Unsigned subtraction holds across the 32-bit wrap: a start of 0xFFFFFFF0 and a count
            // of 0x10 now give 32 spent, so a time-out of 100 leaves 68.
            const uint32_t spent = tick_count() - start;
            if (spent >= milliseconds)
                return FALSE;
            left = milliseconds - spent;
        }
        sleep_for_input(*me, Filter{}, WakeOn::Anything, Idle::Counts, left);
    }
}

BOOL WaitMessage() { return WaitMessageTimeout(INFINITE); }

LRESULT DispatchMessage(const MSG* msg) {
    if (!msg || !msg->hwnd || !tables())
        return 0;
    auto me = my_queue(Make::No);
    if (!me)
        return 0;
    {
        // The generation is compared as well, so the window must belong to this very queue and not
        // to an earlier user of the same slot.
        TableLock lock;
        WindowSlot* w = find_window(lock.t(), msg->hwnd);
        if (!w || w->queue != me->index || w->queue_generation != me->generation)
            return 0;
    }
    WNDPROC proc = ClassRegistry::get().procedure_of(msg->hwnd);
    return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        DestroyWindow(hwnd);
        return 0;
    }
    return default_procedure(hwnd, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
    auto me = my_queue();
    if (!me)
        return;
    TableLock lock;
    QueueSlot& q = lock.t().queues[me->index];
    // Quit is a flag in the queue slot rather than a posted message, so it needs no room in the
    // queue. A second call before a pump takes it replaces the exit code.
    q.quit_pending = 1;
    q.quit_code = exitCode;
    notify(q);
}

} // extern "C"
