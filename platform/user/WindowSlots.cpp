/*
 * Resolves window handles to slots of the shared tables and, when a window goes, clears its
 * queue's timers and messages for it.
 */
#include "platform/user/WindowSlots.h"

#include "platform/user/Queue.h"

namespace qvr::user {

WindowSlot* find_window(Tables& t, HWND hwnd) {
    // Low bits of 0 wrap to a huge slot, which the range check refuses.
    const uint32_t slot = (hwnd & 0xFFF) - 1;
    if (hwnd == 0 || hwnd == HWND_BROADCAST || slot >= kMaxWindows)
        return nullptr;
    WindowSlot& w = t.windows[slot];
    if (w.handle != hwnd)
        return nullptr;
    if (!queue_alive(t, QueueRef{w.queue, w.queue_generation}))
        return nullptr;
    return &w;
}

void free_window(Tables& t, WindowSlot& w) {
    QueueSlot& q = t.queues[w.queue];
    if (q.state == QueueState::Live && q.generation == w.queue_generation) {
        for (TimerEntry& e : q.timers)
            if (e.active && e.hwnd == w.handle)
                e.active = 0;
        uint32_t kept = 0;
        for (uint32_t i = 0; i < q.count; ++i) {
            const PostedMessage& m = q.ring[(q.head + i) % kQueueCapacity];
            // Packs the survivors towards the head in order; kept stays at or below i, so no
            // unread entry is overwritten.
            if (m.hwnd != w.handle)
                q.ring[(q.head + kept++) % kQueueCapacity] = m;
        }
        q.count = kept;
    }
    w.handle = 0;
}

} // namespace qvr::user
