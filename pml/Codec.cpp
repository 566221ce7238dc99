#include "pml/Codec.h"

#include <algorithm>
#include <cstring>

namespace qvr::pml {

namespace {

bool is_integer_type(uint8_t type) {
    return type == PmlTypeEnumeration || type == PmlTypeSignedInteger || type == PmlTypeNull ||
           type == PmlTypeCollection;
}

bool is_byte_type(uint8_t type) { return type == PmlTypeString || type == PmlTypeBinary; }

// The index of the most significant byte of the shortest big-endian form of
// the little-endian block value[0..length-1] (length 1 to 4).
int32_t shortest_top(const uint8_t* value, int32_t length, uint8_t type) {
    int32_t top = length - 1;
    if (type == PmlTypeSignedInteger && (value[top] & 0x80) != 0) {
        while (value[top] == 0xFF && top > 0)
            --top;
        // One 0xFF stays in front of a byte that would read as positive.
        if ((value[top] & 0x80) == 0)
            ++top;
        return top;
    }
    while (value[top] == 0x00 && top > 0)
        --top;
    // One 0x00 stays in front of a byte that would read as negative.
    if (type == PmlTypeSignedInteger && (value[top] & 0x80) != 0)
        ++top;
    return top;
}

} // namespace

void PmlWriteItemHeader(uint8_t type, uint16_t length, uint8_t* out) {
    const auto header = static_cast<uint16_t>((type << 10) + length);
    out[0] = static_cast<uint8_t>(header >> 8);
    out[1] = static_cast<uint8_t>(header & 0xFF);
}

uint8_t PmlItemType(const uint8_t* item) { return static_cast<uint8_t>(item[0] >> 2); }

uint16_t PmlItemLength(const uint8_t* item) {
    return static_cast<uint16_t>(((item[0] << 8) | item[1]) & 0x3FF);
}

int32_t PmlEncodeValue(const uint8_t* value, int32_t length, uint8_t type, int32_t capacity, uint8_t* out) {
    if (value == nullptr || out == nullptr || length < 0 || capacity < 0)
        return PmlErrBadArgument;
    if (is_byte_type(type)) {
        if (capacity < length)
            return PmlErrNotAvailable;
        std::memcpy(out, value, static_cast<size_t>(length));
        return length;
    }
    // A null value is never sent; an empty host integer names no byte to
    // start from.
    if (!is_integer_type(type) || type == PmlTypeNull || length < 1 || length > 4)
        return PmlErrBadArgument;
    const int32_t top = shortest_top(value, length, type);
    const int32_t count = top + 1;
    if (count == 1 && value[0] == 0)
        return 0;
    if (count > capacity)
        return PmlErrNotAvailable;
    for (int32_t i = 0; i < count; ++i)
        out[i] = value[top - i];
    return count;
}

int32_t PmlDecodeValue(const uint8_t* wire, int32_t length, uint8_t type, int32_t capacity, uint8_t* out,
                       int32_t* out_length) {
    if (wire == nullptr || out == nullptr || out_length == nullptr || length < 0 || capacity < 0)
        return PmlErrBadArgument;
    if (!is_integer_type(type) && !is_byte_type(type))
        return PmlErrBadArgument;
    if (capacity < length)
        return PmlErrBufferTooSmall;
    if (is_byte_type(type)) {
        std::memcpy(out, wire, static_cast<size_t>(length));
        *out_length = length;
        return 1;
    }
    const int32_t clamped = std::min(capacity, 4);
    if (length > 4)
        return PmlErrNotAvailable;
    for (int32_t i = 0; i < length; ++i)
        out[i] = wire[length - 1 - i];
    const bool negative = type == PmlTypeSignedInteger && length > 0 && (wire[0] & 0x80) != 0;
    std::memset(out + length, negative ? 0xFF : 0x00, static_cast<size_t>(clamped - length));
    *out_length = clamped;
    return 1;
}

} // namespace qvr::pml
