#pragma once
// The machine's DDE exchange (internal to the shell library and the Program
// Manager service): the global atom table and the shared data blocks that
// DDE messages name in their 32-bit parameters, in one named file mapping
// of the arena, so every process of the machine reads them at one address.
//
// Atoms are 0xC000 + a slot, counted by references; names are at most 255
// characters and compare without regard to case. A data block is named by
// a 16-bit value (slot + 1) and holds at most kBlockData bytes: the DDE
// flags word, the clipboard format and the data. A block belongs to whoever
// holds its value; the receiver of the message that carries it frees it.
// Blocks whose owner process has died are taken back when the table is full.

#include "platform/base/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvr::shell::dde {

inline constexpr uint32_t kMaxAtoms = 512;
inline constexpr uint32_t kMaxBlocks = 64;
inline constexpr uint32_t kBlockData = 32768;

// Adds a reference to the atom of `name` (making it); 0 when the name is
// empty, longer than 255 characters or the table is full.
uint16_t add_atom(std::string_view name);
// The atom of `name` without adding a reference; 0 when there is none.
uint16_t find_atom(std::string_view name);
// The atom's name; empty for an atom that does not exist.
std::string atom_name(uint16_t atom);
// Drops one reference; the atom goes with its last.
void delete_atom(uint16_t atom);

// DDE's flags of a data block.
inline constexpr uint16_t kFlagResponse = 0x1000;
inline constexpr uint16_t kFlagRelease = 0x2000;
inline constexpr uint16_t kFlagAckRequired = 0x8000;

struct Block {
    uint16_t flags = 0;
    uint16_t format = 0;
    std::string data;
};

// Stores a block for `holder`, the process that will free it (0: this
// one); 0 when the data does not fit or no block is free.
uint16_t store_block(const Block& block, uint32_t holder = 0);
// Reads a block; nullopt for a value that names no block.
std::optional<Block> read_block(uint16_t handle);
void free_block(uint16_t handle);

} // namespace qvr::shell::dde
