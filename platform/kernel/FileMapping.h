#pragma once
// Named file mappings in the arena (Arena.h): shared memory with one base
// address in every process of the machine.
//
// A mapping reserves its size in the arena when it is created; memory is
// committed and decommitted in kCommitGranularity steps inside a view. A
// commit holds for every process's view at once. Decommit returns the memory
// to the system, and a page committed again reads 0. A commit that cannot get
// its memory fails in commit (ENOSPC), never later as a fault.
//
// The mapping ends when the last holder (a handle or a view, in any process)
// releases it or its process dies; the next create of that name is
// "created" again and reads 0.
//
// Test hook: QVR_FAIL_COMMIT=k in the environment makes the k-th commit call
// of the process fail with ENOSPC.

#include "platform/kernel/Handle.h"

namespace qvr::kernel {

inline constexpr uint32_t kCommitGranularity = 0x10000;

// Creates the mapping with reserve_size bytes reserved (rounded up to
// kCommitGranularity), or opens it when one of that name exists (then its own
// size stands and already_existed is true). Of any number of processes
// racing to create one name, exactly one is told created. An empty name makes
// an unnamed mapping. EINVAL for a zero size, ENOMEM when the arena has no
// room for it.
Result<Created> create_file_mapping(std::string_view name, uint32_t reserve_size);

// Opens an existing named mapping; ENOENT when no one holds it.
Result<Handle> open_file_mapping(std::string_view name);

// Maps a view of the whole mapping and returns its base, the same in every
// process. Mapping it again in the same process returns the same base and
// needs one more unmap_view. Nothing is committed by a view.
Result<void*> map_view(Handle mapping);

// Releases one view taken by map_view. When the process holds no more views,
// the range goes back to reserved (PROT_NONE) in this process.
Result<void> unmap_view(void* base);

// Commits [address, address + size) of a view; both must be multiples of
// kCommitGranularity. Committing committed memory again is allowed and keeps
// its contents.
Result<void> commit(void* address, uint32_t size);

// Decommits [address, address + size) of a view: the memory goes back to the
// system and reads 0 when committed again.
Result<void> decommit(void* address, uint32_t size);

// The reserved size of the mapping.
Result<uint32_t> mapping_size(Handle mapping);

} // namespace qvr::kernel
