// The block allocator over an area in local memory: block sizes, fit and
// split rules, each flag's effect, page commit and decommit, failures that
// leave the area as it was, and a randomised run against a simple model.

#include "shared_memory/AreaChecker.h"
#include "shared_memory/tests/LocalArea.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

using namespace qvr::share;
using qvr::share::testing::LocalArea;
using ::testing::IsEmpty;

namespace {

uint32_t block_size_of(const LocalArea& area, uint32_t pointer) {
    const uint32_t offset = (const_cast<LocalArea&>(area).header().flags & AreaGuardBytes) ? 36 : 4;
    return at<BlockHeader>(pointer - offset)->size;
}

std::vector<std::string> check(LocalArea& area, const std::vector<uint32_t>& pointers) {
    return check_area(area.header(), std::span<const uint32_t>(pointers));
}

} // namespace

TEST(AreaHeap, NewAreaHeaderAsItsFlagsSay) {
    struct Case {
        uint32_t reserved;
        uint32_t flags;
        uint32_t tracked;
    };
    for (const Case c : {Case{0x10000, 0x10000, 0}, Case{0x10000, 0x310000, 1}, Case{0xA0000, 0xF10000, 10},
                         Case{2103700, 0xF10000, 32}, Case{0x40000, 0, 0}}) {
        LocalArea area(c.reserved, c.flags);
        const SharedAreaHeader& h = area.header();
        const uint32_t header_size = 52 + 4 * c.tracked;
        EXPECT_EQ(h.reserved_size, c.reserved);
        EXPECT_EQ(h.committed_bytes, 0x10000u);
        EXPECT_EQ(h.base, area.base());
        EXPECT_EQ(h.tracked_pages, c.tracked);
        EXPECT_EQ(h.highest_committed_page, area.base());
        EXPECT_EQ(h.free_list_head, area.base() + header_size);
        EXPECT_EQ(h.largest_free_block, h.free_list_head);
        EXPECT_EQ(h.free_bytes, 0x10000 - header_size);
        EXPECT_EQ(at<FreeBlock>(h.free_list_head)->size, 0x10000 - header_size);
        EXPECT_EQ(h.flags, c.flags);
        for (uint32_t i = 0; i < c.tracked; ++i)
            EXPECT_EQ(h.page_states()[i], i == 0 ? int32_t(header_size) : -3) << i;
        EXPECT_THAT(check_area(h), IsEmpty());
    }
}

TEST(AreaHeap, FormatRefusesReservationsWithoutRoomForTheHeader) {
    alignas(8) static uint8_t page[kPageSize];
    auto& h = *reinterpret_cast<SharedAreaHeader*>(page);
    EXPECT_FALSE(AreaHeap::format(h, 0x8000, 0));                     // less than the first page
    EXPECT_FALSE(AreaHeap::format(h, 0x40000000u, AreaPageTracking)); // page states overflow page 0
    EXPECT_EQ(h.reserved_size, 0u);
}

TEST(AreaHeap, BlockSizeIsRequestPlusSizeWordUpToEight) {
    struct Case {
        uint32_t flags;
        uint32_t request;
        uint32_t block;
    };
    for (const Case c :
         {Case{0, 0, 8}, Case{0, 1, 8}, Case{0, 4, 8}, Case{0, 5, 16}, Case{0, 12, 16}, Case{0, 13, 24},
          Case{0, 1000, 1008}, Case{AreaGuardBytes, 0, 72}, Case{AreaGuardBytes, 5, 80}}) {
        LocalArea area(0x40000, c.flags);
        // The first block is 4 off a multiple of 8; take it away first so
        // the measured block is cut, not handed out whole.
        const uint32_t p = area.heap().allocate(c.request);
        ASSERT_NE(p, 0u);
        EXPECT_EQ(block_size_of(area, p), c.block) << c.request << " flags " << c.flags;
        EXPECT_EQ(p, area.base() + 52 + ((c.flags & AreaGuardBytes) ? 36 : 4));
    }
}

