// The exported functions of QVRSHARE: each checks its area and runs the
// allocator or named-block call under the area mutex.

#include "qvrshare.h"

#include "shared_memory/SharedAreas.h"

using qvr::share::AreaHeap;
using qvr::share::at;
using qvr::share::NamedBlocks;
using qvr::share::SharedAreas;

namespace {

// Carries calls between the callers' pointers and the 32-bit addresses the allocator works in. An
// area pointer becomes a base through handle(); with_area() looks that base up, takes its mutex
// and builds a heap and a named-block view for this one call, and pointer() turns a resulting
// address back. Keys of named blocks pass through unconverted. An area this process has not opened
// gives the fallback 0, seen outside as null or key 0. The mem functions only forward to the first
// family, so behaviour is changed there.
SharedAreas& areas() {
    return SharedAreas::process();
}

// Areas and their blocks lie below 4 GiB; any other pointer has no 32-bit
// form and names nothing here.
uint32_t handle(const void* p) {
    const auto a = reinterpret_cast<uintptr_t>(p);
    // Cutting the value instead would turn 0x100001000 into 0x1000, which could match an unrelated
    // block.
    return a <= UINT32_MAX ? static_cast<uint32_t>(a) : 0;
}
void* pointer(uint32_t address) {
    return address ? at<void>(address) : nullptr;
}

} // namespace

