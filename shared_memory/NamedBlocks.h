#pragma once
// NamedBlocks: blocks of an area found by name or by a 32-bit key, with a
// reference count and a lock count shared by every process.
//
// The names live in a directory tree inside the area: the root directory in
// the header, a level-1 table of 32 directories and a level-2 table of up to
// 64 blocks of 32 directories, each directory with a 256-byte entry table.
// Entries never move, so a key (entry, directory and level-2 index) stays
// valid while its block is in use. Like AreaHeap it holds no lock and no
// state of its own: the caller holds the area mutex.

#include "shared_memory/AreaHeap.h"

#include <cstdint>
#include <optional>

namespace qvr::share {

// NamedBlockKey: bits 22-31 entry index + 1, bits 11-21 directory index + 1
// (0 for the root), bits 0-10 level-2 index + 1 (0 for root and level 1).
struct KeyParts {
    uint32_t entry = 0;     // index + 1, 0 when absent
    uint32_t directory = 0; // index + 1, 0 when absent
    uint32_t level2 = 0;    // index + 1, 0 when absent
};
inline uint32_t make_key(KeyParts p) {
    return (p.entry << 22) | (p.directory << 11) | p.level2;
}
inline KeyParts split_key(uint32_t key) {
    return {key >> 22, (key >> 11) & 0x7FF, key & 0x7FF};
}

class NamedBlocks {
public:
    explicit NamedBlocks(AreaHeap& heap) : m_heap(heap), m_h(heap.header()) {}

    // A name in use: its reference count + 1 and its key. A null name or a
    // name not in use: a new entry and a new block of size bytes. 0 for a name
    // over 231 characters, no room, no memory or a reference count at its cap.
    uint32_t allocate(uint32_t size, const char* name);

    // Reference count − 1; at 0 the block is freed, and a directory left with
    // no entry in use frees its table. A name or key that finds nothing: no-op.
    void free_by_name(const char* name);
    void free_by_key(uint32_t key);

    // The block's address with the lock count + 1; 0 when nothing is found or
    // the lock count is at 65,535.
    uint32_t lock_by_name(const char* name);
    uint32_t lock_by_key(uint32_t key);
    void unlock_by_name(const char* name);
    void unlock_by_key(uint32_t key);

    // An unlocked block in use moves to a new block of size bytes (contents
    // kept up to the smaller size, the key kept). 0 for a locked block, no
    // memory, a null name or one too long. A name not in use: as allocate().
    uint32_t reallocate_by_name(uint32_t size, const char* name);
    // As reallocate_by_name, by key: the key, or 0 when the block is locked or
    // no memory is left (the old block stays). A key that addresses nothing:
    // a new anonymous block and its key.
    uint32_t reallocate_by_key(uint32_t size, uint32_t key);

private:
    struct Found {
        NamedBlockDirectory* directory;
        uint32_t offset; // of the entry in its table
        KeyParts key;
    };

    std::optional<Found> find_by_name(const char* name) const;
    std::optional<Found> find_by_key(uint32_t key) const;
    std::optional<Found> add_entry(uint32_t size, const char* name, uint32_t name_length);
    std::optional<Found> place_in(NamedBlockDirectory& directory, uint32_t length, KeyParts where);
    NamedBlockDirectory* new_directory_block(uint32_t& table_address);
    uint32_t add_reference(const Found& f);
    uint32_t lock(const std::optional<Found>& f);
    void unlock(const std::optional<Found>& f);
    void release(const std::optional<Found>& f);
    bool move_block(const Found& f, uint32_t size);

    AreaHeap& m_heap;
    SharedAreaHeader& m_h;
};

// Entry fields, read and written in place (entries are packed unaligned).
NamedBlockEntry read_entry(uint32_t table, uint32_t offset);
void write_entry(uint32_t table, uint32_t offset, const NamedBlockEntry& e);

// Calls fn(directory, level-2 index + 1, directory index + 1) for every
// directory of the tree in search order: the root, level 1, level 2.
template <typename Fn> bool for_each_directory(SharedAreaHeader& h, Fn fn) {
    if (fn(h.root, KeyParts{}))
        return true;
    if (h.level1_table != 0) {
        auto* dirs = at<NamedBlockDirectory>(h.level1_table);
        for (uint32_t d = 0; d < kDirectoriesPerBlock; ++d) {
            if (fn(dirs[d], KeyParts{0, d + 1, 0}))
                return true;
        }
    }
    if (h.level2_table != 0) {
        auto* slots = at<uint32_t>(h.level2_table);
        for (uint32_t l = 0; l < kLevel2Slots; ++l) {
            if (slots[l] == 0)
                continue;
            auto* dirs = at<NamedBlockDirectory>(slots[l]);
            for (uint32_t d = 0; d < kDirectoriesPerBlock; ++d) {
                if (fn(dirs[d], KeyParts{0, d + 1, l + 1}))
                    return true;
            }
        }
    }
    return false;
}

} // namespace qvr::share