// A free block up to 8 bytes over the need is handed out whole; from 16
// bytes over, it is split and the rest stays free.
TEST(AreaHeap, SplitsOnlyWhenTheRestHoldsMoreThanAFreeBlock) {
    struct Case {
        uint32_t over;
        bool split;
    };
    for (const Case c : {Case{0, false}, Case{8, false}, Case{16, true}, Case{24, true}}) {
        LocalArea area(0x40000, 0);
        AreaHeap& heap = area.heap();
        const uint32_t hole = heap.allocate(196); // a 200-byte block
        const uint32_t fence = heap.allocate(8);
        heap.free(hole);
        ASSERT_EQ(block_size_of(area, fence), 16u);
        const uint32_t need = 200 - c.over;
        const uint32_t p = heap.allocate(need - 4);
        ASSERT_EQ(p, hole);
        EXPECT_EQ(block_size_of(area, p), c.split ? need : 200u) << c.over;
        EXPECT_THAT(check(area, {p, fence}), IsEmpty());
    }
}

TEST(AreaHeap, FirstFitTakesTheLowestBestFitTheSmallest) {
    struct Case {
        uint32_t flags;
        int chosen; // index of the hole
    };
    for (const Case c : {Case{0, 0}, Case{AreaBestFit, 1}}) {
        LocalArea area(0x40000, c.flags);
        AreaHeap& heap = area.heap();
        // Holes of 64, 32, 32 and 48 bytes between fences.
        std::vector<uint32_t> holes, fences;
        for (uint32_t size : {64u, 32u, 32u, 48u}) {
            holes.push_back(heap.allocate(size - 4));
            fences.push_back(heap.allocate(4));
        }
        for (uint32_t h : holes)
            heap.free(h);
        EXPECT_EQ(heap.allocate(28), holes[c.chosen]) << c.flags;
    }
}

TEST(AreaHeap, EachFlagHasItsEffectOnBlockBytes) {
    struct Case {
        const char* what;
        uint32_t flags;
        uint8_t reused_byte; // a byte of a freed then reallocated block
        uint32_t caller_offset;
    };
    for (const Case c : {Case{"none", 0, 0x55, 4}, Case{"zero fill", AreaZeroFill, 0x00, 4},
                         Case{"fill freed", AreaFillFreed, 0xEE, 4},
                         Case{"list check", AreaListCheck, 0x55, 4}, Case{"best fit", AreaBestFit, 0x55, 4},
                         Case{"guard bytes and zero fill", AreaGuardBytes | AreaZeroFill, 0x00, 36}}) {
        LocalArea area(0x40000, c.flags);
        AreaHeap& heap = area.heap();
        const uint32_t p = heap.allocate(100);
        std::memset(at(p), 0x55, 100);
        heap.free(p);
        const uint32_t again = heap.allocate(100);
        ASSERT_EQ(again, p) << c.what;
        EXPECT_EQ(at(again)[50], c.reused_byte) << c.what;
        EXPECT_EQ(again - (area.base() + 52), c.caller_offset) << c.what;
        if (c.flags & AreaGuardBytes) {
            const uint32_t block = again - 36;
            const uint32_t size = block_size_of(area, again);
            EXPECT_EQ(size, 168u);
            for (uint32_t i = 0; i < 32; ++i) {
                EXPECT_EQ(at(block + 4)[i], 0xAA) << i;
                EXPECT_EQ(at(block + size - 32)[i], 0xBB) << i;
            }
            EXPECT_EQ(heap.usable_size(again), 100u);
        }
    }
}

// The list check walks the list and changes nothing: the same calls give the
// same blocks and the same free list with and without it.
TEST(AreaHeap, ListCheckChangesNothing) {
    auto run = [](uint32_t flags) {
        LocalArea area(0x40000, flags);
        std::vector<uint32_t> layout;
        std::vector<uint32_t> p;
        for (uint32_t i = 0; i < 40; ++i)
            p.push_back(area.heap().allocate(i * 337 % 9000));
        for (uint32_t i = 0; i < 40; i += 3)
            area.heap().free(p[i]);
        for (uint32_t q : p)
            layout.push_back(q - area.base());
        for (uint32_t f = area.header().free_list_head; f != 0; f = at<FreeBlock>(f)->next)
            layout.insert(layout.end(), {f - area.base(), at<FreeBlock>(f)->size});
        layout.insert(layout.end(), {area.header().free_bytes, area.header().committed_bytes,
                                     area.header().largest_free_block - area.base()});
        return layout;
    };
    EXPECT_EQ(run(0), run(AreaListCheck));
}

