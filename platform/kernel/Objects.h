#pragma once
// Making, finding and opening objects through handles (internal to the
// kernel library). Every function takes the table lock itself and first
// drops the references of processes that have died.

#include "platform/kernel/Segment.h"

#include <functional>

namespace qvr::kernel::objects {

struct Opened {
    Handle handle = kNullHandle;
    uint32_t object = 0;
    bool already_existed = false;
};

// Opens the named object of that kind, or makes it and runs init on it
// (table lock held) when the name is free or empty. EEXIST when the name
// belongs to another kind. When init fails, nothing is left behind.
Result<Opened> create_or_open(ObjectKind kind, std::string_view name,
                              const std::function<Result<void>(segment::Header&, segment::Object&, uint32_t)>& init);

// Opens an existing named object: ENOENT when there is none, EEXIST when the
// name belongs to another kind.
Result<Opened> open_existing(ObjectKind kind, std::string_view name);

// A new handle of this process to the object (table lock held by caller).
Result<Handle> make_handle(segment::Header& h, ObjectKind kind, uint32_t object);

// A thread or process of the machine by its id: `find` is the segment's
// lookup for that kind. open_registered gives a new handle (ENOENT with
// `missing` when there is none); is_registered says whether it is there.
using FindById = uint32_t (*)(segment::Header&, uint32_t);
Result<Handle> open_registered(ObjectKind kind, FindById find, uint32_t id, const char* missing);
bool is_registered(FindById find, uint32_t id);

// The object a handle of that kind names.
Result<segment::Object*> resolve(Handle handle, ObjectKind kind);

} // namespace qvr::kernel::objects
