#pragma once
// AreaChecker: the invariants of a shared area, for tests.
//
// check_area() reads the area (under the caller's area mutex, or while no one
// else uses it) and returns one line per broken invariant; an empty list
// means the area is sound:
//   - the free list is in address order, merged (no two free blocks touch),
//     every block at least 8 bytes, after the header and in committed pages;
//   - free bytes is the sum of the list, the largest free block is the
//     largest (the lowest among equals);
//   - committed bytes is 64 KB per committed page; with page tracking no page
//     is left in state -1 or -2, and a page's state is at most the bytes of
//     the page that are not free;
//   - the named-block tree: tables are allocated blocks, each directory's
//     used and free bytes match its entries, names are terminated, every
//     block in use is an allocated block.
// Given every pointer the caller holds from AllocateMapMem/ReAllocateMapMem
// (complete list), it also checks that no two blocks overlap and, with page
// tracking, that every page's state is exactly its allocated bytes.

#include "shared_memory/AreaLayout.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qvr::share {

std::vector<std::string>
check_area(const SharedAreaHeader& header,
           std::optional<std::span<const uint32_t>> all_user_pointers = std::nullopt);

} // namespace qvr::share