TEST(AreaHeap, PageTrackingDecommitsAnEmptiedPageAndRecommitsTheLowestFirst) {
    LocalArea area(0xA0000, AreaPageTracking | AreaZeroFill);
    AreaHeap& heap = area.heap();
    std::vector<uint32_t> live;
    // Fill page 0, then pages 1 and 2 with a block each.
    const uint32_t first = heap.allocate(area.header().free_bytes - 8); // all of page 0
    const uint32_t in_page1 = heap.allocate(0xFFF8);
    const uint32_t in_page2 = heap.allocate(0xFFF8);
    ASSERT_EQ(in_page1, area.base() + 0x10000 + 4);
    ASSERT_EQ(in_page2, area.base() + 0x20000 + 4);
    EXPECT_EQ(area.committed_pages().size(), 3u);

    heap.free(in_page1);
    EXPECT_EQ(area.header().page_states()[1], -3);
    EXPECT_EQ(area.committed_pages().count(area.base() + 0x10000), 0u);
    EXPECT_EQ(area.header().committed_bytes, 0x20000u);
    EXPECT_THAT(check(area, {first, in_page2}), IsEmpty());

    // A block that needs new memory gets page 1 again, not page 3.
    const uint32_t next = heap.allocate(0xF800);
    EXPECT_EQ(next, area.base() + 0x10000 + 4);
    EXPECT_EQ(area.header().highest_committed_page, area.base() + 0x20000);
    EXPECT_THAT(check(area, {first, in_page2, next}), IsEmpty());
}

// A page committed by a growth is put on the free list unused; it must stay
// committed until a block in it has been allocated and freed.
TEST(AreaHeap, FreshlyCommittedPageStaysCommitted) {
    LocalArea area(0xA0000, AreaPageTracking | AreaZeroFill);
    AreaHeap& heap = area.heap();
    const uint32_t first = heap.allocate(area.header().free_bytes - 8); // all of page 0
    const uint32_t small = heap.allocate(16);                           // grows page 1
    ASSERT_EQ(area.committed_pages().size(), 2u);
    EXPECT_EQ(area.header().page_states()[1], 24);
    heap.free(small);
    EXPECT_EQ(area.header().page_states()[1], -3); // used and freed: decommitted
    // Grow with a block that does not fill its page, free a block in page 0:
    // the fresh part of page 1 stays.
    const uint32_t again = heap.allocate(16);
    heap.free(first);
    EXPECT_EQ(area.header().page_states()[1], 24);
    EXPECT_THAT(check(area, {again}), IsEmpty());
    EXPECT_EQ(area.committed_pages().size(), 2u);
}

TEST(AreaHeap, FreeingABlockOverSeveralPagesKeepsItsPartsInUsedPages) {
    LocalArea area(0xA0000, AreaPageTracking | AreaZeroFill);
    AreaHeap& heap = area.heap();
    const uint32_t head = heap.allocate(0x8000);
    const uint32_t wide = heap.allocate(0x28000); // from page 0 over pages 1 and 2 into 3
    const uint32_t tail = heap.allocate(0x100);
    ASSERT_NE(wide, 0u);
    ASSERT_NE(tail, 0u);
    std::vector<uint32_t> live{head, wide, tail};
    EXPECT_THAT(check(area, live), IsEmpty());
    heap.free(wide);
    live = {head, tail};
    EXPECT_THAT(check(area, live), IsEmpty());
    EXPECT_EQ(area.header().page_states()[1], -3);
    EXPECT_EQ(area.header().page_states()[2], -3);
    EXPECT_GE(area.header().page_states()[3], 0);
    heap.free(tail);
    heap.free(head);
    EXPECT_THAT(check(area, {}), IsEmpty());
    EXPECT_EQ(area.header().committed_bytes, 0x10000u);
}

TEST(AreaHeap, AllocationBeyondTheReservationChangesNothing) {
    for (uint32_t flags : {0x10000u, 0x310000u, 0xF10000u}) {
        LocalArea area(0x40000, flags);
        AreaHeap& heap = area.heap();
        const uint32_t keep = heap.allocate(0x12000); // grows one page
        const auto before = area.snapshot();
        EXPECT_EQ(heap.allocate(0x40000), 0u);
        EXPECT_EQ(heap.allocate(0xFFFFFFF0u), 0u);
        EXPECT_EQ(area.snapshot(), before) << flags;
        const uint32_t small = heap.allocate(0x1000);
        EXPECT_NE(small, 0u);
        EXPECT_THAT(check(area, {keep, small}), IsEmpty());
    }
}

