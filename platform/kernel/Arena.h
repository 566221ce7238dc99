#pragma once
// The arena: one fixed range of the low 2 GiB of the address space where
// every shared area of the machine is mapped, at the same address in every
// process, so that a 32-bit field in a shared record holds a real address.
//
// The whole range is reserved (PROT_NONE) when the kernel library is loaded,
// so nothing else lands there; a part of it becomes accessible only while the
// process has a view of the area there. The range stays clear of the
// sanitizers' shadow memory and of the window that mmap's MAP_32BIT uses
// (0x40000000 up), so code that asks for low private memory still gets it.

#include <cstdint>

namespace qvr::kernel {

inline constexpr uint32_t kArenaBase = 0x20000000;
inline constexpr uint32_t kArenaEnd = 0x40000000;

// Whether the address lies in the arena.
inline bool in_arena(const void* p) {
    const auto a = reinterpret_cast<uintptr_t>(p);
    return a >= kArenaBase && a < kArenaEnd;
}

// The 32-bit form of an arena address, and back. Addresses outside the arena
// have no 32-bit form (0).
inline uint32_t address32(const void* p) {
    return in_arena(p) ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)) : 0;
}
inline void* from_address32(uint32_t a) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(a));
}

} // namespace qvr::kernel
