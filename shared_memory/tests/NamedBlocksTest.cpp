// Named blocks over an area in local memory: keys and where entries go,
// name limits, reference and lock counts, reallocation, tables freed and
// indexes reused, and keys that address nothing.

#include "shared_memory/AreaChecker.h"
#include "shared_memory/tests/LocalArea.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace qvr::share;
using qvr::share::testing::LocalArea;
using ::testing::IsEmpty;

namespace {

// Packs the entry index into the top 10 bits and the two table indexes into 11 bits each. For
// example, key_of(1, 1, 0) is 0x00400000 | 0x00000800 = 0x00400800. Parts are not masked, so one
// that is too large would spill into its neighbour.
constexpr uint32_t key_of(uint32_t entry, uint32_t directory, uint32_t level2) {
    return (entry << 22) | (directory << 11) | level2;
}

// Each test gets a newly formatted area, so the keys it expects follow from the order of its own
// allocations alone.
struct NamedArea : ::testing::Test {
    LocalArea area{0x100000, 0xF10000};
    NamedBlocks& named = area.named();
    std::vector<std::string> problems() { return check_area(area.header()); }
};

} // namespace

TEST(NamedBlockKey, PartsSplitAndJoin) {
    struct Case {
        uint32_t key;
        KeyParts parts;
    };
    // The all-ones key fills each part to its full width. In 0x00C10002 the three parts differ, so
    // swapped fields would show: 3 << 22 is 0x00C00000, 0x20 << 11 is 0x00010000, and 2 remains.
    for (const Case c :
         {Case{0x00400000, {1, 0, 0}}, Case{0x00400800, {1, 1, 0}}, Case{0x04800000, {18, 0, 0}},
          Case{0xFFFFFFFF, {0x3FF, 0x7FF, 0x7FF}}, Case{0x00C10002, {3, 0x20, 2}}}) {
        const KeyParts p = split_key(c.key);
        EXPECT_EQ(p.entry, c.parts.entry) << std::hex << c.key;
        EXPECT_EQ(p.directory, c.parts.directory) << std::hex << c.key;
        EXPECT_EQ(p.level2, c.parts.level2) << std::hex << c.key;
        EXPECT_EQ(make_key(p), c.key);
    }
}

// Anonymous entries are 13 bytes: 18 fit the root's 244 bytes, the 19th goes
// to level-1 directory 0, and after level 1 the first level-2 block.
TEST_F(NamedArea, AnonymousBlocksFillRootThenLevelOneThenLevelTwo) {
    struct Case {
        uint32_t nth; // 1-based
        uint32_t key;
    };
    // Directory numbers in a key start at 1, with 0 meaning the root. The root takes 18 blocks and
    // 32 level-1 directories take 18 each, so block 18 + 576 = 594 is the last before level 2. A
    // level-2 block again covers 32 directories of 18 entries, which is why the second one starts
    // 576 blocks after 595.
    const Case cases[] = {{1, key_of(1, 0, 0)},   {18, key_of(18, 0, 0)},      {19, key_of(1, 1, 0)},
                          {36, key_of(18, 1, 0)}, {37, key_of(1, 2, 0)},       {594, key_of(18, 32, 0)},
                          {595, key_of(1, 1, 1)}, {595 + 576, key_of(1, 1, 2)}};
    std::vector<uint32_t> keys;
    for (uint32_t n = 1; n <= 595 + 576; ++n)
        keys.push_back(named.allocate(8, nullptr));
    for (const Case& c : cases)
        EXPECT_EQ(keys[c.nth - 1], c.key) << "block " << c.nth;
    EXPECT_EQ(area.header().root.used_bytes, 18 * 13);
    EXPECT_THAT(problems(), IsEmpty());
    // Every key finds its own block.
    for (uint32_t k : {keys[0], keys[18], keys[594], keys.back()}) {
        const uint32_t p = named.lock_by_key(k);
        ASSERT_NE(p, 0u);
        std::memcpy(at(p), &k, 4);
    }
    // Reading back in a second pass, after all four keys were written, exposes two keys that lead
    // to the same block: the later write would have replaced the earlier value.
    for (uint32_t k : {keys[0], keys[18], keys[594], keys.back()}) {
        uint32_t stored = 0;
        std::memcpy(&stored, at(named.lock_by_key(k)), 4);
        EXPECT_EQ(stored, k);
    }
}