// A growth over several pages whose last commit fails takes back the pages it
// committed on the way.
TEST(AreaHeap, FailedGrowthTakesBackItsPages) {
    for (uint32_t flags : {0x10000u, 0x310000u}) {
        LocalArea area(0x100000, flags);
        AreaHeap& heap = area.heap();
        const uint32_t keep = heap.allocate(0x100);
        const auto before = area.snapshot();
        const auto pages_before = area.committed_pages();
        area.fail_commit_after(2);
        EXPECT_EQ(heap.allocate(0x38000), 0u); // needs four pages
        EXPECT_EQ(area.committed_pages(), pages_before) << flags;
        EXPECT_EQ(area.snapshot(), before) << flags;
        EXPECT_THAT(check(area, {keep}), IsEmpty());
        EXPECT_NE(heap.allocate(0x38000), 0u);
    }
}

TEST(AreaHeap, ReallocateAlwaysMovesAndCopiesUpToTheSmallerSize) {
    LocalArea area(0x40000, AreaZeroFill);
    AreaHeap& heap = area.heap();
    EXPECT_EQ(heap.reallocate(0, 20), area.base() + 56); // as allocate

    const uint32_t big = heap.allocate(100);
    std::memset(at(big), 0x77, 100);
    const uint32_t small = heap.reallocate(big, 10);
    ASSERT_NE(small, big);
    EXPECT_EQ(heap.usable_size(small), 12u);
    EXPECT_EQ(at(small)[9], 0x77);
    EXPECT_EQ(at(small)[10], 0x00); // copied only the new size

    const uint32_t grown = heap.reallocate(small, 4000);
    ASSERT_NE(grown, small);
    EXPECT_EQ(at(grown)[0], 0x77);
    EXPECT_EQ(at(grown)[11], 0x00);

    const auto before = area.snapshot();
    EXPECT_EQ(heap.reallocate(grown, 0x80000), 0u); // no room: the old block stays
    EXPECT_EQ(area.snapshot(), before);
}

TEST(AreaHeap, FreeIgnoresPointersThatAreNoBlockOfTheArea) {
    LocalArea area(0x40000, 0x310000);
    AreaHeap& heap = area.heap();
    const uint32_t a = heap.allocate(64);
    const uint32_t b = heap.allocate(64);
    heap.free(a);
    const auto before = area.snapshot();
    for (uint32_t bad : {0u, 4u, a, a + 8, area.base() + 0x30000, area.base() - 0x1000, area.base() + 8}) {
        heap.free(bad);
        EXPECT_EQ(area.snapshot(), before) << std::hex << bad;
    }
    EXPECT_EQ(heap.reallocate(a, 10), 0u);
    EXPECT_THAT(check(area, {b}), IsEmpty());
}

// A pointer into a live block, with a size word in front of it that would
// make a plausible block, is no block: freeing it changes nothing, and the
// next allocations never overlap the live block. Page cuts leave short
// pieces between blocks; a block past one is still found.
TEST(AreaHeap, FreeIgnoresPointersIntoTheMiddleOfALiveBlock) {
    for (const uint32_t flags : {0u, 0x310000u, 0xF10000u}) {
        LocalArea area(0x40000, flags);
        AreaHeap& heap = area.heap();
        const uint32_t outer = heap.allocate(256);
        const uint32_t offset = (flags & AreaGuardBytes) ? 36 : 4;
        const uint32_t fake_block = outer + 64;
        at<BlockHeader>(fake_block)->size = 64;
        const auto before = area.snapshot();
        heap.free(fake_block + offset);
        EXPECT_EQ(area.snapshot(), before) << std::hex << flags;
        EXPECT_EQ(heap.reallocate(fake_block + offset, 8), 0u);
        std::vector<uint32_t> live{outer};
        for (int i = 0; i < 8; ++i)
            live.push_back(heap.allocate(40));
        EXPECT_THAT(check(area, live), IsEmpty()) << std::hex << flags;
    }
}