extern "C" {

void* CreateMapMemArea(uint32_t reserved_size, const char* name, uint32_t flags, int32_t* created) {
    // Cleared before anything can fail, so a failed call leaves 0 here; callers that do not care
    // pass null.
    if (created)
        *created = 0;
    const auto opened = areas().create(reserved_size, name, flags);
    if (created && opened.base != 0)
        *created = opened.created ? 1 : 0;
    return pointer(opened.base);
}

int32_t ReleaseMapMemArea(void* area) {
    areas().release(handle(area));
    // The result is 1 even for an area that was not open, so it does not tell whether anything was
    // released.
    return 1;
}

void* AllocateMapMem(void* area, uint32_t size) {
    // The fallback's type sets what with_area() returns, so it has to be 0u, not 0, wherever an
    // address or key comes back.
    return pointer(areas().with_area(handle(area), 0u,
                                     [&](AreaHeap& heap, NamedBlocks&) { return heap.allocate(size); }));
}

void FreeMapMem(void* area, void* p) {
    areas().with_area(handle(area), 0, [&](AreaHeap& heap, NamedBlocks&) {
        heap.free(handle(p));
        // with_area() must return a value; this one is dropped.
        return 0;
    });
}

void* ReAllocateMapMem(void* area, void* old_pointer, uint32_t new_size) {
    return pointer(areas().with_area(handle(area), 0u, [&](AreaHeap& heap, NamedBlocks&) {
        // The heap takes address 0 as a request for a new block. A null old_pointer may mean that,
        // but a pointer above 4 GiB also becomes 0 and would wrongly get a fresh block, so it is
        // refused first.
        if (old_pointer && handle(old_pointer) == 0)
            return 0u;
        return heap.reallocate(handle(old_pointer), new_size);
    }));
}

NamedBlockKey AllocateNamedMapMem(void* area, uint32_t size, const char* name) {
    // For a name already in use, size has no effect: the caller gets the existing key and one more
    // reference, to be given back with its own free.
    return areas().with_area(handle(area), 0u,
                             [&](AreaHeap&, NamedBlocks& named) { return named.allocate(size, name); });
}

void FreeNamedMapMemName(void* area, const char* name) {
    areas().with_area(handle(area), 0, [&](AreaHeap&, NamedBlocks& named) {
        named.free_by_name(name);
        return 0;
    });
}

void FreeNamedMapMemKey(void* area, NamedBlockKey key) {
    areas().with_area(handle(area), 0, [&](AreaHeap&, NamedBlocks& named) {
        named.free_by_key(key);
        return 0;
    });
}

void* LockNamedMapMemName(void* area, const char* name) {
    // Reallocation refuses a locked block, so it cannot move this address until the lock count,
    // shared by all processes, is back at 0.
    return pointer(areas().with_area(
        handle(area), 0u, [&](AreaHeap&, NamedBlocks& named) { return named.lock_by_name(name); }));
}

void* LockNamedMapMemKey(void* area, NamedBlockKey key) {
    return pointer(areas().with_area(handle(area), 0u,
                                     [&](AreaHeap&, NamedBlocks& named) { return named.lock_by_key(key); }));
}

void UnlockNamedMapMemName(void* area, const char* name) {
    areas().with_area(handle(area), 0, [&](AreaHeap&, NamedBlocks& named) {
        named.unlock_by_name(name);
        return 0;
    });
}

void UnlockNamedMapMemKey(void* area, NamedBlockKey key) {
    areas().with_area(handle(area), 0, [&](AreaHeap&, NamedBlocks& named) {
        named.unlock_by_key(key);
        return 0;
    });
}

NamedBlockKey ReAllocateNamedMapMemName(void* area, uint32_t size, const char* name) {
    return areas().with_area(handle(area), 0u, [&](AreaHeap&, NamedBlocks& named) {
        return named.reallocate_by_name(size, name);
    });
}

NamedBlockKey ReAllocateNamedMapMemKey(void* area, uint32_t size, NamedBlockKey key) {
    // A moved block keeps its key, so copies of the key held elsewhere stay good. A key that finds
    // nothing yields a new block under a key of its own, so callers must go on with the returned
    // one.
    return areas().with_area(
        handle(area), 0u, [&](AreaHeap&, NamedBlocks& named) { return named.reallocate_by_key(size, key); });
}

// The standard-call family.
void* memCreateSharedArea(uint32_t reserved_size, const char* name, uint32_t flags, int32_t* created) {
    return CreateMapMemArea(reserved_size, name, flags, created);
}
int32_t memReleaseSharedArea(void* area) {
    return ReleaseMapMemArea(area);
}
void* memAlloc(void* area, uint32_t size) {
    return AllocateMapMem(area, size);
}
void memFree(void* area, void* p) {
    FreeMapMem(area, p);
}
void* memReAllocate(void* area, void* old_pointer, uint32_t new_size) {
    return ReAllocateMapMem(area, old_pointer, new_size);
}
NamedBlockKey memAllocBlock(void* area, uint32_t size) {
    // Without a name the block can be reached only through the returned key.
    return AllocateNamedMapMem(area, size, nullptr);
}
void memFreeBlock(void* area, NamedBlockKey key) {
    FreeNamedMapMemKey(area, key);
}
NamedBlockKey memReAllocBlock(void* area, NamedBlockKey key, uint32_t size) {
    // Key and size change places here; both convert to 32-bit integers, so the compiler would not
    // notice a mix-up.
    return ReAllocateNamedMapMemKey(area, size, key);
}
void* memLockBlock(void* area, NamedBlockKey key) {
    return LockNamedMapMemKey(area, key);
}
void memUnlockBlock(void* area, NamedBlockKey key) {
    UnlockNamedMapMemKey(area, key);
}
NamedBlockKey memAllocNamedBlock(void* area, uint32_t size, const char* name) {
    return AllocateNamedMapMem(area, size, name);
}
void memFreeNamedBlock(void* area, const char* name) {
    FreeNamedMapMemName(area, name);
}
NamedBlockKey memReAllocNamedBlock(void* area, uint32_t size, const char* name) {
    // A null name fails with 0 here, while memAllocNamedBlock() makes an anonymous block of it.
    return ReAllocateNamedMapMemName(area, size, name);
}
void* memLockNamedBlock(void* area, const char* name) {
    return LockNamedMapMemName(area, name);
}
void memUnlockNamedBlock(void* area, const char* name) {
    UnlockNamedMapMemName(area, name);
}

} // extern "C"