TEST_F(NamedArea, NameOf231CharactersFillsATableAnd232IsRefused) {
    // An entry takes 13 bytes plus the length of its name, so 231 characters give exactly the 244
    // bytes a table can hold, and one more cannot fit in any table.
    const std::string longest(231, 'n');
    const std::string too_long(232, 'n');
    // All three calls with the overlong name must be refused before they touch a page, which the
    // comparison with this snapshot checks.
    const auto before = area.snapshot();
    EXPECT_EQ(named.allocate(16, too_long.c_str()), 0u);
    EXPECT_EQ(named.reallocate_by_name(16, too_long.c_str()), 0u);
    EXPECT_EQ(named.lock_by_name(too_long.c_str()), 0u);
    EXPECT_EQ(area.snapshot(), before);

    EXPECT_EQ(named.allocate(16, longest.c_str()), key_of(1, 0, 0));
    EXPECT_EQ(area.header().root.used_bytes, 244);
    EXPECT_EQ(area.header().root.free_bytes, 256 - 244);
    EXPECT_EQ(named.allocate(16, "x"), key_of(1, 1, 0)); // the root is full
    EXPECT_NE(named.lock_by_name(longest.c_str()), 0u);
    EXPECT_THAT(problems(), IsEmpty());
}

TEST_F(NamedArea, SameNameSharesOneBlockUntilTheLastReference) {
    const uint32_t a = named.allocate(40, "PML_GLOBAL_DATA");
    const uint32_t b = named.allocate(999, "PML_GLOBAL_DATA"); // size ignored
    ASSERT_NE(a, 0u);
    EXPECT_EQ(a, b);
    const uint32_t p = named.lock_by_name("PML_GLOBAL_DATA");
    EXPECT_EQ(named.lock_by_key(a), p);
    EXPECT_EQ(area.heap().usable_size(p), 44u); // a 48-byte block, guard runs aside
    // Two allocations made two references, so this first free leaves the block in place at the
    // same address.
    named.free_by_name("PML_GLOBAL_DATA");
    EXPECT_EQ(named.lock_by_key(a), p);
    // The locks taken above are still held here. They do not keep the block alive: the last
    // reference decides, and the key and name stop working at once.
    named.free_by_key(a);
    EXPECT_EQ(named.lock_by_key(a), 0u);
    EXPECT_EQ(named.lock_by_name("PML_GLOBAL_DATA"), 0u);
    EXPECT_EQ(area.header().root.table, 0u); // no entry left: the table went

    // Names are compared byte for byte; two null names are two blocks.
    EXPECT_NE(named.allocate(8, "Name"), named.allocate(8, "name"));
    EXPECT_NE(named.allocate(8, nullptr), named.allocate(8, nullptr));
    EXPECT_THAT(problems(), IsEmpty());
}

TEST_F(NamedArea, TablesAreFreedWithTheirLastEntryAndIndexesStartAfresh) {
    const uint32_t one = named.allocate(8, "one");
    const uint32_t two = named.allocate(8, "two");
    EXPECT_EQ(two, key_of(2, 0, 0));
    named.free_by_name("one");
    // The entry of "two" is still in use, so the table must stay although its first entry is free.
    EXPECT_NE(area.header().root.table, 0u);
    // A freed entry is taken again by a name of no greater length.
    EXPECT_EQ(named.allocate(8, "uno"), one);
    EXPECT_EQ(named.allocate(8, "three"), key_of(3, 0, 0)); // longer: laid at the end
    for (const char* n : {"uno", "two", "three"})
        named.free_by_name(n);
    EXPECT_EQ(area.header().root.table, 0u);
    EXPECT_EQ(area.header().root.used_bytes, 0);
    // Indexes start again at 1 because the new table has no laid entries, so a key kept from
    // before can come to address a different block.
    EXPECT_EQ(named.allocate(8, "three"), key_of(1, 0, 0));

    // The same in a level-1 directory; the level-1 table itself stays.
    for (int i = 0; i < 17; ++i)
        named.allocate(8, nullptr);
    // The root now holds 18 bytes for "three" and 17 * 13 = 221 for the anonymous entries, 239 in
    // all. Another 13 would pass 244, so this block goes to level 1.
    const uint32_t in_level1 = named.allocate(8, nullptr);
    ASSERT_EQ(in_level1, key_of(1, 1, 0));
    // Directory 1 in the key is element 0 of the level-1 array.
    const uint32_t table = at<NamedBlockDirectory>(area.header().level1_table)[0].table;
    EXPECT_NE(table, 0u);
    named.free_by_key(in_level1);
    EXPECT_EQ(at<NamedBlockDirectory>(area.header().level1_table)[0].table, 0u);
    EXPECT_NE(area.header().level1_table, 0u);
    EXPECT_THAT(problems(), IsEmpty());
}

