#pragma once
// QVRSHARE: shared areas (named shared memory at one address in every
// process) with a block allocator and named blocks found by name or key.
//
// An area is addressed by its base address (the area handle), the same in
// every process that has opened it; every address the functions return is an
// absolute address inside the area, valid in every such process. Areas live
// in the machine's arena below 2 GiB, so an address fits a 32-bit field of a
// shared record.
//
// Every call on an area runs under the area's named mutex ("MAPMEM_" + area
// name), re-entrant for its owner; creating and releasing areas run under the
// system-wide mutex "UniversalMMMCriticalMutex" (taken before an area mutex).
// A call on an area that this process has not opened does nothing and fails
// (null or 0).
//
// Standard-call names. The original binds some callers by decorated
// standard-call names (`_memAlloc@8` ...) that an ELF symbol cannot carry.
// They are exported here plainly, and the module loader's by-name lookup maps
// each decorated name to its plain one:
//   _memCreateSharedArea@16  memCreateSharedArea   _memReleaseSharedArea@4 memReleaseSharedArea
//   _memAlloc@8              memAlloc              _memFree@8              memFree
//   _memReAllocate@12        memReAllocate         _memAllocBlock@8        memAllocBlock
//   _memFreeBlock@8          memFreeBlock          _memReAllocBlock@12     memReAllocBlock
//   _memLockBlock@8          memLockBlock          _memUnlockBlock@8       memUnlockBlock
//   _memAllocNamedBlock@12   memAllocNamedBlock    _memFreeNamedBlock@8    memFreeNamedBlock
//   _memReAllocNamedBlock@12 memReAllocNamedBlock  _memLockNamedBlock@8    memLockNamedBlock
//   _memUnlockNamedBlock@8   memUnlockNamedBlock

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// SharedAreaFlags: the creator's value rules the area for every process.
enum {
    AreaBestFit = 0x2,           // take the smallest free block that fits, else the lowest
    AreaZeroFill = 0x10000,      // every allocated block reads 0
    AreaGuardBytes = 0x100000,   // 32 bytes 0xAA before and 32 bytes 0xBB after the caller's bytes
    AreaPageTracking = 0x200000, // pages whose last block is freed are decommitted
    AreaListCheck = 0x400000,    // walks the free list after each call; changes nothing
    AreaFillFreed = 0x800000,    // freed blocks are filled with 0xEE
};

// A named block's key: bits 22-31 entry index + 1, bits 11-21 directory index
// + 1 (0 for the root directory), bits 0-10 level-2 index + 1. 0 is no block.
typedef uint32_t NamedBlockKey;

// The longest area name (the mutex name "MAPMEM_" + name must fit 255) and
// the longest block name.
enum { QvrShareMaxAreaName = 248, QvrShareMaxBlockName = 231 };

// Creates the area "name" with reserved_size bytes reserved (at least 64 KB;
// committed 64 KB at a time as it fills), or opens it when it exists (then
// its own size and flags stand). Returns the area base, or null: no name, a
// name over 248 characters or one the system refuses, no room, or the first
// commit failed (nothing is left behind then). *created (may be null) is 1
// for the one caller that made the area and must initialise its records, 0
// for every other.
void* CreateMapMemArea(uint32_t reserved_size, const char* name, uint32_t flags, int32_t* created);

// Releases this process's hold on the area; the area ends when its last
// holder releases it or dies. Always non-zero.
int32_t ReleaseMapMemArea(void* area);

// At least size bytes of the area, contiguous and fixed until freed; null
// when the area cannot grow enough (the area is unchanged then).
void* AllocateMapMem(void* area, uint32_t size);

// Frees a block from AllocateMapMem or ReAllocateMapMem. Null, a pointer of
// no block of this area, or a block already freed is ignored.
void FreeMapMem(void* area, void* pointer);

// A new block of new_size bytes with the old block's bytes up to the smaller
// size; the old block is freed. The block always moves. A null old pointer
// allocates. Null when no memory: the old block then stays as it was.
void* ReAllocateMapMem(void* area, void* old_pointer, uint32_t new_size);

// A name in use: its reference count + 1 and its key (size ignored). A null
// name or a name not in use: a new block of size bytes with reference count 1
// and lock count 0. 0 on failure (name over 231 characters, no room, no
// memory, reference count at 32,767). The empty name never finds a block.
NamedBlockKey AllocateNamedMapMem(void* area, uint32_t size, const char* name);

// Reference count − 1; at 0 the block is freed. Nothing found: no-op.
void FreeNamedMapMemName(void* area, const char* name);
void FreeNamedMapMemKey(void* area, NamedBlockKey key);

// The block's address, the lock count + 1; null when not found or the lock
// count is 65,535. A lock pins the address against reallocation only.
void* LockNamedMapMemName(void* area, const char* name);
void* LockNamedMapMemKey(void* area, NamedBlockKey key);

// Lock count − 1 when above 0.
void UnlockNamedMapMemName(void* area, const char* name);
void UnlockNamedMapMemKey(void* area, NamedBlockKey key);

// An unlocked block in use moves to size bytes (contents kept up to the
// smaller size, key kept) and its key is returned. 0 when it is locked or no
// memory is left (the block stays as it was), for a null name or one too
// long. A name not in use: a new block as AllocateNamedMapMem.
NamedBlockKey ReAllocateNamedMapMemName(void* area, uint32_t size, const char* name);

// As ReAllocateNamedMapMemName by key: the key when the block was moved, 0
// when it is locked or no memory is left (so no caller takes a refusal for a
// grown block). A key that addresses nothing: a new anonymous block and its
// key (0 on failure).
NamedBlockKey ReAllocateNamedMapMemKey(void* area, uint32_t size, NamedBlockKey key);

// The standard-call family; each calls the function named beside it.
void* memCreateSharedArea(uint32_t reserved_size, const char* name, uint32_t flags,
                          int32_t* created);                           // CreateMapMemArea
int32_t memReleaseSharedArea(void* area);                              // ReleaseMapMemArea
void* memAlloc(void* area, uint32_t size);                             // AllocateMapMem
void memFree(void* area, void* pointer);                               // FreeMapMem
void* memReAllocate(void* area, void* old_pointer, uint32_t new_size); // ReAllocateMapMem
NamedBlockKey memAllocBlock(void* area, uint32_t size);                // AllocateNamedMapMem, null name
void memFreeBlock(void* area, NamedBlockKey key);                      // FreeNamedMapMemKey
NamedBlockKey memReAllocBlock(void* area, NamedBlockKey key,
                              uint32_t size);       // ReAllocateNamedMapMemKey (key first)
void* memLockBlock(void* area, NamedBlockKey key);  // LockNamedMapMemKey
void memUnlockBlock(void* area, NamedBlockKey key); // UnlockNamedMapMemKey
NamedBlockKey memAllocNamedBlock(void* area, uint32_t size, const char* name);   // AllocateNamedMapMem
void memFreeNamedBlock(void* area, const char* name);                            // FreeNamedMapMemName
NamedBlockKey memReAllocNamedBlock(void* area, uint32_t size, const char* name); // ReAllocateNamedMapMemName
void* memLockNamedBlock(void* area, const char* name);                           // LockNamedMapMemName
void memUnlockNamedBlock(void* area, const char* name);                          // UnlockNamedMapMemName

#ifdef __cplusplus
}
#endif
