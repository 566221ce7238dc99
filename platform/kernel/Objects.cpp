/*
 * Ties the shared object table to this process's handle table. Making or opening an object
 * attaches the segment, registers the process, takes the table lock, reaps dead processes and only
 * then looks up the name or id. A handle given out is backed by one reference held in this
 * process's name, and a failure on the way gives that reference back. The table lock is held until
 * the handle exists, so no other process can free the object in between.
 */
#include "platform/kernel/Objects.h"

#include "platform/kernel/HandleTable.h"

namespace qvr::kernel::objects {

using segment::Header;
using segment::kNone;
using segment::TableLock;

// Takes the reference first and the handle second, so a handle never stands for an object that
// could already be freed. The caller has registered the process, so self_process returns here
// without asking for the table lock again.
Result<Handle> make_handle(Header& h, ObjectKind kind, uint32_t object) {
    QVR_TRY_ASSIGN(auto process, segment::self_process());
    QVR_TRY(segment::add_ref(h, object, process));
    auto handle = handles::insert(kind, object);
    if (!handle)
        segment::drop_ref(h, object, process);
    return handle;
}

Result<Handle> open_registered(ObjectKind kind, FindById find, uint32_t id, const char* missing) {
    QVR_TRY_ASSIGN(auto header, segment::attach());
    // Registration takes the table lock itself, so it has to come before the guard below.
    QVR_TRY(segment::self_process());
    Header& h = *header;
    segment::TableLock guard(h);
    segment::reap_dead_processes(h);
    const uint32_t object = find(h, id);
    if (object == segment::kNone)
        return Error::with(ENOENT, missing);
    return make_handle(h, kind, object);
}

// Gives false when the segment cannot be attached. It does not reap, so it relies on find to pass
// over the dead.
bool is_registered(FindById find, uint32_t id) {
    auto header = segment::attach();
    if (!header)
        return false;
    segment::TableLock guard(*header.value());
    return find(*header.value(), id) != segment::kNone;
}

Result<Opened> create_or_open(ObjectKind kind, std::string_view name,
                              const std::function<Result<void>(Header&, segment::Object&, uint32_t)>& init) {
    QVR_TRY(segment::check_name(name));
    QVR_TRY_ASSIGN(auto header, segment::attach());
    // Registers this process before the table lock is taken.
    QVR_TRY_ASSIGN(const uint32_t process, segment::self_process());
    Header& h = *header;
    TableLock guard(h);
    segment::reap_dead_processes(h);
    // An empty name is never found, so each unnamed create goes on to make a new object.
    if (const uint32_t found = segment::find_named(h, name); found != kNone) {
        if (h.objects[found].kind.load() != static_cast<uint32_t>(kind))
            return Error::with(EEXIST, "name belongs to another kind of object");
        QVR_TRY_ASSIGN(auto handle, make_handle(h, kind, found));
        return Opened{handle, found, true};
    }
    QVR_TRY_ASSIGN(auto made, segment::allocate_object(h, kind, name));
    const uint32_t index = made;
    // No reference exists yet at this point, so a failure frees the slot directly instead of
    // dropping a reference.
    if (auto r = segment::add_ref(h, index, process); !r) {
        segment::free_object(h, index);
        return r.error();
    }
    // From here the reference drop frees the object if anything fails.
    if (auto r = init(h, h.objects[index], index); !r) {
        segment::drop_ref(h, index, process);
        return r.error();
    }
    auto handle = handles::insert(kind, index);
    if (!handle) {
        segment::drop_ref(h, index, process);
        return handle.error();
    }
    return Opened{handle.value(), index, false};
}

Result<Opened> open_existing(ObjectKind kind, std::string_view name) {
    QVR_TRY(segment::check_name(name));
    if (name.empty())
        return Error::with(EINVAL, "open needs a name");
    QVR_TRY_ASSIGN(auto header, segment::attach());
    QVR_TRY(segment::self_process());
    Header& h = *header;
    TableLock guard(h);
    segment::reap_dead_processes(h);
    const uint32_t found = segment::find_named(h, name);
    if (found == kNone)
        return Error::with(ENOENT, "no object of that name");
    if (h.objects[found].kind.load() != static_cast<uint32_t>(kind))
        return Error::with(EEXIST, "name belongs to another kind of object");
    QVR_TRY_ASSIGN(auto handle, make_handle(h, kind, found));
    return Opened{handle, found, true};
}

// Takes neither the table lock nor a reference: the pointer leads into the shared segment, and it
// is the caller's open handle that keeps the object from being freed.
Result<segment::Object*> resolve(Handle handle, ObjectKind kind) {
    QVR_TRY_ASSIGN(auto object, handles::lookup(handle, kind));
    QVR_TRY_ASSIGN(auto header, segment::attach());
    return &header->objects[object];
}

} // namespace qvr::kernel::objects