// The empty name is every anonymous block's name; it finds none of them.
TEST_F(NamedArea, EmptyNameMatchesNoAnonymousBlock) {
    const uint32_t anon = named.allocate(8, nullptr);
    EXPECT_EQ(named.lock_by_name(""), 0u);
    named.free_by_name("");
    EXPECT_NE(named.lock_by_key(anon), 0u);
    // Allocating with an empty name must also make a new block instead of adding a reference to
    // the anonymous one.
    EXPECT_NE(named.allocate(8, ""), anon);
    EXPECT_THAT(problems(), IsEmpty());
}

TEST_F(NamedArea, LockCountStopsAt65535) {
    const uint32_t key = named.allocate(8, "pinned");
    // This is the first lock; the loop adds 65534 more and brings the count to 65535. The next
    // lock must return 0 instead of wrapping the count round to an unlocked state.
    const uint32_t p = named.lock_by_key(key);
    for (uint32_t i = 1; i < 65535; ++i)
        ASSERT_EQ(named.lock_by_name("pinned"), p);
    EXPECT_EQ(named.lock_by_key(key), 0u);
    EXPECT_EQ(named.lock_by_name("pinned"), 0u);
    named.unlock_by_key(key);
    EXPECT_EQ(named.lock_by_key(key), p);
    // Unlock stops at 0.
    for (uint32_t i = 0; i < 70000; ++i)
        named.unlock_by_name("pinned");
    // A locked block is refused, so success here shows that 70000 unlocks against 65535 locks left
    // the count at 0 and did not wrap it.
    EXPECT_NE(named.reallocate_by_name(100, "pinned"), 0u);
}

TEST_F(NamedArea, ReferenceCountStopsAtItsSignedCap) {
    const uint32_t key = named.allocate(8, "shared");
    // The first allocation holds one reference and the loop adds 32766, reaching 32767, the
    // largest signed 16-bit value. The refused call after it must leave the count as it is.
    for (int i = 1; i < 32767; ++i)
        ASSERT_EQ(named.allocate(8, "shared"), key);
    EXPECT_EQ(named.allocate(8, "shared"), 0u);
    EXPECT_EQ(read_entry(area.header().root.table, 0).ref_count, 32767);
}

TEST_F(NamedArea, LockedBlockIsNotReallocated) {
    struct Case {
        const char* form;
        bool by_key;
    };
    for (const Case c : {Case{"by name", false}, Case{"by key", true}}) {
        // Each form gets its own name, and so its own block, because the block of the first round
        // is never freed.
        const std::string name = std::string("record ") + c.form;
        const uint32_t key = named.allocate(16, name.c_str());
        const uint32_t p = named.lock_by_key(key);
        std::memcpy(at(p), "0123456789abcdef", 16);
        auto reallocate = [&](uint32_t size) {
            return c.by_key ? named.reallocate_by_key(size, key)
                            : named.reallocate_by_name(size, name.c_str());
        };
        // Locked once: refused, nothing changes, and the refusal is not the
        // key, so a caller cannot take it for a grown block.
        const auto before = area.snapshot();
        EXPECT_EQ(reallocate(4000), 0u) << c.form;
        EXPECT_EQ(area.snapshot(), before) << c.form;
        named.unlock_by_key(key);
        // The key stays the same while the block moves, so an address from an earlier lock is
        // stale after a reallocation and the block has to be locked again.
        EXPECT_EQ(reallocate(4000), key) << c.form;
        const uint32_t moved = named.lock_by_key(key);
        EXPECT_NE(moved, p) << c.form;
        EXPECT_EQ(std::memcmp(at(moved), "0123456789abcdef", 16), 0) << c.form;
        EXPECT_EQ(at(moved)[3999], 0) << c.form; // a zero-filled area
        // The lock must go first, so that the refusal below comes from the size: 0x200000 is twice
        // the whole reserved area.
        named.unlock_by_key(key);
        // No memory: 0, and the block stays.
        EXPECT_EQ(reallocate(0x200000), 0u) << c.form;
        EXPECT_EQ(named.lock_by_key(key), moved) << c.form;
        named.unlock_by_key(key);
    }
    EXPECT_THAT(problems(), IsEmpty());
}

