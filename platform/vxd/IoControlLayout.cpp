#include "platform/vxd/IoControlLayout.h"

#include <array>
#include <cstring>

namespace qvr::vxd {
namespace {

constexpr BufferSlot string_at(uint32_t slot) { return {slot, BufferKind::String}; }
constexpr BufferSlot data_at(uint32_t slot, uint32_t size_slot) { return {slot, BufferKind::Data, size_slot}; }
constexpr BufferSlot fixed_at(uint32_t slot, uint32_t size) { return {slot, BufferKind::Fixed, 0, size}; }

// Codes 1 to 17 of the port driver, by code.
const std::array<IoControlLayout, 18>& table() {
    static const std::array<IoControlLayout, 18> t = [] {
        std::array<IoControlLayout, 18> l{};
        l[1] = {8, std::nullopt, {}};                            // map error: result
        l[2] = {12, std::nullopt, {string_at(2)}};               // open: out handle, name
        l[3] = {8, 1, {}};                                       // close
        l[4] = {20, 1, {data_at(2, 3)}};                         // read: buffer, length, out count
        l[5] = {20, 1, {data_at(2, 3)}};                         // write: data, length, out count
        l[6] = {20, 1, {data_at(2, 3)}};                         // device ID of an open port
        l[7] = {20, std::nullopt, {string_at(1), data_at(2, 3)}}; // device ID by port name
        for (int code : {8, 9, 10})                               // modes, channel address
            l[size_t(code)] = {12, 1, {}};
        l[11] = {8, 1, {}};                                      // ping
        l[12] = {12, 1, {fixed_at(2, 2)}};                       // device capabilities word
        l[13] = {12, 1, {fixed_at(2, 8)}};                       // default modes
        l[14] = {12, 1, {fixed_at(2, 8)}};                       // current modes
        l[15] = {12, 1, {fixed_at(2, 80)}};                      // port context copy
        return l;
    }();
    return t;
}

} // namespace

const IoControlLayout& io_control_layout(int32_t code) {
    static const IoControlLayout bare{};
    if (code < 1 || code > 17)
        return bare;
    return table()[size_t(code)];
}

uint32_t read_slot(std::span<const uint8_t> block, uint32_t index) {
    uint32_t v = 0;
    if (block.size() >= (size_t(index) + 1) * 4)
        std::memcpy(&v, block.data() + size_t(index) * 4, 4);
    return v;
}

void write_slot(std::span<uint8_t> block, uint32_t index, uint32_t value) {
    if (block.size() >= (size_t(index) + 1) * 4)
        std::memcpy(block.data() + size_t(index) * 4, &value, 4);
}

std::optional<uint32_t> buffer_size(const BufferSlot& slot, std::span<const uint8_t> block) {
    if (slot.kind == BufferKind::Fixed)
        return slot.fixed_size;
    const auto size = int32_t(read_slot(block, slot.size_slot));
    if (size < 0 || uint32_t(size) > kMaxDataBytes)
        return std::nullopt;
    return uint32_t(size);
}

} // namespace qvr::vxd
