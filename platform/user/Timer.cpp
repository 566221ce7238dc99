// Timers: the calls of Timer.h. WM_TIMER itself is made by the pumps.

#include "platform/user/Timer.h"

#include "platform/user/Queue.h"
#include "platform/user/UserTicks.h"
#include "platform/user/WindowSlots.h"

#include <algorithm>
#include <optional>
#include <unistd.h>

namespace qvr::user {
namespace {

// As the platform: shorter intervals are raised to this.
constexpr UINT kMinimumInterval = 10;

TimerEntry* find_timer(QueueSlot& q, HWND hwnd, UINT id) {
    for (TimerEntry& e : q.timers)
        if (e.active && e.hwnd == hwnd && e.id == id)
            return &e;
    return nullptr;
}

// The queue that a timer of hwnd (or of the calling thread, for 0) lives
// in; kNoQueue when hwnd is not a window of this process.
uint32_t timer_queue(Tables& t, HWND hwnd, std::optional<QueueRef> me) {
    if (!hwnd)
        return me ? me->index : kNoQueue;
    WindowSlot* w = find_window(t, hwnd);
    return w && w->pid == static_cast<uint32_t>(::getpid()) ? w->queue : kNoQueue;
}

} // namespace
} // namespace qvr::user

using namespace qvr::user;

extern "C" {

UINT SetTimer(HWND hwnd, UINT id, UINT elapse, void* timerProc) {
    auto me = my_queue();
    if (!me || timerProc)
        return 0;
    TableLock lock;
    Tables& t = lock.t();
    const uint32_t index = timer_queue(t, hwnd, me);
    if (index == kNoQueue)
        return 0;
    QueueSlot& q = t.queues[index];
    TimerEntry* e = find_timer(q, hwnd, id);
    if (!e) {
        e = std::find_if(std::begin(q.timers), std::end(q.timers), [](const TimerEntry& x) { return !x.active; });
        if (e == std::end(q.timers))
            return 0;
        if (!hwnd) {
            do
                id = q.next_thread_timer++;
            while (id == 0 || find_timer(q, 0, id));
        }
    }
    const UINT interval = std::max(elapse, kMinimumInterval);
    *e = TimerEntry{1, hwnd, id, interval, tick_count() + interval};
    notify(q);
    return id;
}

BOOL KillTimer(HWND hwnd, UINT id) {
    if (!tables())
        return FALSE;
    auto me = my_queue(Make::No);
    TableLock lock;
    Tables& t = lock.t();
    const uint32_t index = timer_queue(t, hwnd, me);
    if (index == kNoQueue)
        return FALSE;
    TimerEntry* e = find_timer(t.queues[index], hwnd, id);
    if (!e)
        return FALSE;
    e->active = 0;
    return TRUE;
}

} // extern "C"
