/*
 * Backs an allocator area with an anonymous mapping in the test's own process. The whole range is
 * reserved without access; commit then opens single pages, decommit drops their contents and
 * closes them, and m_committed records which are open. The constructor commits the first page
 * before formatting, because the header lies there.
 */
#include "shared_memory/tests/LocalArea.h"

#include <cstring>
#include <stdexcept>
#include <sys/mman.h>

namespace qvr::share::testing {
namespace {

uint32_t reserve(uint32_t size) {
    void* p =
        ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED)
        throw std::runtime_error("cannot reserve a local area");
    return address_of(p);
}

uint32_t whole_pages(uint32_t size) {
    return (size + kPageSize - 1) / kPageSize * kPageSize;
}

} // namespace

LocalArea::LocalArea(uint32_t reserved_size, uint32_t flags)
    : m_base(reserve(whole_pages(reserved_size))), m_size(whole_pages(reserved_size)),
      m_heap(*at<SharedAreaHeader>(m_base), *this), m_named(m_heap) {
    if (!commit(m_base) || !AreaHeap::format(header(), reserved_size, flags))
        throw std::runtime_error("cannot format a local area");
}

LocalArea::~LocalArea() {
    ::munmap(at(m_base), m_size);
}

bool LocalArea::commit(uint32_t page) {
    // With m_fail_in at 2, two calls count it down to 0, the third fails, and -1 switches the
    // failure off.
    if (m_fail_in == 0) {
        m_fail_in = -1;
        return false;
    }
    if (m_fail_in > 0)
        --m_fail_in;
    if (::mprotect(at(page), kPageSize, PROT_READ | PROT_WRITE) != 0)
        return false;
    m_committed.insert(page);
    return true;
}

void LocalArea::decommit(uint32_t page) {
    ::madvise(at(page), kPageSize, MADV_DONTNEED);
    ::mprotect(at(page), kPageSize, PROT_NONE);
    m_committed.erase(page);
}

std::vector<uint8_t> LocalArea::snapshot() const {
    std::vector<uint8_t> bytes;
    for (uint32_t page : m_committed) {
        // The page address is stored too, so a change in which pages are committed also shows in a
        // comparison.
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&page),
                     reinterpret_cast<const uint8_t*>(&page) + 4);
        bytes.insert(bytes.end(), at(page), at(page) + kPageSize);
    }
    return bytes;
}

} // namespace qvr::share::testing
