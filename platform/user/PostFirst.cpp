/*
 * Puts a message at the front of the window's queue ring under the table lock and signals the
 * queue.
 */
#include "platform/user/PostFirst.h"

#include "platform/user/Queue.h"
#include "platform/user/UserTicks.h"
#include "platform/user/WindowSlots.h"

namespace qvr::user {

bool post_message_first(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (!tables())
        return false;
    TableLock lock;
    Tables& t = lock.t();
    WindowSlot* w = find_window(t, hwnd);
    if (!w)
        return false;
    QueueSlot& q = t.queues[w->queue];
    if (q.count >= kQueueCapacity)
        return false;
    // The capacity is added first so that head 0 steps back to kQueueCapacity - 1 without wrapping
    // below zero.
    q.head = (q.head + kQueueCapacity - 1) % kQueueCapacity;
    q.ring[q.head] = PostedMessage{hwnd, message, wparam, lparam, tick_count()};
    ++q.count;
    notify(q);
    return true;
}

} // namespace qvr::user