TEST(AreaHeap, BlocksBeyondAPieceLeftByAPageCutAreFreed) {
    LocalArea area(0x80000, AreaPageTracking);
    AreaHeap& heap = area.heap();
    const uint32_t page1 = area.base() + kPageSize;
    const uint32_t page2 = page1 + kPageSize;
    // Page 0 full but for 12 bytes; x and q then cover page 1, q reaching
    // 4 bytes into page 2, where d follows.
    const uint32_t a = heap.allocate(65436);
    const uint32_t x = heap.allocate(24);
    const uint32_t q = heap.allocate(65516);
    const uint32_t d = heap.allocate(64);
    ASSERT_EQ(x - 4, page1 - 12);
    ASSERT_EQ(q - 4, page1 + 20);
    ASSERT_EQ(d - 4, page2 + 4);
    // Page 1 empties and is cut away; q's 4 bytes in page 2 cannot be listed.
    heap.free(x);
    heap.free(q);
    ASSERT_EQ(area.committed_pages().count(page1), 0u);
    EXPECT_THAT(check(area, {a, d}), IsEmpty());
    heap.free(d);
    EXPECT_EQ(area.committed_pages().count(page2), 0u);
    heap.free(a);
    EXPECT_THAT(check(area, {}), IsEmpty());
}

// Thousands of allocations, frees and reallocations against a model that
// remembers each block's size and fill byte; the checker runs after each step.
class AreaHeapRandom : public ::testing::TestWithParam<uint32_t> {};

TEST_P(AreaHeapRandom, MatchesAModelAndKeepsItsInvariants) {
    const uint32_t flags = GetParam();
    LocalArea area(0xA0000, flags);
    AreaHeap& heap = area.heap();
    std::mt19937 rng(flags ^ 0x5eed);
    struct Block {
        uint32_t size;
        uint8_t fill;
    };
    std::map<uint32_t, Block> model;
    auto sizes = [&] {
        switch (rng() % 8) {
        case 0:
            return uint32_t(rng() % 0x14000);
        case 1:
            return uint32_t(rng() % 4);
        default:
            return uint32_t(rng() % 600);
        }
    };
    auto holds = [&](uint32_t p, const Block& b) {
        for (uint32_t i = 0; i < b.size; i += 1 + b.size / 16)
            if (at(p)[i] != b.fill)
                return false;
        return b.size == 0 || at(p)[b.size - 1] == b.fill;
    };
    uint8_t next_fill = 1;
    uint32_t failures = 0;
    for (int step = 0; step < 4000; ++step) {
        const uint32_t op = rng() % 10;
        if (op < 5 || model.empty()) {
            const uint32_t size = sizes();
            const uint32_t p = heap.allocate(size);
            if (p == 0) {
                ++failures;
                continue;
            }
            ASSERT_GE(heap.usable_size(p), size);
            if (flags & AreaZeroFill) {
                ASSERT_TRUE(size == 0 || at(p)[size - 1] == 0);
            }
            std::memset(at(p), next_fill, size);
            model[p] = {size, next_fill++};
        } else {
            auto it = model.begin();
            std::advance(it, rng() % model.size());
            ASSERT_TRUE(holds(it->first, it->second)) << "step " << step;
            if (op < 8) {
                heap.free(it->first);
                model.erase(it);
            } else {
                const uint32_t size = sizes();
                const Block old = it->second;
                const uint32_t p = heap.reallocate(it->first, size);
                if (p == 0) {
                    ++failures;
                    ASSERT_TRUE(holds(it->first, old));
                    continue;
                }
                ASSERT_NE(p, it->first);
                model.erase(it);
                const Block kept{std::min(size, old.size), old.fill};
                ASSERT_TRUE(holds(p, kept)) << "step " << step;
                std::memset(at(p), next_fill, size);
                model[p] = {size, next_fill++};
            }
        }
        std::vector<uint32_t> live;
        for (const auto& [p, b] : model)
            live.push_back(p);
        const auto problems = check(area, live);
        ASSERT_THAT(problems, IsEmpty()) << "step " << step;
    }
    EXPECT_GT(failures, 0u); // the run reached the reservation's end
    for (const auto& [p, b] : model)
        heap.free(p);
    EXPECT_THAT(check(area, {}), IsEmpty());
    if (!(flags & AreaPageTracking)) {
        EXPECT_EQ(area.header().free_bytes + area.header().header_size(), area.header().committed_bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, AreaHeapRandom,
                         ::testing::Values(0u, AreaBestFit, 0x10000u, 0x310000u, 0xF10000u, 0xF10002u,
                                           AreaPageTracking | AreaBestFit));
