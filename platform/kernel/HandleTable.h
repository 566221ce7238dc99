#pragma once
// The process-local handle table (internal to the kernel library). A handle
// is (generation << 16) | (slot + 1); a slot's generation moves on at each
// close, so a stale handle never reaches the object that reuses its slot.

#include "platform/kernel/Handle.h"

namespace qvr::kernel::handles {

struct Entry {
    ObjectKind kind{};
    uint32_t object = 0;
};

Result<Handle> insert(ObjectKind kind, uint32_t object);
Result<Entry> lookup(Handle handle);
// EBADF unless the handle names an object of that kind.
Result<uint32_t> lookup(Handle handle, ObjectKind kind);
Result<Entry> remove(Handle handle);

} // namespace qvr::kernel::handles
