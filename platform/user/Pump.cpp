/*
 * Runs the receiving side of a thread's queue over tables guarded by TableLock. Sent messages are
 * handled one by one and their results go back through the send slot; posted messages, quit and
 * timers are copied out to the caller. Window procedures run with the lock released, so a send
 * slot can change state meanwhile and is checked again afterwards. Sleeping rests on the queue's
 * signal counter, which notify raises: its value is read under the lock and handed to the wait, so
 * that a later change can be noticed.
 */
#include "platform/user/Pump.h"

#include "platform/user/ClassRegistry.h"
#include "platform/user/ThreadSleeper.h"
#include "platform/user/UserTicks.h"

#include <algorithm>

namespace qvr::user {
namespace {

// As a filter's hwnd, this selects messages that have no window.
constexpr HWND kThreadMessagesOnly = 0xFFFFFFFF;

SendSlot* oldest_sent_to(Tables& t, QueueRef me) {
    if (!t.queues[me.index].pending_sends)
        return nullptr;
    SendSlot* oldest = nullptr;
    // The generation keeps out sends meant for an earlier thread that had this slot. The signed
    // difference orders sequences across wrap-around: 0xFFFFFFFF - 1 is -2 as a signed number, so
    // 0xFFFFFFFF counts as older than 1.
    for (SendSlot& s : t.sends)
        if (s.state == SendState::Pending && s.to_queue == me.index && s.to_generation == me.generation &&
            (!oldest || static_cast<int32_t>(s.sequence - oldest->sequence) < 0))
            oldest = &s;
    return oldest;
}

// The due timer of the queue that matches, the longest overdue first.
TimerEntry* due_timer(QueueSlot& q, const Filter& f, uint32_t now) {
    TimerEntry* best = nullptr;
    for (TimerEntry& e : q.timers)
        if (e.active && tick_reached(now, e.due) && f.matches(e.hwnd, WM_TIMER) &&
            (!best || static_cast<int32_t>(e.due - best->due) < 0))
            best = &e;
    return best;
}

// Ticks until the next matching timer is due; -1 when there is none.
int64_t ticks_to_next_timer(const QueueSlot& q, const Filter& f, uint32_t now) {
    int64_t next = -1;
    for (const TimerEntry& e : q.timers) {
        if (!e.active || !f.matches(e.hwnd, WM_TIMER))
            continue;
        // A timer past due counts as 0 ticks: due 100 at now 130 gives -30, raised to 0.
        const int64_t left = std::max<int64_t>(0, static_cast<int32_t>(e.due - now));
        if (next < 0 || left < next)
            next = left;
    }
    return next;
}

// Looks where take_message looks but changes nothing, so sleep_for_input returns at once when a
// take would succeed.
bool has_matching(QueueSlot& q, const Filter& f, uint32_t now) {
    for (uint32_t i = 0; i < q.count; ++i) {
        const PostedMessage& m = q.ring[(q.head + i) % kQueueCapacity];
        if (f.matches(m.hwnd, m.message))
            return true;
    }
    return (q.quit_pending && f.matches(0, WM_QUIT)) || due_timer(q, f, now);
}

} // namespace

bool Filter::matches(HWND target, UINT message) const {
    if (hwnd == kThreadMessagesOnly ? target != 0 : hwnd != 0 && target != hwnd)
        return false;
    // Both bounds 0 means no range, not just message 0.
    return (min == 0 && max == 0) || (message >= min && message <= max);
}

bool handle_one_sent(QueueRef me) {
    uint32_t index;
    HWND hwnd;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    {
        TableLock lock;
        SendSlot* s = oldest_sent_to(lock.t(), me);
        if (!s)
            return false;
        // Handling keeps a nested call from taking the slot again, and makes release_queue mark it
        // Orphaned rather than free it while the procedure runs.
        s->state = SendState::Handling;
        --lock.t().queues[me.index].pending_sends;
        index = static_cast<uint32_t>(s - lock.t().sends);
        hwnd = s->hwnd;
        message = s->message;
        wparam = s->wparam;
        lparam = s->lparam;
    }
    // The window may have died since the send was queued: then it answers 0.
    LRESULT result = 0;
    if (WNDPROC proc = ClassRegistry::get().procedure_of(hwnd))
        result = proc(hwnd, message, wparam, lparam);
    TableLock lock;
    Tables& t = lock.t();
    SendSlot& s = t.sends[index];
    if (s.state == SendState::Handling) {
        s.result = result;
        s.state = SendState::Done;
        notify(t.queues[s.from_queue]);
        // A sender that died meanwhile never takes the answer; reaping its
        // queue frees the slot.
        queue_alive(t, QueueRef{s.from_queue, s.from_generation});
    } else if (s.state == SendState::Orphaned) {
        s.state = SendState::Free;  // the sender is gone; nobody takes the answer
    }
    return true;
}

void handle_all_sent(QueueRef me) {
    while (handle_one_sent(me)) {
    }
}

bool take_message(QueueRef me, const Filter& f, Removal removal, MSG* out) {
    TableLock lock;
    QueueSlot& q = lock.t().queues[me.index];
    for (uint32_t i = 0; i < q.count; ++i) {
        // Copied, since remove_posted can move entries within the ring.
        const PostedMessage m = q.ring[(q.head + i) % kQueueCapacity];
        if (!f.matches(m.hwnd, m.message))
            continue;
        *out = MSG{m.hwnd, m.message, m.wparam, m.lparam, m.time};
        if (removal == Removal::Remove)
            remove_posted(q, i);
        return true;
    }
    const uint32_t now = tick_count();
    if (q.quit_pending && f.matches(0, WM_QUIT)) {
        *out = MSG{0, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0, now};
        if (removal == Removal::Remove)
            q.quit_pending = 0;
        return true;
    }
    // With Removal::Keep the due time stays as it is, so the same timer can be found again.
    if (TimerEntry* e = due_timer(q, f, now)) {
        *out = MSG{e->hwnd, WM_TIMER, e->id, 0, now};
        // However long it was overdue, one WM_TIMER; the next is a full
        // interval away.
        if (removal == Removal::Remove)
            e->due = now + e->interval;
        return true;
    }
    return false;
}

uint32_t change_count(Tables& t, QueueRef me) { return t.queues[me.index].signal.load(); }

void sleep_for_input(QueueRef me, const Filter& f, WakeOn wake_on, Idle idle, int64_t timeout_ticks,
                     const uint32_t* seen, int64_t max_real_ms) {
    Tables* t = tables();
    QueueSlot& q = t->queues[me.index];
    uint32_t value;
    int64_t wait_ticks = timeout_ticks;
    {
        TableLock lock;
        value = q.signal.load();
        if ((seen && value != *seen) || oldest_sent_to(*t, me))
            return;
        if (wake_on == WakeOn::Anything) {
            const uint32_t now = tick_count();
            if (has_matching(q, f, now))
                return;
            const int64_t timer = ticks_to_next_timer(q, f, now);
            // The nearer limit wins: timeout 500 and timer 200 wait 200 ticks; a negative timeout
            // leaves just the timer.
            if (timer >= 0 && (wait_ticks < 0 || timer < wait_ticks))
                wait_ticks = timer;
        }
        // Set in the same lock hold as the checks above: notify wakes a queue just when it finds
        // this flag, so a message queued once the lock is free doesn't go unnoticed.
        q.sleeping = 1;
        if (idle == Idle::Counts) {
            q.idle = 1;
            t->idle_signal.fetch_add(1);
            wake_all(t->idle_signal);
        }
    }
    std::optional<std::chrono::nanoseconds> real;
    // Cut to fit 32 bits before the cast, which would otherwise drop the high bits and could
    // shorten the wait.
    if (wait_ticks >= 0)
        real = kernel::real_duration(static_cast<uint32_t>(std::min<int64_t>(wait_ticks, 0xFFFFFFFE)));
    if (max_real_ms >= 0 && (!real || *real > std::chrono::milliseconds(max_real_ms)))
        real = std::chrono::milliseconds(max_real_ms);
    if (ThreadSleeper* sleeper = thread_sleeper())
        sleeper->sleep(q.signal, value, real);
    else
        wait_on(q.signal, value, real);
    // The reason for waking isn't reported, so the caller must look again for messages or its own
    // condition.
    TableLock lock;
    q.sleeping = 0;
    q.idle = 0;
}

} // namespace qvr::user