TEST_F(NamedArea, ReallocateOfWhatIsNotInUseMakesANewBlock) {
    // Without a name there is nothing to look up, and unlike allocate, this call does not fall
    // back to an anonymous block.
    EXPECT_EQ(named.reallocate_by_name(8, nullptr), 0u);
    EXPECT_EQ(named.reallocate_by_name(8, "fresh"), key_of(1, 0, 0));
    EXPECT_EQ(named.allocate(8, "fresh"), key_of(1, 0, 0));
    // The requested index 7 is not honoured: the new block gets the next index, 2, so the caller
    // must use the returned key. A zero key is treated the same way.
    EXPECT_EQ(named.reallocate_by_key(8, key_of(7, 0, 0)), key_of(2, 0, 0)); // anonymous
    EXPECT_EQ(named.reallocate_by_key(8, 0), key_of(3, 0, 0));
}

TEST_F(NamedArea, KeysThatAddressNothing) {
    for (int i = 0; i < 19; ++i)
        named.allocate(8, nullptr); // root full, one in level-1 directory 0
    // This is entry 2 of level-1 directory 0. Entry 1 stays in use and keeps the table alive, so
    // the freed entry can still be reached by its key.
    const uint32_t freed = named.allocate(8, nullptr);
    named.free_by_key(freed); // entry laid, not in use
    const auto before = area.snapshot();
    struct Case {
        const char* what;
        uint32_t key;
    };
    // Several keys lie just past a limit: entry 19 where a table fits 18 of the smallest entries,
    // and directory 33 where level 1 has 32. The others point into tables that were never made, or
    // at entries that are unlaid or free.
    for (const Case c :
         {Case{"zero", 0}, Case{"no entry index", key_of(0, 1, 0)},
          Case{"level-2 index without directory", key_of(1, 0, 1)},
          Case{"beyond the laid entries", key_of(5, 1, 0)}, Case{"entry not in use", freed},
          Case{"directory without table", key_of(1, 2, 0)}, Case{"directory 33", key_of(1, 33, 0)},
          Case{"no level-2 table", key_of(1, 1, 1)}, Case{"level-2 slot 65", key_of(1, 1, 65)},
          Case{"entry beyond a table", key_of(19, 0, 0)}}) {
        EXPECT_EQ(named.lock_by_key(c.key), 0u) << c.what;
        named.unlock_by_key(c.key);
        named.free_by_key(c.key);
        // Comparing after lock, unlock and free shows that a bad key neither changes a count nor
        // commits a page.
        EXPECT_EQ(area.snapshot(), before) << c.what;
    }
}

TEST(NamedBlocksNoMemory, FailedAllocationLeavesNoEntry) {
    // The area is 64 KiB, so the 0x20000 bytes asked for below can never fit.
    LocalArea area(0x10000, AreaZeroFill);
    NamedBlocks& named = area.named();
    ASSERT_NE(named.allocate(8, "first"), 0u);
    const uint32_t used = area.header().root.used_bytes;
    EXPECT_EQ(named.allocate(0x20000, "huge"), 0u);
    EXPECT_EQ(area.header().root.used_bytes, used);
    // Only "first" is counted, at 13 + 5 = 18 bytes.
    EXPECT_EQ(area.header().root.free_bytes, 256 - 18);
    EXPECT_EQ(named.lock_by_name("huge"), 0u);
    // Index 2 shows that the failed "huge" left no gap in the numbering.
    EXPECT_EQ(named.allocate(8, "second"), key_of(2, 0, 0));
    EXPECT_THAT(check_area(area.header()), IsEmpty());
}
