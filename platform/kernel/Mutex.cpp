/*
 * Keeps a mutex in two words of its shared object: owner, which is the owning thread's object
 * index plus 1 (0 when free), and count, the recursion depth. Creating and opening go through the
 * objects layer under the table lock, while release works on the two words directly.
 */
#include "platform/kernel/Mutex.h"

#include "platform/kernel/Futex.h"
#include "platform/kernel/Objects.h"

namespace qvr::kernel {

Result<Created> create_mutex(std::string_view name, InitialOwner initial_owner) {
    uint32_t self = 0;
    if (initial_owner == InitialOwner::Yes) {
        // Done before create_or_open, since init runs under the table lock and self_thread takes
        // that lock itself when it registers the thread.
        QVR_TRY_ASSIGN(auto t, segment::self_thread());
        self = t + 1;
    }
    auto opened = objects::create_or_open(ObjectKind::Mutex, name,
                                          [&](segment::Header&, segment::Object& o, uint32_t) -> Result<void> {
                                              o.owner.store(self);
                                              o.count.store(self ? 1 : 0);
                                              return {};
                                          });
    if (!opened)
        return opened.error();
    return Created{opened->handle, opened->already_existed};
}

Result<Handle> open_mutex(std::string_view name) {
    QVR_TRY_ASSIGN(auto opened, objects::open_existing(ObjectKind::Mutex, name));
    return opened.handle;
}

Result<void> release_mutex(Handle mutex) {
    QVR_TRY_ASSIGN(auto object, objects::resolve(mutex, ObjectKind::Mutex));
    QVR_TRY_ASSIGN(auto self, segment::self_thread());
    segment::Object& o = *object;
    if (o.owner.load() != self + 1)
        return Error::with(EPERM, "mutex not owned by the calling thread");
    // A count of 3 becomes 2 and the caller stays the owner.
    if (const uint32_t c = o.count.load(std::memory_order_relaxed); c > 1) {
        o.count.store(c - 1, std::memory_order_relaxed);
        return {};
    }
    // Cleared before owner, because another thread may take the mutex as soon as owner reads 0.
    o.count.store(0, std::memory_order_relaxed);
    o.owner.store(0);
    if (o.waiters.load() != 0)
        futex::wake_all(&o.owner);
    return {};
}

} // namespace qvr::kernel
