// The area checker finds each kind of damage it is there to find.

#include "shared_memory/AreaChecker.h"
#include "shared_memory/tests/LocalArea.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using namespace qvr::share;
using qvr::share::testing::LocalArea;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs a table of damages, each against a new area that must first check clean, so that whatever
// is reported afterwards comes from the damage. A case may alter the area's memory or the list of
// live pointers handed to the checker. The test asks only for some report, not for a particular
// message.
TEST(AreaChecker, ReportsEachKindOfDamage) {
    struct Case {
        const char* what;
        std::function<void(LocalArea&, std::vector<uint32_t>& live)> damage;
    };
    const Case cases[] = {
        {"free bytes off", [](LocalArea& a, auto&) { a.header().free_bytes += 8; }},
        {"wrong largest block", [](LocalArea& a, auto&) { a.header().largest_free_block = 0; }},
        {"touching free blocks",
         [](LocalArea& a, auto&) {
             // Cut the first free block in two that touch.
             auto* f = at<FreeBlock>(a.header().free_list_head);
             // Rounded down to a multiple of 8: a size of 104 gives 48 and leaves 56. The sum is
             // unchanged, so free_bytes still fits.
             const uint32_t half = (f->size / 2) & ~7u;
             // Written before *f, whose old size and link it takes over.
             auto* second = at<FreeBlock>(a.header().free_list_head + half);
             *second = {f->size - half, f->next};
             *f = {half, a.header().free_list_head + half};
         }},
        {"list loops",
         [](LocalArea& a, auto&) {
             // The block links to itself, so the checker has to notice the loop to return at all.
             at<FreeBlock>(a.header().free_list_head)->next = a.header().free_list_head;
         }},
        {"free block outside committed pages",
         [](LocalArea& a, auto&) { at<FreeBlock>(a.header().free_list_head)->next = a.base() + 0x50000; }},
        {"page left empty", [](LocalArea& a, auto&) { a.header().page_states()[3] = PageEmpty; }},
        {"committed bytes off", [](LocalArea& a, auto&) { a.header().committed_bytes += kPageSize; }},
        {"page state not its allocated bytes", [](LocalArea& a, auto&) { a.header().page_states()[0] -= 8; }},
        {"block overlapping a free block",
         [](LocalArea& a, std::vector<uint32_t>& live) { live.push_back(a.header().free_list_head + 4); }},
        {"directory free bytes off", [](LocalArea& a, auto&) { a.header().root.free_bytes -= 1; }},
        {"named block not allocated",
         [](LocalArea& a, auto&) {
             NamedBlockEntry e = read_entry(a.header().root.table, 0);
             // Where a block's caller pointer would be, past a 4-byte size word, but inside free
             // memory.
             e.data = a.header().free_list_head + 4;
             write_entry(a.header().root.table, 0, e);
         }},
    };
    for (const Case& c : cases) {
        // Page tracking gives the page states that some cases alter.
        LocalArea area(0xA0000, AreaPageTracking | AreaZeroFill);
        std::vector<uint32_t> live{area.heap().allocate(0x12000), area.heap().allocate(100)};
        area.heap().free(live[1]);
        // live lists just the plain blocks in use; the named block made next is left out, and the
        // area must still check clean.
        live.pop_back();
        ASSERT_NE(area.named().allocate(16, "named"), 0u);
        ASSERT_THAT(check_area(area.header(), std::span<const uint32_t>(live)), IsEmpty()) << c.what;
        c.damage(area, live);
        EXPECT_THAT(check_area(area.header(), std::span<const uint32_t>(live)), Not(IsEmpty())) << c.what;
    }
}
