#include "platform/kernel/HandleTable.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace qvr::kernel::handles {
namespace {

// Slots live in chunks that are allocated on demand and never move or go
// away, so a lookup reads one slot word without a lock. Each word packs
// generation (bits 48..62), kind (40..47) and object (0..31); 0 is free.
constexpr uint32_t kChunkSlots = 1024;
constexpr uint32_t kChunks = 64;
constexpr uint32_t kMaxSlots = kChunkSlots * kChunks - 1; // slot + 1 fits in 16 bits

using Chunk = std::array<std::atomic<uint64_t>, kChunkSlots>;

uint64_t pack(uint16_t generation, ObjectKind kind, uint32_t object) {
    return (uint64_t{generation} << 48) | (uint64_t{static_cast<uint8_t>(kind)} << 40) | object;
}

struct Table {
    std::mutex lock; // insert and remove
    std::array<std::atomic<Chunk*>, kChunks> chunks{};
    std::vector<uint16_t> generations; // per slot, the generation of its next handle
    std::vector<uint32_t> free;
};

Table& table() {
    static Table* t = new Table; // thread exits during process exit still close handles
    return *t;
}

std::atomic<uint64_t>* slot_word(Table& t, uint32_t slot) {
    Chunk* c = t.chunks[slot / kChunkSlots].load(std::memory_order_acquire);
    return c ? &(*c)[slot % kChunkSlots] : nullptr;
}

Error bad_handle() { return Error::with(EBADF, "invalid handle"); }

// The slot word of a live handle, or nullptr.
std::atomic<uint64_t>* find(Table& t, Handle handle, uint64_t& word) {
    const uint32_t low = handle & 0xFFFF;
    if (low == 0 || low > kMaxSlots)
        return nullptr;
    std::atomic<uint64_t>* w = slot_word(t, low - 1);
    if (!w)
        return nullptr;
    word = w->load(std::memory_order_acquire);
    if (word == 0 || (word >> 48) != (handle >> 16))
        return nullptr;
    return w;
}

} // namespace

Result<Handle> insert(ObjectKind kind, uint32_t object) {
    Table& t = table();
    std::lock_guard g(t.lock);
    uint32_t slot;
    if (!t.free.empty()) {
        slot = t.free.back();
        t.free.pop_back();
    } else {
        if (t.generations.size() == kMaxSlots)
            return Error::with(ENOMEM, "handle table full");
        slot = static_cast<uint32_t>(t.generations.size());
        if (slot % kChunkSlots == 0 && !t.chunks[slot / kChunkSlots].load())
            t.chunks[slot / kChunkSlots].store(new Chunk{}, std::memory_order_release);
        t.generations.push_back(1);
    }
    const uint16_t generation = t.generations[slot];
    slot_word(t, slot)->store(pack(generation, kind, object), std::memory_order_release);
    return (static_cast<Handle>(generation) << 16) | (slot + 1);
}

Result<Entry> lookup(Handle handle) {
    uint64_t word = 0;
    if (!find(table(), handle, word))
        return bad_handle();
    return Entry{static_cast<ObjectKind>((word >> 40) & 0xFF), static_cast<uint32_t>(word)};
}

Result<uint32_t> lookup(Handle handle, ObjectKind kind) {
    QVR_TRY_ASSIGN(auto e, lookup(handle));
    if (e.kind != kind)
        return Error::with(EBADF, "handle names another kind of object");
    return e.object;
}

Result<Entry> remove(Handle handle) {
    Table& t = table();
    std::lock_guard g(t.lock);
    uint64_t word = 0;
    std::atomic<uint64_t>* w = find(t, handle, word);
    if (!w || !w->compare_exchange_strong(word, 0))
        return bad_handle();
    const uint32_t slot = (handle & 0xFFFF) - 1;
    t.generations[slot] = static_cast<uint16_t>(t.generations[slot] % 0x7FFF + 1);
    t.free.insert(t.free.begin(), slot); // reuse the longest-closed slot first
    return Entry{static_cast<ObjectKind>((word >> 40) & 0xFF), static_cast<uint32_t>(word)};
}

} // namespace qvr::kernel::handles
