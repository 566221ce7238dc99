// The fixed value records: number values, GetInfo and SetInfo records and
// OID lists with their cursor.

#include "pml/ValueRecords.h"

#include "pml/PmlTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace qvr::pml::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Numbers are kept with the most significant byte first. The bytes must fit the record, as the
// copy does not check.
PmlNumberValue number(const Bytes& bytes) {
    PmlNumberValue n{};
    n.length = int32_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), n.value);
    return n;
}
Bytes bytes_of(const PmlNumberValue& n) { return Bytes(n.value, n.value + n.length); }

// The three families share their behaviour except where the table says.
struct Family {
    const char* name;
    void (*from_get_info)(const PmlGetInfo*, PmlNumberValue*);
    int32_t (*is_null)(const PmlNumberValue*);
    void (*to_set_info)(const PmlNumberValue*, PmlSetInfo*);
    PmlNumberValue* (*set_null)(PmlNumberValue*);
    void (*set_word)(PmlNumberValue*, uint16_t);
    uint8_t type;
};
const Family kFamilies[] = {
    {"enumeration", CopyGetInfoToEnumeration, EnumerationIsNull, CopyEnumerationToSetInfo, EnumerationSetNull,
     EnumerationSetWord, PmlTypeEnumeration},
    {"signed integer", CopyGetInfoToSignedInt, SignedIntIsNull, CopySignedIntToSetInfo, SignedIntSetNull,
     SignedIntSetWord, PmlTypeSignedInteger},
    {"collection", CopyGetInfoToCollection, CollectionIsNull, CopyCollectionToSetInfo, CollectionSetNull,
     CollectionSetWord, PmlTypeCollection},
};

TEST(PmlNumberValue, EachFamilyCopiesNormalisesAndSetsNull) {
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        struct Case {
            Bytes host; // little-endian, as read
            Bytes number;
        };
        // The little-endian bytes are reversed and leading zeros dropped: 03 02 01 becomes 01 02
        // 03, and 05 00 00 00 becomes the single byte 05. Zero of whatever length becomes the
        // empty number, which is what null means here.
        const Case cases[] = {
            {{0x05, 0x00, 0x00, 0x00}, {0x05}},
            {{0x80, 0x00}, {0x80}}, // the sign byte goes too
            {{0x03, 0x02, 0x01}, {0x01, 0x02, 0x03}},
            {{0, 0, 0, 0}, {}},
            {{}, {}},
        };
        for (const Case& c : cases) {
            PmlGetInfo info{};
            info.length = int32_t(c.host.size());
            std::copy(c.host.begin(), c.host.end(), info.value);
            // Starts with old content, so a conversion that kept the former length or bytes would
            // show.
            PmlNumberValue n = number({0xEE, 0xEE});
            f.from_get_info(&info, &n);
            EXPECT_EQ(bytes_of(n), c.number);
            EXPECT_EQ(f.is_null(&n), c.number.empty() ? 1 : 0);
        }
        // A length beyond the GetInfo's room is bounded by the records.
        PmlGetInfo huge{};
        huge.length = 100000;
        huge.value[0] = 7;
        PmlNumberValue n{};
        f.from_get_info(&huge, &n);
        EXPECT_LE(n.length, kPmlNumberRoom);

        // The word takes as few bytes as it needs: 0x0005 gives one, 0x1234 two.
        PmlNumberValue word{};
        f.set_word(&word, 0x0005);
        EXPECT_EQ(bytes_of(word), Bytes{0x05});
        f.set_word(&word, 0x1234);
        EXPECT_EQ(bytes_of(word), (Bytes{0x12, 0x34}));
        // Returns its own argument, and clears the first byte as well as the length.
        EXPECT_EQ(f.set_null(&word), &word);
        EXPECT_EQ(word.length, 0);
        EXPECT_EQ(word.value[0], 0);

        PmlSetInfo set{};
        set.type = f.type;
        PmlNumberValue value = number({0x01, 0x02});
        f.to_set_info(&value, &set);
        EXPECT_EQ(set.value_length, 2);
        EXPECT_EQ(Bytes(set.data, set.data + 2), (Bytes{0x02, 0x01})) << "little-endian out";
        // The set record still holds 02 01 from the conversion before, so the zero checked below
        // must have been written by this one.
        PmlNumberValue empty{};
        f.to_set_info(&empty, &set);
        EXPECT_EQ(set.value_length, f.type == PmlTypeCollection ? 1 : 0) << "an empty collection is one zero byte";
        EXPECT_EQ(set.data[0], 0);
        // A negative length does not count as null, and must not be passed on as a negative value
        // length.
        PmlNumberValue bad{};
        bad.length = -5;
        EXPECT_EQ(f.is_null(&bad), 0);
        f.to_set_info(&bad, &set);
        EXPECT_GE(set.value_length, 0);
    }
}

