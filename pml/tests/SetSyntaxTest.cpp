// A Set request built into the caller's buffer, byte for byte.

#include "pml/ObjectFunctions.h"
#include "pml/PmlTypes.h"

#include <gtest/gtest.h>

#include <vector>

namespace qvr::pml::testing {
namespace {

using Bytes = std::vector<uint8_t>;
// Four bytes long, which gives the 4 in the OID header of the expected requests.
const Bytes kOid = {1, 1, 2, 2};

// The capacity is passed in as the size. For a refused call the expected bytes are left empty and
// are not compared.
struct SetCase {
    const char* what;
    uint8_t type;
    Bytes value;
    int32_t capacity;
    int32_t result;
    Bytes written;
};

TEST(PmlMakeSetXferSyntax, WritesTheSetRequestOfEachType) {
    // Seven bytes start each expected request: the command, the OID item's header 0x00 0x04 and
    // the four OID bytes.
    const Bytes head = {0x04, 0x00, 0x04, 1, 1, 2, 2};
    auto with = [&](Bytes item) {
        Bytes out = head;
        out.insert(out.end(), item.begin(), item.end());
        return out;
    };
    // The first two rows fix the room needed: 13 bytes pass and 12 do not, though only 10 are
    // written. 13 is the head of 7, an item header of 2 and the 4 value bytes as given, before
    // shortening. Integers come in little-endian and go out big-endian without spare bytes, so
    // {0x2C, 0x01} becomes 0x01 0x2C and a four-byte -2 becomes 0xFE.
    const SetCase cases[] = {
        {"enumeration 1", PmlTypeEnumeration, {1, 0, 0, 0}, 13, 1, with({0x04, 0x01, 0x01})},
        {"one byte short", PmlTypeEnumeration, {1, 0, 0, 0}, 12, PmlErrBufferTooSmall, {}},
        {"enumeration 0 is empty", PmlTypeEnumeration, {0, 0}, 32, 1, with({0x04, 0x00})},
        {"signed -2", PmlTypeSignedInteger, {0xFE, 0xFF, 0xFF, 0xFF}, 32, 1, with({0x08, 0x01, 0xFE})},
        {"signed 300", PmlTypeSignedInteger, {0x2C, 0x01}, 32, 1, with({0x08, 0x02, 0x01, 0x2C})},
        {"string", PmlTypeString, {'a', 'b'}, 32, 1, with({0x10, 0x02, 'a', 'b'})},
        {"binary", PmlTypeBinary, {1, 2, 3}, 32, 1, with({0x14, 0x03, 1, 2, 3})},
        {"null cannot be sent", PmlTypeNull, {0}, 32, PmlErrBadArgument, {}},
        {"collection", PmlTypeCollection, {0x02, 0x01, 0, 0}, 32, 1, with({0x20, 0x02, 0x01, 0x02})},
        {"type 3 cannot be sent", 3, {1}, 32, PmlErrBadArgument, {}},
        {"an integer of 5 bytes", PmlTypeEnumeration, {1, 0, 0, 0, 0}, 32, PmlErrBadArgument, {}},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer is larger than the biggest capacity in the table, and its filler shows a
        // write one byte behind the request.
        Bytes out(64, 0xEE);
        int32_t size = c.capacity;
        EXPECT_EQ(PMLMakeSetXferSyntax(out.data(), &size, kOid.data(), int32_t(kOid.size()), c.value.data(), c.type,
                                       int32_t(c.value.size())),
                  c.result);
        if (c.result != 1) {
            EXPECT_EQ(size, c.capacity) << "the size is left alone";
            continue;
        }
        // On success the size changes meaning, from the room offered to the length written.
        EXPECT_EQ(size, int32_t(c.written.size()));
        EXPECT_EQ(Bytes(out.begin(), out.begin() + size), c.written);
        EXPECT_EQ(out[size], 0xEE) << "nothing written behind the request";
    }
}

// Each call spoils one argument of an otherwise good request. The size is not reset between calls,
// which relies on a refused call leaving it at 32.
TEST(PmlMakeSetXferSyntax, RefusesBadArguments) {
    uint8_t out[32];
    const uint8_t value[4] = {1, 0, 0, 0};
    const uint8_t long_oid[13] = {1};
    int32_t size = 32;
    EXPECT_EQ(PMLMakeSetXferSyntax(nullptr, &size, kOid.data(), 4, value, PmlTypeEnumeration, 4), -3);
    EXPECT_EQ(PMLMakeSetXferSyntax(out, nullptr, kOid.data(), 4, value, PmlTypeEnumeration, 4), -3);
    EXPECT_EQ(PMLMakeSetXferSyntax(out, &size, nullptr, 4, value, PmlTypeEnumeration, 4), -3);
    EXPECT_EQ(PMLMakeSetXferSyntax(out, &size, kOid.data(), 4, nullptr, PmlTypeEnumeration, 4), -3);
    EXPECT_EQ(PMLMakeSetXferSyntax(out, &size, kOid.data(), 0, value, PmlTypeEnumeration, 4), -3);
    EXPECT_EQ(PMLMakeSetXferSyntax(out, &size, long_oid, 13, value, PmlTypeEnumeration, 4), -3);
    EXPECT_EQ(PMLMakeSetXferSyntax(out, &size, kOid.data(), 4, value, PmlTypeEnumeration, 0), -3);
    // No room at all gives -3 as well, the same answer as a null pointer.
    size = 0;
    EXPECT_EQ(PMLMakeSetXferSyntax(out, &size, kOid.data(), 4, value, PmlTypeEnumeration, 4), -3);
}

} // namespace
} // namespace qvr::pml::testing
