#include "platform/kernel/HandleTable.h"

#include <mutex>
#include <vector>

namespace qvr::kernel::handles {
namespace {

constexpr uint32_t kMaxSlots = 0xFFFF;

struct Slot {
    Entry entry;
    uint16_t generation = 1;
    bool used = false;
};

struct Table {
    std::mutex lock;
    std::vector<Slot> slots;
    std::vector<uint32_t> free;
};

Table& table() {
    static Table* t = new Table; // thread exits during process exit still close handles
    return *t;
}

Error bad_handle() { return Error::with(EBADF, "invalid handle"); }

} // namespace

Result<Handle> insert(ObjectKind kind, uint32_t object) {
    Table& t = table();
    std::lock_guard g(t.lock);
    uint32_t slot;
    if (!t.free.empty()) {
        slot = t.free.back();
        t.free.pop_back();
    } else {
        if (t.slots.size() == kMaxSlots)
            return Error::with(ENOMEM, "handle table full");
        slot = static_cast<uint32_t>(t.slots.size());
        t.slots.emplace_back();
    }
    Slot& s = t.slots[slot];
    s.entry = Entry{kind, object};
    s.used = true;
    return (static_cast<Handle>(s.generation) << 16) | (slot + 1);
}

namespace {
Slot* find(Table& t, Handle handle) {
    const uint32_t slot = (handle & 0xFFFF) - 1;
    if ((handle & 0xFFFF) == 0 || slot >= t.slots.size())
        return nullptr;
    Slot& s = t.slots[slot];
    return s.used && s.generation == (handle >> 16) ? &s : nullptr;
}
} // namespace

Result<Entry> lookup(Handle handle) {
    Table& t = table();
    std::lock_guard g(t.lock);
    Slot* s = find(t, handle);
    if (!s)
        return bad_handle();
    return s->entry;
}

Result<uint32_t> lookup(Handle handle, ObjectKind kind) {
    auto e = lookup(handle);
    if (!e)
        return e.error();
    if (e->kind != kind)
        return Error::with(EBADF, "handle names another kind of object");
    return e->object;
}

Result<Entry> remove(Handle handle) {
    Table& t = table();
    std::lock_guard g(t.lock);
    Slot* s = find(t, handle);
    if (!s)
        return bad_handle();
    const Entry e = s->entry;
    s->used = false;
    s->generation = static_cast<uint16_t>(s->generation % 0x7FFF + 1);
    t.free.insert(t.free.begin(), static_cast<uint32_t>(s - t.slots.data()));
    return e;
}

} // namespace qvr::kernel::handles
