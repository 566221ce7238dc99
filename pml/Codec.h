#pragma once
// The wire form of PML items and values.
//
// On the host side an integer (enumeration, signed integer, null,
// collection) is a little-endian block of 1 to 4 bytes; on the wire it is
// big-endian in its shortest form, and zero is an empty value. Strings and
// binaries are the same bytes on both sides.

#include "pml/PmlTypes.h"

#include <cstdint>

namespace qvr::pml {

// Writes the header (type << 10) + length, big-endian, to out[0..1].
void PmlWriteItemHeader(uint8_t type, uint16_t length, uint8_t* out);
// The type (bits 2-7 of byte 0) and the length (low 10 bits) of the item
// whose header starts at `item`.
uint8_t PmlItemType(const uint8_t* item);
uint16_t PmlItemLength(const uint8_t* item);

// Encodes a host value into out (at most `capacity` bytes). Returns the wire
// bytes written (0 for an integer zero), PmlErrBadArgument (-3) for a null
// pointer, a negative length or capacity, an integer block outside 1..4
// bytes or a type that cannot be sent, PmlErrNotAvailable (-11) when the
// wire form needs more than `capacity` bytes.
int32_t PmlEncodeValue(const uint8_t* value, int32_t length, uint8_t type, int32_t capacity, uint8_t* out);

// Decodes `length` wire bytes into out. An integer fills min(capacity, 4)
// bytes, sign-extended only for signed integers, and *out_length is that
// count; a string or binary is copied and *out_length is its length.
// Returns 1, or PmlErrBadArgument (-3) for a null pointer, a negative length
// or capacity or a type that cannot be read, PmlErrBufferTooSmall (-7) when
// the capacity is below the wire length, PmlErrNotAvailable (-11) for a wire
// integer above 4 bytes.
int32_t PmlDecodeValue(const uint8_t* wire, int32_t length, uint8_t type, int32_t capacity, uint8_t* out,
                       int32_t* out_length);

} // namespace qvr::pml
