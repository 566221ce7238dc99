/*
 * Moves PML values between records that the caller owns and calls that read or set printer
 * objects. A read fills a PmlGetInfo, whose bytes are then turned round into a big-endian
 * PmlNumberValue; a set goes the other way through a PmlSetInfo, where the value and the printer's
 * reply share one data array. The fill calls come first, because the type they store decides the
 * rooms and offsets used later. OID lists run up to a record with item_size 0, and the cursor and
 * search functions rely on that end record.
 */
#include "pml/ValueRecords.h"

#include "pml/ObjectFunctions.h"
#include "pml/PmlTypes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace qvr::pml;

namespace {

// Returned by the get and set calls, before any PML call is made, when the record's type has no
// capacity.
constexpr int32_t kNotAnObjectType = -100;

// A negative length becomes 0, so the loops and size_t conversions that follow treat it as empty.
int32_t clamp(int32_t length, int32_t room) { return std::clamp(length, 0, room); }

// The value area's room of a GetInfo, and the reply capacity of a SetInfo:
// 30, 31 or 255 by type, 0 for the others.
int32_t info_capacity(uint8_t type) {
    switch (type) {
    case PmlTypeEnumeration:
    case PmlTypeCollection:
        return 30;
    case PmlTypeSignedInteger:
    case PmlTypeBinary:
        return 31;
    case PmlTypeString:
        return 255;
    default:
        return 0;
    }
}

// Where a SetInfo's reply starts (0: no such type); its value area is the
// room before it.
int32_t reply_offset(uint8_t type) {
    switch (type) {
    case PmlTypeEnumeration:
    case PmlTypeSignedInteger:
    case PmlTypeCollection:
        return 24;
    case PmlTypeBinary:
        return 47;
    case PmlTypeString:
        return 271;
    default:
        return 0;
    }
}

// Offsets count from the start of the record and data begins at 16: an enumeration has 24 - 16 = 8
// bytes, a binary 31, a string 255. An unknown type gives 0 rather than -16.
int32_t value_room(uint8_t type) { return reply_offset(type) != 0 ? reply_offset(type) - 16 : 0; }

int32_t number_length(const PmlNumberValue* number) { return clamp(number->length, kPmlNumberRoom); }

// Keeps the rule that a number has no leading zero bytes: {0, 0, 0x12, 0x34} becomes {0x12, 0x34}
// with length 2. A number of zeros only becomes the empty value, so zero and null are the same
// here.
void normalize(PmlNumberValue* number) {
    const int32_t length = number_length(number);
    int32_t first = 0;
    while (first < length && number->value[first] == 0)
        ++first;
    if (first == length) {
        number->length = 0;
        number->value[0] = 0;
        return;
    }
    // The two ranges overlap whenever fewer bytes are dropped than kept, hence memmove and not
    // memcpy.
    std::memmove(number->value, number->value + first, static_cast<size_t>(length - first));
    number->length = length - first;
}

// Turns little-endian into big-endian and back. The two buffers must not overlap, as bytes still
// to be read would be overwritten.
void reverse_copy(const uint8_t* in, int32_t length, uint8_t* out) {
    for (int32_t i = 0; i < length; ++i)
        out[i] = in[length - 1 - i];
}

// The length is bounded first by the 255 bytes of the source, then by the 32 of the number. A
// value of zero arrives as the empty number, for which the IsNull functions return 1.
void copy_from_get_info(const PmlGetInfo* info, PmlNumberValue* number) {
    const int32_t length = std::min(clamp(info->length, kPmlInfoRoom), kPmlNumberRoom);
    reverse_copy(info->value, length, number->value);
    number->length = length;
    normalize(number);
}

// An empty number is sent as length 0, or as a single zero byte if empty_as_zero is set, as it is
// for collections: a collection with no bits set is still a value.
void copy_to_set_info(const PmlNumberValue* number, PmlSetInfo* info, bool empty_as_zero) {
    const int32_t room = value_room(info->type) != 0 ? value_room(info->type) : 8;
    const int32_t length = std::min(number_length(number), room);
    info->data[0] = 0;
    if (length == 0 && empty_as_zero) {
        info->value_length = 1;
        return;
    }
    info->value_length = length;
    reverse_copy(number->value, length, info->data);
}

int32_t is_null(const PmlNumberValue* number) { return number->length == 0 ? 1 : 0; }

PmlNumberValue* set_null(PmlNumberValue* number) {
    number->length = 0;
    number->value[0] = 0;
    return number;
}

// A number has no leading zeros, so more than two bytes means it exceeds 16 bits, and 0xFFFF is
// returned. A stored 0xFFFF gives the same result; the empty number gives 0.
uint16_t get_word(const PmlNumberValue* number) {
    const int32_t length = number_length(number);
    if (length > 2)
        return 0xFFFF;
    uint16_t word = 0;
    for (int32_t i = 0; i < length; ++i)
        word = static_cast<uint16_t>((word << 8) | number->value[i]);
    return word;
}

// Goes through normalize, so 0x0034 is kept as one byte and 0 as the empty value.
void set_word(PmlNumberValue* number, uint16_t value) {
    number->length = 2;
    number->value[0] = static_cast<uint8_t>(value >> 8);
    number->value[1] = static_cast<uint8_t>(value & 0xFF);
    normalize(number);
}

} // namespace

