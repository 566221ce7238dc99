#include "platform/user/Queue.h"

#include "platform/user/ClassRegistry.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace qvr::user {
namespace {

// Ends a queue: the slot becomes free for the next thread. Called for a dead
// owner by whoever finds it, and by the owner itself when its thread ends.
void release_queue(Tables& t, uint32_t index) {
    QueueSlot& q = t.queues[index];
    const uint32_t gen = q.generation;
    for (WindowSlot& w : t.windows)
        if (w.handle && w.queue == index && w.queue_generation == gen)
            w.handle = 0;
    for (SendSlot& s : t.sends) {
        if (s.state == SendState::Free)
            continue;
        if (s.to_queue == index && s.to_generation == gen &&
            (s.state == SendState::Pending || s.state == SendState::Handling)) {
            // The sender gets 0 instead of waiting for a thread that is gone.
            s.result = 0;
            s.state = SendState::Done;
            if (s.from_queue < kMaxQueues)
                notify(t.queues[s.from_queue]);
        } else if (s.from_queue == index && s.from_generation == gen) {
            if (s.state == SendState::Pending && s.to_queue < kMaxQueues && t.queues[s.to_queue].pending_sends)
                --t.queues[s.to_queue].pending_sends;
            s.state = s.state == SendState::Handling ? SendState::Orphaned : SendState::Free;
        }
    }
    q.state = QueueState::Free;
    q.count = 0;
    q.head = 0;
    q.quit_pending = 0;
    q.idle = 0;
    q.pending_sends = 0;
    std::memset(q.timers, 0, sizeof q.timers);
    t.idle_signal.fetch_add(1);
    wake_all(t.idle_signal);
}

uint32_t gettid_u32() { return static_cast<uint32_t>(::gettid()); }

// The calling thread's queue; released when the thread ends.
struct ThreadQueue {
    QueueRef ref;
    ~ThreadQueue() {
        if (ref.index == kNoQueue)
            return;
        std::vector<HWND> mine;
        {
            TableLock lock;
            Tables& t = lock.t();
            for (const WindowSlot& w : t.windows)
                if (w.handle && w.queue == ref.index && w.queue_generation == ref.generation)
                    mine.push_back(w.handle);
            release_queue(t, ref.index);
            pthread_mutex_unlock(&t.queues[ref.index].alive);
        }
        for (HWND h : mine)
            ClassRegistry::get().remove_window(h);
    }
};

thread_local ThreadQueue t_queue;

// A forked child is not the owner of its parent's queue (the alive mutex is
// the parent thread's): it starts without one, and never ends the parent's.
const bool forget_queue_in_forked_children = [] {
    ::pthread_atfork(nullptr, nullptr, [] { t_queue.ref = QueueRef{}; });
    return true;
}();

std::optional<QueueRef> claim_queue() {
    TableLock lock;
    Tables& t = lock.t();
    auto take = [&](uint32_t i) {
        QueueSlot& q = t.queues[i];
        init_robust_mutex(&q.alive);
        pthread_mutex_lock(&q.alive);
        q.generation = q.generation + 1 == 0 ? 1 : q.generation + 1;
        q.pid = static_cast<uint32_t>(::getpid());
        q.tid = gettid_u32();
        q.sleeping = 0;
        q.idle = 0;
        q.quit_pending = 0;
        q.next_thread_timer = 1;
        q.pending_sends = 0;
        q.head = 0;
        q.count = 0;
        std::memset(q.timers, 0, sizeof q.timers);
        q.state = QueueState::Live;
        return QueueRef{i, q.generation};
    };
    for (uint32_t i = 0; i < kMaxQueues; ++i)
        if (t.queues[i].state == QueueState::Free)
            return take(i);
    // No free slot: queues of threads that died without ending theirs.
    for (uint32_t i = 0; i < kMaxQueues; ++i)
        if (!queue_alive(t, QueueRef{i, t.queues[i].generation}))
            return take(i);
    return std::nullopt;
}

} // namespace

std::optional<QueueRef> my_queue(Make make) {
    if (t_queue.ref.index != kNoQueue)
        return t_queue.ref;
    if (make == Make::No || !tables())
        return std::nullopt;
    auto ref = claim_queue();
    if (ref)
        t_queue.ref = *ref;
    return ref;
}

bool queue_alive(Tables& t, QueueRef ref) {
    if (ref.index >= kMaxQueues)
        return false;
    QueueSlot& q = t.queues[ref.index];
    if (q.state != QueueState::Live || q.generation != ref.generation)
        return false;
    if (t_queue.ref == ref)
        return true;
    const int rc = pthread_mutex_trylock(&q.alive);
    if (rc == EBUSY)
        return true;
    // Owner-dead (or, defensively, a free mutex on a live slot): reap.
    if (rc == EOWNERDEAD)
        pthread_mutex_consistent(&q.alive);
    release_queue(t, ref.index);
    if (rc == 0 || rc == EOWNERDEAD)
        pthread_mutex_unlock(&q.alive);
    return false;
}

void notify(QueueSlot& q) {
    q.signal.fetch_add(1, std::memory_order_release);
    if (q.sleeping)
        wake_all(q.signal);
}

bool enqueue(Tables& t, uint32_t queue, const PostedMessage& m) {
    QueueSlot& q = t.queues[queue];
    if (q.count >= kQueueCapacity)
        return false;
    q.ring[(q.head + q.count) % kQueueCapacity] = m;
    ++q.count;
    notify(q);
    return true;
}

void remove_posted(QueueSlot& q, uint32_t pos) {
    if (pos == 0) {
        q.head = (q.head + 1) % kQueueCapacity;
    } else {
        for (uint32_t i = pos; i + 1 < q.count; ++i)
            q.ring[(q.head + i) % kQueueCapacity] = q.ring[(q.head + i + 1) % kQueueCapacity];
    }
    --q.count;
}

} // namespace qvr::user
