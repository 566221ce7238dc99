// The wire form of items and values, one table per direction.

#include "pml/Codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qvr::pml {
namespace {

using Bytes = std::vector<uint8_t>;

// The header is one 16-bit number, type * 1024 + length, stored high byte first. A collection of
// 256 bytes is 8 * 1024 + 256 = 0x2100, so the bytes are 21 00.
TEST(PmlItemHeader, IsTypeShiftedTenPlusLengthBigEndian) {
    struct Case {
        uint8_t type;
        uint16_t length;
        uint8_t b0, b1;
    };
    // Lengths above 255 spill into the low two bits of the first byte, as in the 1023 and 0x155
    // rows. The last row sets all sixteen bits, the largest type beside the largest length.
    const Case cases[] = {
        {PmlTypeOid, 4, 0x00, 0x04},          {PmlTypeEnumeration, 1, 0x04, 0x01},
        {PmlTypeSignedInteger, 0, 0x08, 0x00}, {PmlTypeString, 1023, 0x13, 0xFF},
        {PmlTypeBinary, 0x155, 0x15, 0x55},   {PmlTypeCollection, 256, 0x21, 0x00},
        {0x3F, 1023, 0xFF, 0xFF},
    };
    for (const Case& c : cases) {
        // No row expects 0xAA, so a byte the writer leaves alone shows up as a mismatch.
        uint8_t out[2] = {0xAA, 0xAA};
        PmlWriteItemHeader(c.type, c.length, out);
        EXPECT_EQ(out[0], c.b0) << int(c.type) << "/" << c.length;
        EXPECT_EQ(out[1], c.b1) << int(c.type) << "/" << c.length;
        EXPECT_EQ(PmlItemType(out), c.type);
        EXPECT_EQ(PmlItemLength(out), c.length);
    }
}

TEST(PmlItemHeader, ReadsTypeFromTheTopSixBitsAndLengthFromTheLowTen) {
    // Written by hand, so the readers are checked without PmlWriteItemHeader. 0x1B is 000110 11 in
    // binary: the top six bits give 6, and the low two become 0x300 of the length.
    const uint8_t item[2] = {0x1B, 0x34}; // type 6, length 0x334
    EXPECT_EQ(PmlItemType(item), 6);
    EXPECT_EQ(PmlItemLength(item), 0x334);
}

// Integers in host form have their low byte first, so {0, 1, 0, 0} is 256 and goes out as 01 00.
struct EncodeCase {
    const char* name;
    Bytes value; // host form
    // Passed to the encoder as it stands, not taken from value.size(). A row can thus ask for
    // length 0 or -1 while value still holds a byte and gives a real pointer.
    int32_t length;
    uint8_t type;
    int32_t capacity;
    // The number of wire bytes, or a negative code: -11 when the shortest form does not fit the
    // capacity, -3 when the type, length or capacity is not acceptable.
    int32_t result;
    Bytes wire;
};

TEST(PmlEncodeValue, Table) {
    // A signed value keeps a leading byte only where the sign would otherwise change: 128 as 80
    // alone would read back as -128, so it is 00 80, and -129 as 7F would read as 127, so it is FF
    // 7F. The capacity is held against the shortened form, not the host length: four host bytes
    // holding 256 fit capacity 2, and zero fits capacity 0.
    const EncodeCase cases[] = {
        {"enumeration 1", {1, 0, 0, 0}, 4, PmlTypeEnumeration, 4, 1, {0x01}},
        {"enumeration 0 is empty", {0, 0, 0, 0}, 4, PmlTypeEnumeration, 4, 0, {}},
        {"enumeration 0 with capacity 0", {0, 0, 0, 0}, 4, PmlTypeEnumeration, 0, 0, {}},
        {"enumeration 0x80 keeps no sign byte", {0x80, 0, 0, 0}, 4, PmlTypeEnumeration, 4, 1, {0x80}},
        {"enumeration 0xFFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF}, 4, PmlTypeEnumeration, 4, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"enumeration 0x00120034", {0x34, 0, 0x12, 0}, 4, PmlTypeEnumeration, 4, 3, {0x12, 0x00, 0x34}},
        {"enumeration of one byte", {7}, 1, PmlTypeEnumeration, 4, 1, {0x07}},
        {"enumeration of two bytes", {0x02, 0x01}, 2, PmlTypeEnumeration, 4, 2, {0x01, 0x02}},
        {"collection like an enumeration", {0x00, 0x81, 0, 0}, 4, PmlTypeCollection, 4, 2, {0x81, 0x00}},
        {"signed 128 keeps a 00", {0x80, 0, 0, 0}, 4, PmlTypeSignedInteger, 4, 2, {0x00, 0x80}},
        {"signed 127", {0x7F, 0, 0, 0}, 4, PmlTypeSignedInteger, 4, 1, {0x7F}},
        {"signed -1", {0xFF, 0xFF, 0xFF, 0xFF}, 4, PmlTypeSignedInteger, 4, 1, {0xFF}},
        {"signed -128", {0x80, 0xFF, 0xFF, 0xFF}, 4, PmlTypeSignedInteger, 4, 1, {0x80}},
        {"signed -129 keeps an FF", {0x7F, 0xFF, 0xFF, 0xFF}, 4, PmlTypeSignedInteger, 4, 2, {0xFF, 0x7F}},
        {"signed 0 is empty", {0, 0, 0, 0}, 4, PmlTypeSignedInteger, 4, 0, {}},
        {"signed minimum", {0, 0, 0, 0x80}, 4, PmlTypeSignedInteger, 4, 4, {0x80, 0, 0, 0}},
        {"signed maximum", {0xFF, 0xFF, 0xFF, 0x7F}, 4, PmlTypeSignedInteger, 4, 4, {0x7F, 0xFF, 0xFF, 0xFF}},
        {"signed one byte negative", {0xF0}, 1, PmlTypeSignedInteger, 1, 1, {0xF0}},
        {"signed 128 with capacity 1", {0x80, 0, 0, 0}, 4, PmlTypeSignedInteger, 1, -11, {}},
        {"enumeration too big for capacity", {0, 1, 0, 0}, 4, PmlTypeEnumeration, 1, -11, {}},
        {"enumeration with capacity exact", {0, 1, 0, 0}, 4, PmlTypeEnumeration, 2, 2, {0x01, 0x00}},
        {"integer block of 5 bytes", {1, 0, 0, 0, 0}, 5, PmlTypeEnumeration, 8, -3, {}},
        {"integer block of 0 bytes", {0}, 0, PmlTypeEnumeration, 4, -3, {}},
        {"negative length", {1}, -1, PmlTypeEnumeration, 4, -3, {}},
        {"negative capacity", {1}, 1, PmlTypeEnumeration, -1, -3, {}},
        {"null type is never sent", {1, 0, 0, 0}, 4, PmlTypeNull, 4, -3, {}},
        {"type 3", {1, 0, 0, 0}, 4, 3, 4, -3, {}},
        {"OID type", {1, 0, 0, 0}, 4, PmlTypeOid, 4, -3, {}},
        {"error type", {1, 0, 0, 0}, 4, PmlTypeErrorCode, 4, -3, {}},
        {"type 9", {1, 0, 0, 0}, 4, 9, 4, -3, {}},
        {"string copied", {'a', 'b', 0, 'c'}, 4, PmlTypeString, 4, 4, {'a', 'b', 0, 'c'}},
        {"binary of 6 bytes", {0, 0, 0, 0, 0, 1}, 6, PmlTypeBinary, 6, 6, {0, 0, 0, 0, 0, 1}},
        {"empty string", {0}, 0, PmlTypeString, 0, 0, {}},
        {"string beyond capacity", {'a', 'b', 'c'}, 3, PmlTypeString, 2, -11, {}},
    };
    for (const EncodeCase& c : cases) {
        uint8_t out[16];
        std::fill(std::begin(out), std::end(out), 0xEE);
        const int32_t result = PmlEncodeValue(c.value.data(), c.length, c.type, c.capacity, out);
        EXPECT_EQ(result, c.result) << c.name;
        // Only a result of zero or more is a byte count; with -3 the range would end before it
        // begins.
        if (result >= 0)
            EXPECT_EQ(Bytes(out, out + result), c.wire) << c.name;
        else
            EXPECT_EQ(out[0], 0xEE) << c.name << ": a refused value writes nothing";
    }
}

TEST(PmlEncodeValue, RefusesNullPointers) {
    uint8_t value[4] = {1, 0, 0, 0};
    uint8_t out[4];
    EXPECT_EQ(PmlEncodeValue(nullptr, 4, PmlTypeEnumeration, 4, out), -3);
    EXPECT_EQ(PmlEncodeValue(value, 4, PmlTypeEnumeration, 4, nullptr), -3);
    // Null is refused even when there is nothing to copy. The table's empty string, with a real
    // pointer and the same length 0, gives 0 instead.
    EXPECT_EQ(PmlEncodeValue(nullptr, 0, PmlTypeString, 4, out), -3);
}

// Unlike the encoder, the decoder returns 1 for success and gives the byte count through its last
// argument.
struct DecodeCase {
    const char* name;
    Bytes wire;
    uint8_t type;
    int32_t capacity;
    int32_t result;
    Bytes out; // the bytes written; the rest of the buffer stays 0xEE
};

TEST(PmlDecodeValue, Table) {
    // An integer is widened to the capacity, at most 4 bytes, by sign for the signed type and with
    // zeros for the others: 81 at capacity 2 becomes 81 FF when signed. Strings and binaries keep
    // their wire length. The capacity is compared with the wire length before it is clamped to 4,
    // so five integer bytes give -7 at capacity 4 but -11 at capacity 255.
    const DecodeCase cases[] = {
        {"empty integer is four zeros", {}, PmlTypeEnumeration, 4, 1, {0, 0, 0, 0}},
        {"empty signed integer is zero", {}, PmlTypeSignedInteger, 4, 1, {0, 0, 0, 0}},
        {"FF as signed", {0xFF}, PmlTypeSignedInteger, 4, 1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"FF as enumeration", {0xFF}, PmlTypeEnumeration, 4, 1, {0xFF, 0, 0, 0}},
        {"FF as collection", {0xFF}, PmlTypeCollection, 4, 1, {0xFF, 0, 0, 0}},
        {"FF as null", {0xFF}, PmlTypeNull, 4, 1, {0xFF, 0, 0, 0}},
        {"00 80 as signed", {0x00, 0x80}, PmlTypeSignedInteger, 4, 1, {0x80, 0, 0, 0}},
        {"FF 7F as signed", {0xFF, 0x7F}, PmlTypeSignedInteger, 4, 1, {0x7F, 0xFF, 0xFF, 0xFF}},
        {"big-endian becomes little-endian", {0x12, 0x34, 0x56, 0x78}, PmlTypeEnumeration, 4, 1,
         {0x78, 0x56, 0x34, 0x12}},
        {"capacity 2", {0x12, 0x34}, PmlTypeEnumeration, 2, 1, {0x34, 0x12}},
        {"capacity 2 fills", {0x81}, PmlTypeSignedInteger, 2, 1, {0x81, 0xFF}},
        {"capacity 255 clamps to 4", {0x01}, PmlTypeEnumeration, 255, 1, {0x01, 0, 0, 0}},
        {"capacity 0 for an empty integer", {}, PmlTypeEnumeration, 0, 1, {}},
        {"wire integer of 5 bytes", {1, 2, 3, 4, 5}, PmlTypeEnumeration, 255, -11, {}},
        {"capacity below wire length before clamping", {1, 2, 3, 4, 5}, PmlTypeEnumeration, 4, -7, {}},
        {"capacity below wire length", {1, 2}, PmlTypeEnumeration, 1, -7, {}},
        {"negative capacity", {1}, PmlTypeEnumeration, -1, -3, {}},
        {"string copied", {'x', 0, 'y'}, PmlTypeString, 8, 1, {'x', 0, 'y'}},
        {"binary copied exactly", {9, 8}, PmlTypeBinary, 2, 1, {9, 8}},
        {"string beyond capacity", {'x', 'y'}, PmlTypeString, 1, -7, {}},
        {"type 3", {1}, 3, 4, -3, {}},
        {"OID type", {1}, PmlTypeOid, 4, -3, {}},
        {"error type", {1}, PmlTypeErrorCode, 4, -3, {}},
        {"type 9", {1}, 9, 4, -3, {}},
    };
    for (const DecodeCase& c : cases) {
        uint8_t out[16];
        std::fill(std::begin(out), std::end(out), 0xEE);
        // No decoded length can be negative, so -99 still being there after a refusal proves that
        // the length was not written.
        int32_t out_length = -99;
        const uint8_t dummy = 0;
        // data() of an empty vector may be null, and a null wire pointer is refused with -3. The
        // empty rows need a real address to reach the zero-length path.
        const uint8_t* wire = c.wire.empty() ? &dummy : c.wire.data();
        const int32_t result =
            PmlDecodeValue(wire, static_cast<int32_t>(c.wire.size()), c.type, c.capacity, out, &out_length);
        EXPECT_EQ(result, c.result) << c.name;
        if (result == 1) {
            EXPECT_EQ(out_length, static_cast<int32_t>(c.out.size())) << c.name;
            EXPECT_EQ(Bytes(out, out + c.out.size()), c.out) << c.name;
            // The longest expected output is 4 bytes, so this index stays inside the 16-byte
            // buffer. In the capacity 255 row it is out[4], which shows that the clamp holds.
            EXPECT_EQ(out[c.out.size()], 0xEE) << c.name << ": nothing written past the out length";
        } else {
            EXPECT_EQ(out[0], 0xEE) << c.name << ": a refused value writes nothing";
            EXPECT_EQ(out_length, -99) << c.name;
        }
    }
}

// Each call spoils one argument: the wire pointer, the output, the length pointer, then the wire
// length.
TEST(PmlDecodeValue, RefusesNullPointersAndNegativeLength) {
    const uint8_t wire[1] = {1};
    uint8_t out[4];
    int32_t length = 0;
    EXPECT_EQ(PmlDecodeValue(nullptr, 1, PmlTypeEnumeration, 4, out, &length), -3);
    EXPECT_EQ(PmlDecodeValue(wire, 1, PmlTypeEnumeration, 4, nullptr, &length), -3);
    EXPECT_EQ(PmlDecodeValue(wire, 1, PmlTypeEnumeration, 4, out, nullptr), -3);
    EXPECT_EQ(PmlDecodeValue(wire, -1, PmlTypeEnumeration, 4, out, &length), -3);
}

} // namespace
} // namespace qvr::pml
