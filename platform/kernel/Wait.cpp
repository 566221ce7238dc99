#include "platform/kernel/Wait.h"

#include "platform/kernel/Clock.h"
#include "platform/kernel/Futex.h"
#include "platform/kernel/HandleTable.h"
#include "platform/kernel/Objects.h"


namespace qvr::kernel {
namespace {

using segment::Object;

// One object of a wait: what it is, and the words to sleep on when it
// cannot be taken now.
// Left uninitialised on purpose (a wait sets what it uses): filling 64 of
// them on every wait would cost more than an uncontended wait itself.
struct Target {
    ObjectKind kind;
    Object* object;
    futex::Watch watches[2];
    size_t watch_count;
    bool counted; // counted in object->waiters
};

enum class Take { Taken, TakenAbandoned, Busy };

// The owner of a mutex ended while owning it: the first to swap the owner
// word gets it, and everyone else looks again.
Take take_over(Object& m, uint32_t from, uint32_t self) {
    if (!m.owner.compare_exchange_strong(from, self))
        return Take::Busy;
    m.count.store(1, std::memory_order_relaxed);
    futex::wake_all(&m.owner);
    return Take::TakenAbandoned;
}

Take try_mutex(segment::Header& h, Target& t, uint32_t self) {
    Object& m = *t.object;
    for (;;) {
        uint32_t v = m.owner.load();
        if (v == 0) {
            if (m.owner.compare_exchange_strong(v, self)) {
                m.count.store(1, std::memory_order_relaxed);
                return Take::Taken;
            }
            continue;
        }
        if (v == self) {
            m.count.store(m.count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return Take::Taken;
        }
        if (v == segment::kAbandonedOwner) {
            if (take_over(m, v, self) == Take::TakenAbandoned)
                return Take::TakenAbandoned;
            continue;
        }
        Object& owner = h.objects[v - 1];
        const auto armed = segment::arm_liveness(owner);
        if (!armed) {
            futex::wake_all(&segment::liveness_word(owner)); // the system wakes only one
            if (take_over(m, v, self) == Take::TakenAbandoned)
                return Take::TakenAbandoned;
            continue;
        }
        if (m.owner.load() != v)
            continue;
        t.watches[0] = futex::Watch{&m.owner, v};
        t.watches[1] = futex::Watch{&segment::liveness_word(owner), *armed};
        t.watch_count = 2;
        return Take::Busy;
    }
}

Take try_event(Target& t) {
    Object& e = *t.object;
    if (e.manual) {
        if (e.state.load() != 0)
            return Take::Taken;
    } else {
        uint32_t set = 1;
        if (e.state.compare_exchange_strong(set, 0))
            return Take::Taken;
    }
    t.watches[0] = futex::Watch{&e.state, 0};
    t.watch_count = 1;
    return Take::Busy;
}

Take try_thread(Target& t) {
    Object& o = *t.object;
    const auto armed = segment::arm_liveness(o);
    if (!armed) {
        futex::wake_all(&segment::liveness_word(o));
        return Take::Taken;
    }
    t.watches[0] = futex::Watch{&segment::liveness_word(o), *armed};
    t.watch_count = 1;
    return Take::Busy;
}

// A process has ended once its starter's reaper says so (then its exit code
// is known), or, when no living starter will, once its liveness is gone.
Take try_process(segment::Header& h, Target& t) {
    Object& o = *t.object;
    if (o.ended.load() != 0)
        return Take::Taken;
    t.watches[0] = futex::Watch{&o.ended, 0};
    t.watch_count = 1;
    if (o.liveness_tid.load() == 0)
        return Take::Busy;
    const auto armed = segment::arm_liveness(o);
    if (armed) {
        t.watches[1] = futex::Watch{&segment::liveness_word(o), *armed};
        t.watch_count = 2;
        return Take::Busy;
    }
    futex::wake_all(&segment::liveness_word(o));
    if (o.related == 0)
        return Take::Taken;
    // Wait for the starter's reaper, unless the starter dies too.
    Object& starter = h.objects[o.related - 1];
    const auto starter_armed = segment::arm_liveness(starter);
    if (!starter_armed || starter.ended.load() != 0)
        return Take::Taken;
    t.watches[1] = futex::Watch{&segment::liveness_word(starter), *starter_armed};
    t.watch_count = 2;
    return Take::Busy;
}

Take try_take(segment::Header& h, Target& t, uint32_t self) {
    switch (t.kind) {
    case ObjectKind::Mutex: return try_mutex(h, t, self);
    case ObjectKind::Event: return try_event(t);
    case ObjectKind::Thread: return try_thread(t);
    case ObjectKind::Process: return try_process(h, t);
    default: return Take::Busy;
    }
}

} // namespace

namespace {

// The target of a handle; EBADF for what cannot be waited for.
Result<void> target_of(segment::Header& h, Handle handle, Target& t) {
    QVR_TRY_ASSIGN(auto entry, handles::lookup(handle));
    if (entry.kind == ObjectKind::FileMapping)
        return Error::with(EBADF, "a file mapping cannot be waited for");
    t.kind = entry.kind;
    t.object = &h.objects[entry.object];
    t.watch_count = 0;
    t.counted = false;
    return {};
}

Result<WaitResult> wait_targets(segment::Header& h, std::span<Target> list, uint32_t timeout_ms) {
    uint32_t self = 0;
    for (const Target& t : list) {
        if (t.kind == ObjectKind::Mutex && self == 0) {
            QVR_TRY_ASSIGN(auto thread, segment::self_thread());
            self = thread + 1;
        }
    }
    auto uncount = [&] {
        for (Target& t : list) {
            if (t.counted)
                t.object->waiters.fetch_sub(1);
        }
    };
    std::optional<timespec> deadline;
    if (timeout_ms != kInfinite && timeout_ms != 0)
        deadline = futex::deadline_after(real_duration(timeout_ms).count());
    for (bool counted = false;;) {
        for (size_t i = 0; i < list.size(); ++i) {
            const Take take = try_take(h, list[i], self);
            if (take != Take::Busy) {
                uncount();
                return WaitResult{take == Take::Taken ? WaitStatus::Signalled : WaitStatus::Abandoned,
                                  static_cast<uint32_t>(i)};
            }
        }
        if (timeout_ms == 0 || (deadline && futex::passed(*deadline)))
            break;
        if (!counted) {
            // Announce the sleep, then look once more, so a release or set
            // between the look and the sleep is not missed.
            for (Target& t : list) {
                if (t.kind == ObjectKind::Mutex || t.kind == ObjectKind::Event) {
                    t.object->waiters.fetch_add(1);
                    t.counted = true;
                }
            }
            counted = true;
            continue;
        }
        futex::Watch watches[2 * kMaximumWaitObjects];
        size_t n = 0;
        for (const Target& t : list) {
            for (size_t w = 0; w < t.watch_count; ++w)
                watches[n++] = t.watches[w];
        }
        if (futex::wait_any(std::span(watches, n), deadline) == futex::Woke::TimedOut)
            break;
    }
    uncount();
    return WaitResult{WaitStatus::TimedOut, 0};
}

} // namespace

Result<WaitResult> wait_for_single(Handle handle, uint32_t timeout_ms) {
    QVR_TRY_ASSIGN(auto header, segment::attach());
    Target target;
    QVR_TRY(target_of(*header, handle, target));
    return wait_targets(*header, std::span(&target, 1), timeout_ms);
}

Result<WaitResult> wait_for_multiple(std::span<const Handle> handles, uint32_t timeout_ms) {
    if (handles.empty() || handles.size() > kMaximumWaitObjects)
        return Error::with(EINVAL, "wait needs 1 to 64 handles");
    QVR_TRY_ASSIGN(auto header, segment::attach());
    Target targets[kMaximumWaitObjects];
    for (size_t i = 0; i < handles.size(); ++i)
        QVR_TRY(target_of(*header, handles[i], targets[i]));
    return wait_targets(*header, std::span(targets, handles.size()), timeout_ms);
}

} // namespace qvr::kernel
