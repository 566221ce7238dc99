/*
 * Keeps reference-counted blocks, named or anonymous, in a tree of directories inside the shared
 * area. A call resolves its name or key to a Found, the directory and byte offset of an entry,
 * then reads that entry, changes it and writes it back. New entries go to the first directory with
 * room: the root, then 32 at level 1, then 64 blocks of 32 at level 2, 2081 in all. Entries keep
 * their place while their table lives, so keys stay valid. No lock is taken here; the heap below
 * expects the area mutex to be held.
 */
#include "shared_memory/NamedBlocks.h"

#include <cstring>
#include <limits>

namespace qvr::share {
namespace {

// The length of a name that a lookup can match, or more than the limit.
uint32_t bounded_length(const char* name) {
    // The scan stops at 232 characters, so 232 stands for every longer name.
    return static_cast<uint32_t>(strnlen(name, kMaxNameLength + 1));
}

const char* entry_name(uint32_t table, uint32_t offset) {
    return at<const char>(table + offset + kEntryFieldBytes);
}

// Calls fn(offset, index, entry) for every laid entry of a table, in order,
// until it returns true.
template <typename Fn> bool for_each_entry(const NamedBlockDirectory& dir, Fn fn) {
    if (dir.table == 0)
        return false;
    uint32_t offset = 0;
    for (uint32_t index = 0; offset < dir.used_bytes; ++index) {
        const NamedBlockEntry e = read_entry(dir.table, offset);
        // Cleared bytes read as length 0; stopping here also keeps the walk from standing still at
        // one offset.
        if (e.length == 0)
            break;
        if (fn(offset, index, e))
            return true;
        offset += e.length;
    }
    return false;
}

} // namespace

// Copies the fields out because entries have no alignment: an anonymous entry takes 13 bytes, so
// the next one starts at an odd offset.
NamedBlockEntry read_entry(uint32_t table, uint32_t offset) {
    NamedBlockEntry e;
    std::memcpy(&e, at(table + offset), sizeof e);
    return e;
}

void write_entry(uint32_t table, uint32_t offset, const NamedBlockEntry& e) {
    std::memcpy(at(table + offset), &e, sizeof e);
}

uint32_t NamedBlocks::allocate(uint32_t size, const char* name) {
    const uint32_t length = name ? bounded_length(name) : 0;
    if (length > kMaxNameLength)
        return 0;
    // A name already in use gains a reference and returns its existing key; the requested size is
    // ignored. Null and empty names never match, so each such call adds a separate anonymous
    // block.
    if (auto f = find_by_name(name))
        return add_reference(*f);
    auto f = add_entry(size, name ? name : "", length);
    return f ? make_key(f->key) : 0;
}

void NamedBlocks::free_by_name(const char* name) {
    release(find_by_name(name));
}
void NamedBlocks::free_by_key(uint32_t key) {
    release(find_by_key(key));
}
uint32_t NamedBlocks::lock_by_name(const char* name) {
    return lock(find_by_name(name));
}
uint32_t NamedBlocks::lock_by_key(uint32_t key) {
    return lock(find_by_key(key));
}
void NamedBlocks::unlock_by_name(const char* name) {
    unlock(find_by_name(name));
}
void NamedBlocks::unlock_by_key(uint32_t key) {
    unlock(find_by_key(key));
}

uint32_t NamedBlocks::reallocate_by_name(uint32_t size, const char* name) {
    if (!name || bounded_length(name) > kMaxNameLength)
        return 0;
    // Moving the block keeps its entry, so key and reference count stay as they were and just the
    // data address changes.
    if (auto f = find_by_name(name))
        return move_block(*f, size) ? make_key(f->key) : 0;
    auto f = add_entry(size, name, bounded_length(name));
    return f ? make_key(f->key) : 0;
}

uint32_t NamedBlocks::reallocate_by_key(uint32_t size, uint32_t key) {
    // A key that finds nothing leads to a new anonymous block, so the caller must take the key
    // from the result.
    if (auto f = find_by_key(key))
        return move_block(*f, size) ? key : 0;
    auto f = add_entry(size, "", 0);
    return f ? make_key(f->key) : 0;
}

// The empty name is the name of every anonymous block, so it never matches.
std::optional<NamedBlocks::Found> NamedBlocks::find_by_name(const char* name) const {
    if (!name)
        return std::nullopt;
    const uint32_t length = bounded_length(name);
    if (length == 0 || length > kMaxNameLength)
        return std::nullopt;
    std::optional<Found> found;
    for_each_directory(m_h, [&](NamedBlockDirectory& dir, KeyParts where) {
        return for_each_entry(dir, [&](uint32_t offset, uint32_t index, const NamedBlockEntry& e) {
            // Released entries still hold their old name, so data is tested first. A reused entry
            // may be longer than its name needs, hence "at least" rather than "equal": "abc" needs
            // 3 + 13 = 16 bytes, but may sit in an entry of 20. Comparing the terminator too keeps
            // "ab" from matching "abc".
            if (e.data == 0 || e.length < length + kEntryFieldBytes + 1 ||
                std::memcmp(entry_name(dir.table, offset), name, length + 1) != 0)
                return false;
            found = Found{&dir, offset, KeyParts{index + 1, where.directory, where.level2}};
            return true;
        });
    });
    return found;
}

std::optional<NamedBlocks::Found> NamedBlocks::find_by_key(uint32_t key) const {
    const KeyParts parts = split_key(key);
    // All three parts count from 1, and 0 means the part is absent. Directory 0 is the root, which
    // has no level 2 part. As an example, entry 3, directory 2, level2 1 is the third entry of the
    // second directory in the block at slot 0.
    if (parts.entry == 0 || (parts.directory == 0 && parts.level2 != 0) ||
        parts.directory > kDirectoriesPerBlock || parts.level2 > kLevel2Slots)
        return std::nullopt;

    NamedBlockDirectory* dir = &m_h.root;
    if (parts.directory != 0 && parts.level2 == 0) {
        if (m_h.level1_table == 0)
            return std::nullopt;
        dir = at<NamedBlockDirectory>(m_h.level1_table) + (parts.directory - 1);
    } else if (parts.directory != 0) {
        const uint32_t block = m_h.level2_table == 0 ? 0 : at<uint32_t>(m_h.level2_table)[parts.level2 - 1];
        if (block == 0)
            return std::nullopt;
        dir = at<NamedBlockDirectory>(block) + (parts.directory - 1);
    }

    std::optional<Found> found;
    for_each_entry(*dir, [&](uint32_t offset, uint32_t index, const NamedBlockEntry& e) {
        // Unused entries are counted as well, so releasing a neighbour does not renumber an entry.
        if (index + 1 != parts.entry)
            return false;
        if (e.data != 0)
            found = Found{dir, offset, parts};
        return true;
    });
    return found;
}

std::optional<NamedBlocks::Found> NamedBlocks::add_entry(uint32_t size, const char* name,
                                                         uint32_t name_length) {
    if (name_length > kMaxNameLength)
        return std::nullopt;
    const uint32_t length = name_length + kEntryFieldBytes + 1;

    // The first directory with room, in search order; the tables of the tree
    // are made on first need and stay.
    std::optional<Found> place;
    // Tells a failed allocation from a full directory: a full one sends the search onward, a
    // failure ends it.
    bool no_memory = false;
    const auto try_directory = [&](NamedBlockDirectory& dir, KeyParts where) {
        if (dir.table == 0) {
            const uint32_t table = m_heap.allocate(kEntryTableSize);
            if (table == 0) {
                no_memory = true;
                return true;
            }
            // The zeros are needed later: an entry read at the end of the laid ones must show
            // length 0.
            std::memset(at(table), 0, kEntryTableSize);
            dir = {table, static_cast<uint16_t>(kEntryTableSize), 0};
        }
        place = place_in(dir, length, where);
        return place.has_value();
    };

    if (!try_directory(m_h.root, KeyParts{}) && !no_memory) {
        if (m_h.level1_table == 0 && new_directory_block(m_h.level1_table) == nullptr)
            return std::nullopt;
        auto* level1 = at<NamedBlockDirectory>(m_h.level1_table);
        for (uint32_t d = 0; d < kDirectoriesPerBlock && !place && !no_memory; ++d)
            try_directory(level1[d], KeyParts{0, d + 1, 0});
    }
    if (!place && !no_memory) {
        if (m_h.level2_table == 0) {
            // 64 slots of 4 bytes fill the same 256 bytes as an entry table.
            const uint32_t table = m_heap.allocate(kEntryTableSize);
            if (table == 0)
                return std::nullopt;
            std::memset(at(table), 0, kEntryTableSize);
            m_h.level2_table = table;
        }
        auto* slots = at<uint32_t>(m_h.level2_table);
        for (uint32_t l = 0; l < kLevel2Slots && !place && !no_memory; ++l) {
            if (slots[l] == 0 && new_directory_block(slots[l]) == nullptr)
                return std::nullopt;
            auto* dirs = at<NamedBlockDirectory>(slots[l]);
            for (uint32_t d = 0; d < kDirectoriesPerBlock && !place && !no_memory; ++d)
                try_directory(dirs[d], KeyParts{0, d + 1, l + 1});
        }
    }
    if (!place)
        return std::nullopt;

    // The entry is laid only once its block exists, so a failure leaves the
    // table as it was.
    const uint32_t data = m_heap.allocate(size);
    if (data == 0)
        return std::nullopt;
    NamedBlockDirectory& dir = *place->directory;
    NamedBlockEntry e = read_entry(dir.table, place->offset);
    // Just a newly laid entry extends used_bytes. A reused one keeps its old length, because the
    // walk finds the following entries by adding up lengths.
    if (e.length == 0) {
        e.length = static_cast<uint16_t>(length);
        dir.used_bytes = static_cast<uint16_t>(dir.used_bytes + length);
    }
    e.ref_count = 1;
    e.lock_count = 0;
    e.reserved = 0;
    e.data = data;
    write_entry(dir.table, place->offset, e);
    std::memcpy(at(dir.table + place->offset + kEntryFieldBytes), name, name_length + 1);
    // Charges the entry's full length, not what the name needs: a 16-byte name in a 20-byte entry
    // costs 20, the amount release() gives back.
    dir.free_bytes = static_cast<uint16_t>(dir.free_bytes - e.length);
    return place;
}

// The first entry not in use that is long enough, else the end of the laid
// entries when the room before byte 244 holds the entry. An entry found at
// the end still has length 0: add_entry lays it.
std::optional<NamedBlocks::Found> NamedBlocks::place_in(NamedBlockDirectory& dir, uint32_t length,
                                                        KeyParts where) {
    std::optional<Found> place;
    uint32_t count = 0;
    for_each_entry(dir, [&](uint32_t offset, uint32_t index, const NamedBlockEntry& e) {
        count = index + 1;
        if (e.data != 0 || e.length < length)
            return false;
        place = Found{&dir, offset, KeyParts{index + 1, where.directory, where.level2}};
        return true;
    });
    if (place)
        return place;
    // used_bytes never passes 244, so the subtraction cannot wrap. Eighteen anonymous entries take
    // 234 bytes and leave 10, too few for a nineteenth; one name of 231 characters fills the room
    // exactly.
    if (kEntryTableRoom - dir.used_bytes < length)
        return std::nullopt;
    return Found{&dir, dir.used_bytes, KeyParts{count + 1, where.directory, where.level2}};
}

// A cleared 256-byte block of 32 directories, its address stored in the slot.
NamedBlockDirectory* NamedBlocks::new_directory_block(uint32_t& table_address) {
    // 32 directories of 8 bytes make 256. The slot is written after success, so a failed call
    // leaves it 0 and a later one tries again.
    const uint32_t table = m_heap.allocate(kEntryTableSize);
    if (table == 0)
        return nullptr;
    std::memset(at(table), 0, kEntryTableSize);
    table_address = table;
    return at<NamedBlockDirectory>(table);
}

uint32_t NamedBlocks::add_reference(const Found& f) {
    NamedBlockEntry e = read_entry(f.directory->table, f.offset);
    // At 32767 the call fails with the entry unchanged, since one more would not fit the signed
    // count.
    if (e.ref_count == std::numeric_limits<int16_t>::max())
        return 0;
    ++e.ref_count;
    write_entry(f.directory->table, f.offset, e);
    return make_key(f.key);
}

uint32_t NamedBlocks::lock(const std::optional<Found>& f) {
    if (!f)
        return 0;
    NamedBlockEntry e = read_entry(f->directory->table, f->offset);
    // Wrapping from 65535 to 0 would make a locked block look movable, so the lock is refused
    // instead.
    if (e.lock_count == kMaxLockCount)
        return 0;
    ++e.lock_count;
    write_entry(f->directory->table, f->offset, e);
    return e.data;
}

void NamedBlocks::unlock(const std::optional<Found>& f) {
    if (!f)
        return;
    NamedBlockEntry e = read_entry(f->directory->table, f->offset);
    // An unlock without a lock is ignored; counting down from 0 would give 65535 and pin the
    // block.
    if (e.lock_count == 0)
        return;
    --e.lock_count;
    write_entry(f->directory->table, f->offset, e);
}

void NamedBlocks::release(const std::optional<Found>& f) {
    if (!f)
        return;
    NamedBlockDirectory& dir = *f->directory;
    NamedBlockEntry e = read_entry(dir.table, f->offset);
    if (--e.ref_count != 0) {
        write_entry(dir.table, f->offset, e);
        return;
    }
    // The address is kept aside, since clearing data is what marks the entry as reusable.
    const uint32_t data = e.data;
    e.data = 0;
    write_entry(dir.table, f->offset, e);
    dir.free_bytes = static_cast<uint16_t>(dir.free_bytes + e.length);
    m_heap.free(data);
    // 256 free bytes mean that no entry is in use: with entries of 16 and 13 bytes the count is
    // 227, and releasing both brings it back to 256. The table is then freed and the directory
    // reset, so the next add_entry() to reach it makes a new one.
    if (dir.free_bytes == kEntryTableSize) {
        const uint32_t table = dir.table;
        dir = {0, static_cast<uint16_t>(kEntryTableSize), 0};
        m_heap.free(table);
    }
}

// Moves an unlocked block; a locked one, or no memory, leaves it where it is.
bool NamedBlocks::move_block(const Found& f, uint32_t size) {
    NamedBlockEntry e = read_entry(f.directory->table, f.offset);
    // Callers of lock() hold the block's address, so it must stay put until every lock is undone.
    if (e.lock_count != 0)
        return false;
    const uint32_t moved = m_heap.reallocate(e.data, size);
    if (moved == 0)
        return false;
    // The heap has already freed the old block, so the entry must take the new address.
    e.data = moved;
    write_entry(f.directory->table, f.offset, e);
    return true;
}

} // namespace qvr::share
