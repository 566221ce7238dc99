// The host's memory below 4 GiB: addresses that fit a slot, reuse after
// free, refusal of pointers it does not hold, and injected failures.

#include "platform/vxd/host/LowHeap.h"

#include <gtest/gtest.h>
#include <vector>

using qvr::vxd::host::LowHeap;

TEST(LowHeapTest, BlocksLieBelow4GiBAndCoalesceWhenFreed) {
    LowHeap heap(1 << 20);
    std::vector<void*> blocks;
    for (int i = 0; i < 4; ++i) {
        blocks.push_back(heap.allocate(256 << 10));
        ASSERT_NE(blocks.back(), nullptr);
        EXPECT_LT(uintptr_t(blocks.back()) + (256 << 10), 0x100000000ull);
    }
    EXPECT_EQ(heap.allocate(16), nullptr) << "the region is full";
    // Freeing the middle two gives one run that a block of both sizes fits.
    ASSERT_TRUE(heap.free(blocks[1]));
    ASSERT_TRUE(heap.free(blocks[2]));
    EXPECT_EQ(heap.allocate(512 << 10), blocks[1]);
}

TEST(LowHeapTest, FreeOfAPointerItDoesNotHoldChangesNothing) {
    LowHeap heap(1 << 16);
    void* a = heap.allocate(100);
    int outside = 0;
    EXPECT_FALSE(heap.free(&outside));
    EXPECT_FALSE(heap.free(static_cast<char*>(a) + 16));
    EXPECT_TRUE(heap.free(a));
    EXPECT_FALSE(heap.free(a)) << "a second free";
    EXPECT_EQ(heap.bytes_in_use(), 0u);
}

TEST(LowHeapTest, InjectedFailuresHitOnlyTheCountedAllocations) {
    LowHeap heap(1 << 16);
    heap.inject_failures(2, 2);
    std::vector<bool> got;
    for (int i = 0; i < 5; ++i)
        got.push_back(heap.allocate_injectable(8) != nullptr);
    EXPECT_EQ(got, (std::vector<bool>{true, false, false, true, true}));
    EXPECT_NE(heap.allocate(8), nullptr) << "the host's own allocations never fail by injection";
    heap.inject_failures(1, 0);
    EXPECT_EQ(heap.allocate_injectable(8), nullptr);
    EXPECT_EQ(heap.allocate_injectable(8), nullptr);
}
