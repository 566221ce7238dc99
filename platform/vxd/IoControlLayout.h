#pragma once
// Which slots of a parameter block carry what, per I/O-control code of the
// port driver's interface: the slot holding a driver port handle, and the
// slots holding addresses of buffers that must cross into the kernel host
// with the block. The client library and the host both read the block
// through this one table, so the two sides always agree on what travels.
//
// The block is a row of 32-bit little-endian slots; slot 0 receives the
// driver's result. Codes outside the table travel as a bare block.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qvr::vxd {

// Bounds on what one call may carry.
constexpr uint32_t kMaxBlockBytes = 256;
constexpr uint32_t kMaxStringBytes = 256;          // a port name, its NUL included
constexpr uint32_t kMaxDataBytes = 16u << 20;      // a read, write or device-ID buffer
constexpr uint32_t kMaxOutputBytes = 4096;         // the call's own output buffer

enum class BufferKind {
    String,  // NUL-terminated text, copied in only
    Data,    // bytes in and out; its size is another slot's signed value
    Fixed,   // bytes in and out of a fixed size
};

struct BufferSlot {
    uint32_t slot;
    BufferKind kind;
    uint32_t size_slot = 0;   // Data: the slot holding the size
    uint32_t fixed_size = 0;  // Fixed: the size
};

struct IoControlLayout {
    uint32_t block_bytes = 0;                // bytes the code's block spans (0: any)
    std::optional<uint32_t> handle_slot;     // slot carrying a driver port handle
    std::vector<BufferSlot> buffers;         // in slot order
};

// The layout of `code` (an empty one for codes the table does not know).
const IoControlLayout& io_control_layout(int32_t code);

// Reads slot `index` of a block, 0 when the block is shorter.
uint32_t read_slot(std::span<const uint8_t> block, uint32_t index);
void write_slot(std::span<uint8_t> block, uint32_t index, uint32_t value);

// The byte size a Data or Fixed buffer slot spans in `block`: nullopt when a
// Data size is negative or above kMaxDataBytes (the call is refused). Not
// for String slots, whose size is the text's.
[[nodiscard]] std::optional<uint32_t> buffer_size(const BufferSlot& slot, std::span<const uint8_t> block);

} // namespace qvr::vxd