TEST(PmlNumberValue, WordsAndBits) {
    struct WordCase {
        Bytes value;
        uint16_t enumeration;
        uint16_t collection;
    };
    // The families part at three bytes: enumeration and signed integer give 0xFFFF for a number
    // too long for a word, while a collection gives its low word, 0x0203 of 0x010203.
    const WordCase words[] = {
        {{}, 0, 0},
        {{0x05}, 0x0005, 0x0005},
        {{0x12, 0x34}, 0x1234, 0x1234},
        {{0x01, 0x02, 0x03}, 0xFFFF, 0x0203},
    };
    for (const WordCase& c : words) {
        const PmlNumberValue n = number(c.value);
        EXPECT_EQ(EnumerationGetWord(&n), c.enumeration);
        EXPECT_EQ(SignedIntGetWord(&n), c.enumeration);
        EXPECT_EQ(CollectionGetWord(&n), c.collection);
    }
    // Bits count from the lowest bit of the last byte. 80 01 is 0x8001, so bits 0 and 15 are set;
    // bit 16, negative numbers and huge ones are simply not set.
    const PmlNumberValue bits = number({0x80, 0x01});
    struct BitCase {
        int32_t bit;
        int32_t set;
    };
    for (const BitCase& c : {BitCase{0, 1}, {15, 1}, {1, 0}, {8, 0}, {16, 0}, {-1, 0}, {1 << 30, 0}})
        EXPECT_EQ(CollectionIsSet(&bits, c.bit), c.set) << c.bit;
    PmlNumberValue lying = number({0x01});
    // If the length of 1000 were believed, bit 8 * 999 would be the lowest bit of the first byte,
    // which is set. The answer 0 therefore shows that the length was cut down first.
    lying.length = 1000;
    EXPECT_EQ(CollectionIsSet(&lying, 8 * 999), 0) << "a length beyond the record is bounded by it";

    PmlNumberValue n = number({0x01, 0x02, 0x03});
    // Only the low two bytes are replaced, and the leading 01 survives.
    CollectionSetWord(&n, 0xFFFF);
    EXPECT_EQ(bytes_of(n), (Bytes{0x01, 0xFF, 0xFF}));
    // Operation 1 keeps the bits in the mask, 0 adds them and 2 flips them: 0xFFFF and 0x00FF give
    // 0x00FF, adding 0x0300 gives 0x03FF, flipping 0x0101 gives 0x02FE. Each step works on the
    // result of the one before, so their order matters.
    EXPECT_EQ(CollectionUpdateWord(&n, 1, 0x00FF), 0x00FF);
    EXPECT_EQ(bytes_of(n), (Bytes{0x01, 0x00, 0xFF}));
    EXPECT_EQ(CollectionUpdateWord(&n, 0, 0x0300), 0x03FF);
    EXPECT_EQ(CollectionUpdateWord(&n, 2, 0x0101), 0x02FE);
    EXPECT_EQ(CollectionUpdateWord(&n, 7, 0xFFFF), 0x02FE) << "an unknown operation changes nothing";
    // A number of one byte grows to two when the word needs them.
    PmlNumberValue one = number({0x05});
    CollectionSetWord(&one, 0x0100);
    EXPECT_EQ(bytes_of(one), (Bytes{0x01, 0x00}));
}

