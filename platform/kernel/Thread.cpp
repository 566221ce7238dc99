/*
 * Starts detached threads and gives out handles to them through the machine's shared object table.
 * Creator and new thread meet twice over a shared Start: first the thread registers itself and
 * reports its object, then the creator makes the handle and lets the body run. A thread started
 * suspended stays parked at the second meeting, and a per-process table keeps its Start until
 * resume_thread brings the count to zero. The other calls find a thread by handle or id and work
 * on its table object.
 */
#include "platform/kernel/Thread.h"

#include "platform/kernel/HandleTable.h"
#include "platform/kernel/Objects.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace qvr::kernel {
namespace {

// What a starting thread and its creator share until the thread runs.
struct Start {
    std::function<uint32_t()> body;
    std::mutex lock;
    std::condition_variable changed;
    bool registered = false;
    Result<uint32_t> object = Error::with(EAGAIN, "thread not registered");
    bool handle_made = false; // the thread object must not end before its handle holds it
    uint32_t suspend_count = 0;
};

// Threads this process started suspended, by object, until they first run.
struct Suspended {
    // create_thread takes this lock while holding a Start's lock, so resume_thread must release it
    // before locking the Start, or the two could deadlock.
    std::mutex lock;
    std::map<uint32_t, std::shared_ptr<Start>> threads;
};

Suspended& suspended() {
    // Never deleted, so a resume_thread call during static destruction still finds a live table.
    static Suspended* s = new Suspended;
    return *s;
}

int nice_value(Priority p) {
    switch (p) {
    case Priority::Idle: return 19;
    case Priority::Lowest: return 10;
    case Priority::BelowNormal: return 5;
    case Priority::Normal: return 0;
    case Priority::AboveNormal: return -5;
    case Priority::Highest: return -10;
    case Priority::TimeCritical: return -20;
    }
    return 0;
}

// Best effort: without the privilege to go as high as asked, take the
// highest that is allowed.
void apply_priority(uint32_t tid, Priority p) {
    // A lower nice value is a higher priority. Highest starts at -10 and, while refused, tries -9,
    // -8 and so on up to the first value granted.
    for (int n = nice_value(p); n <= 19; ++n) {
        if (::setpriority(PRIO_PROCESS, tid, n) == 0)
            return;
        // Only a refusal for lack of privilege is worth another try; for a thread that is gone,
        // every value would fail alike.
        if (errno != EACCES && errno != EPERM)
            return;
    }
}

void run(const std::shared_ptr<Start>& s, Priority priority) {
    // Must run on the new thread itself, because registration applies to the calling thread. If it
    // fails, the creator gets the error and the body never runs.
    auto object = segment::self_thread();
    {
        std::lock_guard g(s->lock);
        s->object = object;
        s->registered = true;
    }
    s->changed.notify_all();
    if (!object)
        return;
    apply_priority(static_cast<uint32_t>(::gettid()), priority);
    {
        std::unique_lock lk(s->lock);
        s->changed.wait(lk, [&] { return s->handle_made && s->suspend_count == 0; });
    }
    const uint32_t code = s->body();
    segment::set_exit_code(code);
}

} // namespace

Result<StartedThread> create_thread(std::function<uint32_t()> body, StartMode mode, Priority priority) {
    if (!body)
        return Error::with(EINVAL, "thread without a body");
    QVR_TRY_ASSIGN(auto header, segment::attach());
    // Shared ownership, since either the creator or the detached thread may be the last to use it.
    auto s = std::make_shared<Start>();
    s->body = std::move(body);
    s->suspend_count = mode == StartMode::Suspended ? 1 : 0;
    try {
        std::thread([s, priority] { run(s, priority); }).detach();
    } catch (const std::system_error& e) {
        return Error::with(e.code().value(), "start thread");
    }
    // Apart from the wait, this lock is held until the handle is settled, so the new thread cannot
    // get past its own second wait early.
    std::unique_lock lk(s->lock);
    s->changed.wait(lk, [&] { return s->registered; });
    if (!s->object)
        return s->object.error();
    const uint32_t object = s->object.value();
    const uint32_t tid = header->objects[object].id;
    segment::Header& h = *header;
    Result<Handle> handle = Error::with(EAGAIN, "");
    {
        segment::TableLock guard(h);
        handle = objects::make_handle(h, ObjectKind::Thread, object);
    }
    if (!handle)
        s->suspend_count = 0; // nobody could resume it: let it run, so it ends
    else if (mode == StartMode::Suspended) {
        std::lock_guard g(suspended().lock);
        // Entered before the handle is returned, so the caller's first resume_thread finds it.
        suspended().threads[object] = s;
    }
    s->handle_made = true;
    lk.unlock();
    s->changed.notify_all();
    if (!handle)
        return handle.error();
    return StartedThread{handle.value(), tid};
}

Result<uint32_t> resume_thread(Handle thread) {
    QVR_TRY_ASSIGN(auto object, handles::lookup(thread, ObjectKind::Thread));
    std::shared_ptr<Start> s;
    {
        std::lock_guard g(suspended().lock);
        auto it = suspended().threads.find(object);
        if (it == suspended().threads.end())
            return 0u; // running, or not started by this process
        s = it->second;
        // With a count of 1, the first resume removes the entry, lowers the count to 0 and returns
        // 1; a second finds no entry and returns 0.
        if (s->suspend_count <= 1)
            suspended().threads.erase(it);
    }
    uint32_t previous;
    {
        std::lock_guard g(s->lock);
        previous = s->suspend_count;
        s->suspend_count = previous > 0 ? previous - 1 : 0;
    }
    s->changed.notify_all();
    return previous;
}

Result<void> set_thread_priority(Handle thread, Priority priority) {
    QVR_TRY_ASSIGN(auto object, objects::resolve(thread, ObjectKind::Thread));
    apply_priority(object->id, priority);
    return {};
}

Result<uint32_t> thread_exit_code(Handle thread) {
    QVR_TRY_ASSIGN(auto object, objects::resolve(thread, ObjectKind::Thread));
    segment::Object& o = *object;
    // Liveness decides, not the stored code: a body that has returned still reads as active until
    // its thread has ended.
    if (!segment::liveness_dead(o))
        return kStillActive;
    return o.has_exit_code ? o.exit_code : 0u;
}

ThreadId current_thread_id() {
    (void)segment::self_thread(); // makes the id known machine-wide
    return static_cast<ThreadId>(::gettid());
}

Result<Handle> open_thread(ThreadId id) {
    return objects::open_registered(ObjectKind::Thread, segment::find_thread, id, "no such thread");
}

bool is_thread_alive(ThreadId id) { return objects::is_registered(segment::find_thread, id); }

} // namespace qvr::kernel