extern "C" {

void CopyGetInfoToEnumeration(const PmlGetInfo* info, PmlNumberValue* number) { copy_from_get_info(info, number); }
int32_t EnumerationIsNull(const PmlNumberValue* number) { return is_null(number); }
uint16_t EnumerationGetWord(const PmlNumberValue* number) { return get_word(number); }
void CopyEnumerationToSetInfo(const PmlNumberValue* number, PmlSetInfo* info) { copy_to_set_info(number, info, false); }
PmlNumberValue* EnumerationSetNull(PmlNumberValue* number) { return set_null(number); }
void EnumerationSetWord(PmlNumberValue* number, uint16_t value) { set_word(number, value); }

void CopyGetInfoToSignedInt(const PmlGetInfo* info, PmlNumberValue* number) { copy_from_get_info(info, number); }
int32_t SignedIntIsNull(const PmlNumberValue* number) { return is_null(number); }
uint16_t SignedIntGetWord(const PmlNumberValue* number) { return get_word(number); }
void CopySignedIntToSetInfo(const PmlNumberValue* number, PmlSetInfo* info) { copy_to_set_info(number, info, false); }
PmlNumberValue* SignedIntSetNull(PmlNumberValue* number) { return set_null(number); }
void SignedIntSetWord(PmlNumberValue* number, uint16_t value) { set_word(number, value); }

void CopyGetInfoToCollection(const PmlGetInfo* info, PmlNumberValue* number) { copy_from_get_info(info, number); }
int32_t CollectionIsNull(const PmlNumberValue* number) { return is_null(number); }

// Bit 0 is the lowest bit of the last byte. In {0x01, 0x00} bit 8 is found at index 2 - 1 - 1 = 0,
// shift 0, and is set. Bits beyond the stored bytes read as clear.
int32_t CollectionIsSet(const PmlNumberValue* number, int32_t bit) {
    const int32_t length = number_length(number);
    if (bit < 0 || bit >= length * 8)
        return 0;
    return (number->value[length - 1 - bit / 8] >> (bit % 8)) & 1;
}

// Takes the low 16 bits whatever the length, where get_word would answer 0xFFFF for a longer
// number.
uint16_t CollectionGetWord(const PmlNumberValue* number) {
    const int32_t length = number_length(number);
    uint16_t word = 0;
    for (int32_t i = std::max(0, length - 2); i < length; ++i)
        word = static_cast<uint16_t>((word << 8) | number->value[i]);
    return word;
}

void CopyCollectionToSetInfo(const PmlNumberValue* number, PmlSetInfo* info) { copy_to_set_info(number, info, true); }
PmlNumberValue* CollectionSetNull(PmlNumberValue* number) { return set_null(number); }

// Replaces the low 16 bits and keeps the bytes above them: {0x12, 0x34, 0x56} with 0xABCD becomes
// {0x12, 0xAB, 0xCD}.
void CollectionSetWord(PmlNumberValue* number, uint16_t value) {
    int32_t length = number_length(number);
    if (length < 2)
        length = 2; // both bytes are the word's
    number->length = length;
    number->value[length - 2] = static_cast<uint8_t>(value >> 8);
    number->value[length - 1] = static_cast<uint8_t>(value & 0xFF);
    normalize(number);
}

// Operation 0 sets the mask's bits, 1 keeps only those, 2 toggles them; another value leaves the
// word as it was. Bits above the low 16 are untouched, even by operation 1.
uint16_t CollectionUpdateWord(PmlNumberValue* number, int32_t operation, uint16_t mask) {
    uint16_t word = CollectionGetWord(number);
    switch (operation) {
    case 0:
        word |= mask;
        break;
    case 1:
        word &= mask;
        break;
    case 2:
        word ^= mask;
        break;
    default:
        break;
    }
    CollectionSetWord(number, word);
    return word;
}

// For a type without a capacity the type is still stored and the old capacity stays; GetInfoGetOI
// then refuses the record.
int32_t GetInfoFill(PmlGetInfo* info, uint8_t type) {
    info->type = type;
    info->length = 0;
    if (info_capacity(type) == 0)
        return 0;
    info->capacity = info_capacity(type);
    return 1;
}

int32_t GetInfoGetOI(PmlGetInfo* info, int32_t id, const PmlOidRecord* record) {
    if (info_capacity(info->type) == 0)
        return kNotAnObjectType;
    // item_size includes the two header bytes, so 6 means a 4-byte OID. The call receives the
    // address of type, so the type may differ afterwards from the one filled in.
    return PMLGetObjectValue(id, record->oid, clamp(record->item_size - 2, sizeof record->oid), info->value,
                             clamp(info->capacity, kPmlInfoRoom), &info->type, &info->length);
}

// Needs no object type beforehand, but uses the capacity already in the record. On failure length
// and type are reset, so no leftover value can be taken for a trap's.
int32_t GetInfoReadTrap(PmlGetInfo* info, int32_t id) {
    info->type = PmlTypeNull;
    const int32_t result =
        PMLReadTrap(id, &info->tag, info->value, clamp(info->capacity, kPmlInfoRoom), &info->length, &info->type);
    if (result < 0) {
        info->length = 0;
        info->type = PmlTypeNull;
    }
    return result;
}

int32_t SetInfoFill(PmlSetInfo* info, uint8_t type) {
    info->type = type;
    info->value_length = 0;
    info->reply_length = 0;
    if (info_capacity(type) == 0)
        return 0;
    info->capacity = info_capacity(type);
    return 1;
}

// Gives the caller the place to write the value; null and capacity 0 for an unsupported type.
// SetInfoValueLen must then record how much was written.
uint8_t* SetInfoValuePtr(const PmlSetInfo* info, int32_t* capacity) {
    *capacity = value_room(info->type);
    return *capacity != 0 ? const_cast<uint8_t*>(info->data) : nullptr;
}

// Stores the length unchecked; SetInfoSetOI checks it against the type's room.
int32_t SetInfoValueLen(PmlSetInfo* info, int32_t length) {
    info->value_length = length;
    return 1;
}

// The reply lies directly behind the value room: data[8] for an enumeration, data[255] for a
// string, whose 255 reply bytes end exactly at the end of data.
uint8_t* SetInfoActualPtr(const PmlSetInfo* info, int32_t* capacity) {
    *capacity = info_capacity(info->type);
    return *capacity != 0 ? const_cast<uint8_t*>(info->data) + (reply_offset(info->type) - 16) : nullptr;
}

int32_t SetInfoSetOI(PmlSetInfo* info, int32_t id, const PmlOidRecord* record) {
    if (info_capacity(info->type) == 0)
        return kNotAnObjectType;
    // Refused rather than shortened, so a 9-byte enumeration is not set as a different 8-byte one.
    if (info->value_length < 0 || info->value_length > value_room(info->type))
        return PmlErrBadArgument;
    return PMLSetObjectValue(id, record->oid, clamp(record->item_size - 2, sizeof record->oid), info->data,
                             info->type, info->value_length, info->data + (reply_offset(info->type) - 16),
                             std::min(clamp(info->capacity, kPmlInfoRoom), info_capacity(info->type)),
                             &info->reply_length);
}

// The cursor starts at position 0 through calloc and only borrows the list, which must outlive its
// use. Returns null if memory runs out.
PmlOidCursor* OidCursorCreate(PmlOidRecord* list) {
    auto* cursor = static_cast<PmlOidCursor*>(std::calloc(1, sizeof(PmlOidCursor)));
    if (cursor != nullptr)
        cursor->list = list;
    return cursor;
}

void OidCursorDestroy(PmlOidCursor* cursor) {
    if (cursor == nullptr)
        return;
    cursor->list = nullptr;
    cursor->position = -1;
    std::free(cursor);
}

void OidCursorTop(PmlOidCursor* cursor) { cursor->position = 0; }

// Null at the end record, for a null list or for a negative position; the position is not changed.
PmlOidRecord* OidCursorGet(PmlOidCursor* cursor) {
    if (cursor->list == nullptr || cursor->position < 0)
        return nullptr;
    PmlOidRecord* record = &cursor->list[cursor->position];
    return record->item_size != 0 ? record : nullptr;
}

int32_t OidCursorMore(PmlOidCursor* cursor) { return OidCursorGet(cursor) != nullptr ? 1 : 0; }

// Stops at the end record, so further calls do not step beyond the list.
void OidCursorNext(PmlOidCursor* cursor) {
    if (OidCursorGet(cursor) != nullptr)
        ++cursor->position;
}

// Returns the first of several records with the same key. The list itself must not be null.
PmlOidRecord* OidFind(PmlOidRecord* list, uint32_t key) {
    for (PmlOidRecord* r = list; r->item_size != 0; ++r)
        if (r->key == key)
            return r;
    return nullptr;
}

// The OID length has 10 bits, the upper two in the low bits of header[0]: {0x00, 0x04} gives 4 and
// item_size 6. Lengths over 14 are cut to the oid array. The result is at least 2, so no record
// turns into an end mark, but each must have a nonzero item_size beforehand to be reached.
int32_t OidSetLengths(PmlOidRecord* list) {
    for (PmlOidRecord* r = list; r->item_size != 0; ++r) {
        const int32_t length = ((r->header[0] & 0x03) << 8) | r->header[1];
        r->item_size = std::min<int32_t>(length, sizeof r->oid) + 2;
    }
    return 1;
}

} // extern "C"
