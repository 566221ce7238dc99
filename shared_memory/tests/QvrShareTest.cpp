// The exported functions in one process: creating, opening and releasing
// areas, argument checks, the creator's flags, and the standard-call family.

#include "qvrshare.h"

#include "platform/testing/TestMachine.h"
#include "shared_memory/AreaChecker.h"
#include "shared_memory/AreaLayout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using ::testing::IsEmpty;

namespace {

class QvrShare : public qvr::testing::MachineTest {};

// The header starts at the area's first byte, so the cast alone finds it. The reference reads live
// shared memory and holds only while this process has the area open.
const qvr::share::SharedAreaHeader& header_of(void* area) {
    return *static_cast<qvr::share::SharedAreaHeader*>(area);
}

} // namespace

TEST_F(QvrShare, CreatorWritesTheHeaderAndOpenersShareIt) {
    int32_t created = -1;
    void* area = CreateMapMemArea(0xA0000, "VH_MLC_SHARED_PORT_LPT1", 0xF10000, &created);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(created, 1);
    // The header and the checker keep addresses in 32 bits, so the area has to lie low enough for
    // them; this asks for the lower 2 GiB.
    EXPECT_LT(reinterpret_cast<uintptr_t>(area), 0x80000000u);
    const auto& h = header_of(area);
    EXPECT_EQ(h.reserved_size, 0xA0000u);
    EXPECT_EQ(h.base, qvr::share::address_of(area));
    // 0xA0000 / 0x10000 = 10, one page for each 64 KiB of the reserved size.
    EXPECT_EQ(h.tracked_pages, 10u);
    EXPECT_EQ(h.flags, 0xF10000u);

    // A second open (any size and flags) gets the same area, not created.
    void* again = CreateMapMemArea(0x10000, "VH_MLC_SHARED_PORT_LPT1", 0, &created);
    EXPECT_EQ(again, area);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(h.flags, 0xF10000u);
    // The creation result is optional: a null pointer is accepted. This open counts too, so the
    // area now has three references in this process.
    EXPECT_EQ(CreateMapMemArea(0x10000, "VH_MLC_SHARED_PORT_LPT1", 0, nullptr), area);
    ReleaseMapMemArea(again);
    ReleaseMapMemArea(again);
    // The third release matches the third open and is the one that ends the area; h must not be
    // read after it.
    EXPECT_NE(ReleaseMapMemArea(area), 0);

    // Released by its last holder: the next create makes it anew.
    void* anew = CreateMapMemArea(0x10000, "VH_MLC_SHARED_PORT_LPT1", 0x10000, &created);
    ASSERT_NE(anew, nullptr);
    EXPECT_EQ(created, 1);
    // The first creator's flags were 0xF10000, so reading 0x10000 shows a freshly written header,
    // not the old one found again.
    EXPECT_EQ(header_of(anew).flags, 0x10000u);
    ReleaseMapMemArea(anew);
}

TEST_F(QvrShare, AreaNamesAndSizesAreChecked) {
    struct Case {
        std::string name;
        uint32_t size;
        bool works;
    };
    // The name limit is exact: 248 characters pass, 249 do not. Sizes 0 and 0x8000 are refused,
    // while 0x10000 (64 KiB) is enough. An empty name and one with a slash fail even with a good
    // size.
    const Case cases[] = {
        {std::string(248, 'a'), 0x10000, true},
        {std::string(249, 'a'), 0x10000, false},
        {std::string(1000, 'a'), 0x10000, false},
        {"", 0x10000, false},
        {"zero", 0, false},
        {"small", 0x8000, false},
        {"with/slash", 0x10000, false},
        {"PML_SHARED_MEM", 0x40000, true},
    };
    for (const Case& c : cases) {
        // Starting at -1 tells "set to 0" from "left alone": a refused call must still write 0.
        int32_t created = -1;
        void* area = CreateMapMemArea(c.size, c.name.c_str(), 0x10000, &created);
        EXPECT_EQ(area != nullptr, c.works) << c.name.size() << " " << c.size;
        EXPECT_EQ(created, c.works ? 1 : 0) << c.name.size();
        if (area)
            ReleaseMapMemArea(area);
    }
    EXPECT_EQ(CreateMapMemArea(0x10000, nullptr, 0, nullptr), nullptr);
    // A refused small size leaves nothing behind: a proper create makes it.
    int32_t created = 0;
    void* area = CreateMapMemArea(0x10000, "small", 0, &created);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(created, 1);
    ReleaseMapMemArea(area);
}