TEST(PmlInfoRecords, FillAndAreasByType) {
    struct Case {
        uint8_t type;
        int32_t fill;
        int32_t capacity;
        int32_t value_room; // SetInfoValuePtr
        int32_t reply_offset;
    };
    // The value area starts at offset 16 and the reply area follows it: 16 + 8 is 24 for the
    // number types, 16 + 31 is 47 for binary and 16 + 255 is 271 for strings. For numbers the room
    // for the value is therefore 8, far less than the capacity of 30 or 31.
    const Case cases[] = {
        {PmlTypeEnumeration, 1, 30, 8, 24},  {PmlTypeSignedInteger, 1, 31, 8, 24},
        {PmlTypeCollection, 1, 30, 8, 24},   {PmlTypeBinary, 1, 31, 31, 47},
        {PmlTypeString, 1, 255, 255, 271},   {3, 0, 0, 0, 0},
        {PmlTypeErrorCode, 0, 0, 0, 0},      {PmlTypeNull, 0, 0, 0, 0},
        {PmlTypeOid, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        PmlGetInfo get{};
        // A marker: types that cannot be requested must leave the capacity at 77, though the type
        // and the zero length are still set.
        get.capacity = 77;
        get.length = 9;
        EXPECT_EQ(GetInfoFill(&get, c.type), c.fill);
        EXPECT_EQ(get.type, c.type);
        EXPECT_EQ(get.length, 0);
        EXPECT_EQ(get.capacity, c.fill ? c.capacity : 77);
        PmlOidRecord oid{};
        EXPECT_EQ(GetInfoGetOI(&get, 1, &oid) == -100, c.fill == 0) << "no request for other types";

        PmlSetInfo set{};
        set.value_length = 3;
        set.reply_length = 3;
        EXPECT_EQ(SetInfoFill(&set, c.type), c.fill);
        EXPECT_EQ(set.value_length, 0);
        EXPECT_EQ(set.reply_length, 0);
        // Set to -1 so that an accessor that does not report its room is noticed; for the other
        // types it must report 0 and return null.
        int32_t room = -1;
        const uint8_t* value = SetInfoValuePtr(&set, &room);
        EXPECT_EQ(room, c.value_room) << "the real room before the reply";
        EXPECT_EQ(value, c.fill ? reinterpret_cast<const uint8_t*>(&set) + 16 : nullptr);
        const uint8_t* reply = SetInfoActualPtr(&set, &room);
        EXPECT_EQ(room, c.capacity);
        EXPECT_EQ(reply, c.fill ? reinterpret_cast<const uint8_t*>(&set) + c.reply_offset : nullptr);
        if (c.fill) {
            // The largest case is the string reply, which ends at 271 + 255 = 526.
            EXPECT_LE(c.reply_offset + c.capacity, int32_t(sizeof(PmlSetInfo)));
        }
        // The length is accepted for every type in the table, even those without a value area; the
        // request below is what gets refused.
        EXPECT_EQ(SetInfoValueLen(&set, 4), 1);
        EXPECT_EQ(set.value_length, 4);
        EXPECT_EQ(SetInfoSetOI(&set, 1, &oid) == -100, c.fill == 0);
    }
    PmlSetInfo set{};
    SetInfoFill(&set, PmlTypeEnumeration);
    // One byte more than the 8 a number has before its reply area.
    SetInfoValueLen(&set, 9);
    PmlOidRecord oid{};
    EXPECT_EQ(SetInfoSetOI(&set, 1, &oid), PmlErrBadArgument) << "a value longer than its area";
}

TEST(PmlOidList, LengthsFindAndCursor) {
    // Three records are filled in. The fourth keeps an item_size of 0 and ends the list, and the
    // key it is given later does not make it part of the list.
    PmlOidRecord list[4] = {};
    // The last header announces 0x3FF bytes, far more than a record holds.
    const uint8_t headers[3][2] = {{0x00, 0x05}, {0x00, 0x03}, {0x03, 0xFF}};
    for (int i = 0; i < 3; ++i) {
        list[i].key = 10 + i;
        std::memcpy(list[i].header, headers[i], 2);
        list[i].item_size = 1;
    }
    EXPECT_EQ(OidSetLengths(list), 1);
    // The size counts the two header bytes as well: 5 + 2 here, 3 + 2 for the next, and 14 + 2 for
    // the bounded one.
    EXPECT_EQ(list[0].item_size, 7);
    EXPECT_EQ(list[1].item_size, 5);
    EXPECT_EQ(list[2].item_size, 16) << "bounded by the record's 14 OID bytes";
    EXPECT_EQ(OidFind(list, 11), &list[1]);
    list[3].key = 99; // behind the end marker
    EXPECT_EQ(OidFind(list, 99), nullptr);

    // The cursor walks the test's own array, not a copy, as the pointer compared after
    // OidCursorTop shows; the list has to outlive it.
    PmlOidCursor* cursor = OidCursorCreate(list);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->position, 0);
    std::vector<uint32_t> keys;
    for (; OidCursorMore(cursor); OidCursorNext(cursor))
        keys.push_back(OidCursorGet(cursor)->key);
    EXPECT_EQ(keys, (std::vector<uint32_t>{10, 11, 12}));
    EXPECT_EQ(OidCursorGet(cursor), nullptr);
    OidCursorNext(cursor);
    EXPECT_EQ(cursor->position, 3) << "no step past the end";
    OidCursorTop(cursor);
    EXPECT_EQ(OidCursorGet(cursor), &list[0]);
    // A position before the list must give null, not the memory in front of the first record.
    cursor->position = -7;
    EXPECT_EQ(OidCursorGet(cursor), nullptr);
    OidCursorDestroy(cursor);
}

} // namespace
} // namespace qvr::pml::testing
