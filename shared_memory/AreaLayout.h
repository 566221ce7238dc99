#pragma once
// The byte layout of a shared area, as every process reads and writes it.
//
// An area is one reservation in the arena (below 2 GiB, so every address
// fits the 32-bit fields), the same base in every process. At the base lies
// SharedAreaHeader; blocks follow it. The area flags are those of qvrshare.h. Every address stored in the
// area is an absolute 32-bit address.

#include "qvrshare.h"

#include <cstddef>
#include <cstdint>

namespace qvr::share {

inline constexpr uint32_t kPageSize = 0x10000;

// Page states under AreaPageTracking; 0 or more counts the page's bytes that
// lie in allocated blocks.
inline constexpr int32_t PageNotCommitted = -3;
inline constexpr int32_t PageEmpty = -2;
inline constexpr int32_t PageFresh = -1;

// Guard runs of AreaGuardBytes.
inline constexpr uint32_t kGuardRun = 32;
inline constexpr uint8_t kGuardHead = 0xAA;
inline constexpr uint8_t kGuardTail = 0xBB;
inline constexpr uint8_t kFreedFill = 0xEE;

// The named-block directory (8 bytes).
struct NamedBlockDirectory {
    uint32_t table;      // address of the 256-byte entry table, or 0
    uint16_t free_bytes; // 256 less the length of every entry in use
    uint16_t used_bytes; // length of all entries laid so far
};
static_assert(sizeof(NamedBlockDirectory) == 8);
static_assert(offsetof(NamedBlockDirectory, free_bytes) == 4);
static_assert(offsetof(NamedBlockDirectory, used_bytes) == 6);

struct SharedAreaHeader {
    uint32_t reserved_size;
    uint32_t committed_bytes;
    uint32_t base;
    uint32_t tracked_pages;
    NamedBlockDirectory root;
    uint32_t level1_table;
    uint32_t level2_table;
    uint32_t highest_committed_page;
    uint32_t free_list_head;
    uint32_t largest_free_block;
    uint32_t free_bytes;
    uint32_t flags;
    // Followed by int32_t page_states[tracked_pages].

    int32_t* page_states() { return reinterpret_cast<int32_t*>(this + 1); }
    const int32_t* page_states() const { return reinterpret_cast<const int32_t*>(this + 1); }
    uint32_t header_size() const { return sizeof(SharedAreaHeader) + 4 * tracked_pages; }
};
static_assert(sizeof(SharedAreaHeader) == 52);
static_assert(offsetof(SharedAreaHeader, committed_bytes) == 4);
static_assert(offsetof(SharedAreaHeader, base) == 8);
static_assert(offsetof(SharedAreaHeader, tracked_pages) == 12);
static_assert(offsetof(SharedAreaHeader, root) == 16);
static_assert(offsetof(SharedAreaHeader, level1_table) == 24);
static_assert(offsetof(SharedAreaHeader, level2_table) == 28);
static_assert(offsetof(SharedAreaHeader, highest_committed_page) == 32);
static_assert(offsetof(SharedAreaHeader, free_list_head) == 36);
static_assert(offsetof(SharedAreaHeader, largest_free_block) == 40);
static_assert(offsetof(SharedAreaHeader, free_bytes) == 44);
static_assert(offsetof(SharedAreaHeader, flags) == 48);

// Every block begins with its whole size; a free block links the next higher
// free block in its second word.
struct BlockHeader {
    uint32_t size;
};
struct FreeBlock {
    uint32_t size;
    uint32_t next;
};
static_assert(sizeof(BlockHeader) == 4);
static_assert(sizeof(FreeBlock) == 8);

// A directory's entry table: 256 bytes, entries packed in its first 244.
inline constexpr uint32_t kEntryTableSize = 256;
inline constexpr uint32_t kEntryTableRoom = 244;
inline constexpr uint32_t kEntryFieldBytes = 12;
inline constexpr uint32_t kMaxNameLength = kEntryTableRoom - kEntryFieldBytes - 1; // 231
inline constexpr uint32_t kDirectoriesPerBlock = 32;
inline constexpr uint32_t kLevel2Slots = 64;
inline constexpr uint16_t kMaxLockCount = 0xFFFF;

// NamedBlockEntry, packed without alignment: read and write it through
// memcpy at its offset, never through a typed pointer.
struct NamedBlockEntry {
    uint16_t length; // name length + 13; a reused entry keeps its length
    int16_t ref_count;
    uint16_t lock_count;
    uint16_t reserved;
    uint32_t data; // 0 while the entry is not in use
    // Followed by the zero-terminated name.
};
static_assert(sizeof(NamedBlockEntry) == kEntryFieldBytes);
static_assert(offsetof(NamedBlockEntry, ref_count) == 2);
static_assert(offsetof(NamedBlockEntry, lock_count) == 4);
static_assert(offsetof(NamedBlockEntry, reserved) == 6);
static_assert(offsetof(NamedBlockEntry, data) == 8);

// An arena address as a pointer, and back.
template <typename T = uint8_t> inline T* at(uint32_t address) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}
inline uint32_t address_of(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

} // namespace qvr::share