TEST_F(QvrShare, CallsOnAnAreaThisProcessHasNotOpenedDoNothing) {
    void* area = CreateMapMemArea(0x10000, "open", 0, nullptr);
    ASSERT_NE(area, nullptr);
    void* block = AllocateMapMem(area, 16);
    ASSERT_NE(block, nullptr);
    // Static storage makes this readable and zero-filled, and the alignment is good, so neither a
    // fault nor a crooked address can be what stops the calls.
    alignas(8) static uint8_t not_an_area[256];
    // The third pointer lies inside the open area, 0x1000 past its base: only the base itself
    // stands for the area.
    for (void* bogus : {static_cast<void*>(nullptr), static_cast<void*>(not_an_area),
                        static_cast<void*>(static_cast<uint8_t*>(area) + 0x1000)}) {
        EXPECT_EQ(AllocateMapMem(bogus, 16), nullptr);
        // The block is a real, live one, so the area argument is the only thing wrong with this
        // call and the free after it.
        EXPECT_EQ(ReAllocateMapMem(bogus, block, 16), nullptr);
        FreeMapMem(bogus, block);
        EXPECT_EQ(AllocateNamedMapMem(bogus, 16, "x"), 0u);
        EXPECT_EQ(LockNamedMapMemName(bogus, "x"), nullptr);
        // Releasing something that is not an open area also returns nonzero, so a nonzero result
        // alone does not show that an area was released.
        EXPECT_NE(ReleaseMapMemArea(bogus), 0);
    }
    // Now the other way round: the area is good and the block pointer is foreign to it.
    EXPECT_EQ(ReAllocateMapMem(area, not_an_area, 16), nullptr);
    FreeMapMem(area, not_an_area);
    // The list names the blocks that should still be allocated. An empty problem list then shows
    // that none of the refused calls freed or moved this one.
    std::vector<uint32_t> live{qvr::share::address_of(block)};
    EXPECT_THAT(qvr::share::check_area(header_of(area), std::span<const uint32_t>(live)), IsEmpty());
    ReleaseMapMemArea(area);
    EXPECT_EQ(AllocateMapMem(area, 16), nullptr); // released
}

// A pointer into the middle of a live block, with a plausible size word in
// front of it, frees nothing: later blocks never overlap the live one (for
// every process of the area, whose blocks these are).
TEST_F(QvrShare, FreeOfAPointerIntoALiveBlockIsIgnored) {
    void* area = CreateMapMemArea(0x10000, "interior", 0, nullptr);
    ASSERT_NE(area, nullptr);
    auto* outer = static_cast<uint8_t*>(AllocateMapMem(area, 256));
    ASSERT_NE(outer, nullptr);
    const uint32_t size_word = 64;
    // A block's size word lies in the 4 bytes before its pointer, so offset 60 serves the pointer
    // at 64. The forged 64 bytes end well inside the 256 of the outer block, so its bounds look
    // believable.
    std::memcpy(outer + 60, &size_word, sizeof size_word);
    FreeMapMem(area, outer + 64);
    EXPECT_EQ(ReAllocateMapMem(area, outer + 64, 8), nullptr);
    std::vector<uint32_t> live{qvr::share::address_of(outer)};
    // Blocks of 40 bytes would fit into the 64 that a wrongly accepted free had given back, and
    // the checker would then find them overlapping the outer block.
    for (int i = 0; i < 4; ++i)
        live.push_back(qvr::share::address_of(AllocateMapMem(area, 40)));
    EXPECT_THAT(qvr::share::check_area(header_of(area), std::span<const uint32_t>(live)), IsEmpty());
    ReleaseMapMemArea(area);
}

// The creator's flags rule: an opener asking for guard bytes gets none.
TEST_F(QvrShare, OpenerPassesFlagsThatAreIgnored) {
    void* area = CreateMapMemArea(0x10000, "flags", 0, nullptr);
    void* opened = CreateMapMemArea(0x10000, "flags", 0x100000, nullptr);
    ASSERT_EQ(opened, area);
    void* p = AllocateMapMem(opened, 8);
    // The first block of a fresh area starts 52 bytes in, and its 4-byte size word puts the data
    // at 56. That leaves no room for guard bytes in front of the data.
    EXPECT_EQ(static_cast<uint8_t*>(p) - static_cast<uint8_t*>(area), 52 + 4);
    ReleaseMapMemArea(opened);
    ReleaseMapMemArea(area);
}

TEST_F(QvrShare, StandardCallFamilyCallsTheNamedFunctions) {
    int32_t created = 0;
    void* area = memCreateSharedArea(0x40000, "stdcall", 0x10000, &created);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(created, 1);

    void* p = memAlloc(area, 100);
    ASSERT_NE(p, nullptr);
    // Four bytes take the terminating zero along, so the string comparison after the move is
    // valid.
    std::memcpy(p, "abc", 4);
    void* q = memReAllocate(area, p, 200);
    ASSERT_NE(q, nullptr);
    // Growing from 100 to 200 bytes moves the block although it is the area's only one; p is stale
    // from here on and only q may be freed.
    EXPECT_NE(q, p);
    EXPECT_STREQ(static_cast<char*>(q), "abc");
    memFree(area, q);

    // Keyed blocks are handled through a key, not a pointer, since their memory may move. The
    // first key of a fresh area is 1 << 22, and 0 means failure.
    const NamedBlockKey anon = memAllocBlock(area, 16);
    EXPECT_EQ(anon, 1u << 22);
    void* a = memLockBlock(area, anon);
    ASSERT_NE(a, nullptr);
    std::memcpy(a, "key", 4);
    memUnlockBlock(area, anon);
    EXPECT_EQ(memReAllocBlock(area, anon, 500), anon); // key before size
    // This lock stays on for the next line, where it makes the reallocation fail: the pointer it
    // handed out must stay valid until the unlock.
    EXPECT_STREQ(static_cast<char*>(memLockBlock(area, anon)), "key");
    EXPECT_EQ(memReAllocBlock(area, anon, 600), 0u); // locked: refused
    memUnlockBlock(area, anon);
    memFreeBlock(area, anon);
    EXPECT_EQ(memLockBlock(area, anon), nullptr);

    const NamedBlockKey named = memAllocNamedBlock(area, 16, "PML_PORTS_DATA");
    // Asking for an existing name returns the same key and adds a reference, so two frees are
    // needed below. The reallocation that follows keeps the key and adds none.
    EXPECT_EQ(memAllocNamedBlock(area, 16, "PML_PORTS_DATA"), named);
    EXPECT_EQ(memReAllocNamedBlock(area, 64, "PML_PORTS_DATA"), named);
    EXPECT_NE(memLockNamedBlock(area, "PML_PORTS_DATA"), nullptr);
    EXPECT_EQ(memReAllocNamedBlock(area, 64, "PML_PORTS_DATA"), 0u);
    memUnlockNamedBlock(area, "PML_PORTS_DATA");
    memFreeNamedBlock(area, "PML_PORTS_DATA");
    // One reference is left, so the key still works. The lock taken here is not undone, yet the
    // next free ends the block: a lock does not keep it alive.
    EXPECT_NE(LockNamedMapMemKey(area, named), nullptr);
    memFreeNamedBlock(area, "PML_PORTS_DATA");
    EXPECT_EQ(LockNamedMapMemKey(area, named), nullptr);

    // Every block made above has been freed by now, so the checker is given an empty list of live
    // blocks.
    EXPECT_THAT(qvr::share::check_area(header_of(area), std::span<const uint32_t>()), IsEmpty());
    EXPECT_NE(memReleaseSharedArea(area), 0);
}

// Threads of one process share the area under its mutex, each owning it in
// turn; every thread's blocks keep their bytes.
TEST_F(QvrShare, ThreadsOfOneProcessShareAnArea) {
    void* area = CreateMapMemArea(0xA0000, "threads", 0xF10000, nullptr);
    ASSERT_NE(area, nullptr);
    std::atomic<int> damaged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::pair<uint8_t*, uint32_t>> mine;
            // Fill values run from 1 to 4, a different one for each thread and never 0, so a stray
            // write by another thread or a cleared byte shows up.
            const auto fill = static_cast<uint8_t>(t + 1);
            for (int i = 0; i < 2000; ++i) {
                // Two steps of three allocate and the third frees the newest block. Sizes run from
                // 0 to 699; for t = 1 and i = 10 it is (970 + 13) % 700 = 283.
                if (i % 3 != 2 || mine.empty()) {
                    const uint32_t size = static_cast<uint32_t>((i * 97 + t * 13) % 700);
                    auto* p = static_cast<uint8_t*>(AllocateMapMem(area, size));
                    // Null is a normal answer here. A thread can end up with 668 blocks of about
                    // 350 bytes, some 233 KB; four such threads want more than the area's 640 KB.
                    if (p) {
                        std::memset(p, fill, size);
                        mine.emplace_back(p, size);
                    }
                    continue;
                }
                auto [p, size] = mine.back();
                mine.pop_back();
                // The bytes are compared before the free, because afterwards another thread may
                // own them. Each wrong byte adds one to the shared counter.
                for (uint32_t b = 0; b < size; ++b)
                    damaged += p[b] != fill;
                FreeMapMem(area, p);
            }
            for (auto [p, size] : mine)
                FreeMapMem(area, p);
        });
    }
    // The checker runs without taking the area mutex here, so all threads must have finished
    // before it walks the area.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_THAT(qvr::share::check_area(header_of(area), std::span<const uint32_t>()), IsEmpty());
    ReleaseMapMemArea(area);
}
