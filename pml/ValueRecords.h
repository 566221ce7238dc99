#pragma once
// Fixed records for programs that keep PML values in their own memory:
// a value read (PmlGetInfo), a value to set (PmlSetInfo), an integer kept
// big-endian with its length (PmlNumberValue), and lists of OIDs with a
// cursor. Every length or position taken from a record is bounded by that
// record's own room.

#include <cstddef>
#include <cstdint>

extern "C" {

inline constexpr int32_t kPmlNumberRoom = 32;

struct PmlNumberValue {
    int32_t length; // value bytes; 0 for the empty value
    uint8_t value[kPmlNumberRoom]; // most significant first, no leading zero bytes
};
static_assert(sizeof(PmlNumberValue) == 36 && offsetof(PmlNumberValue, value) == 4);

inline constexpr int32_t kPmlInfoRoom = 255;

struct PmlGetInfo {
    uint8_t type;
    uint8_t unused;
    int16_t tag;
    int32_t capacity;
    int32_t length;
    uint8_t value[kPmlInfoRoom]; // host form
};
static_assert(offsetof(PmlGetInfo, tag) == 2 && offsetof(PmlGetInfo, capacity) == 4 &&
              offsetof(PmlGetInfo, length) == 8 && offsetof(PmlGetInfo, value) == 12 && sizeof(PmlGetInfo) == 268);

// The value to set from offset 16; the printer's reply value behind it at
// 24 (enumerations, signed integers, collections), 47 (binaries) or 271
// (strings).
struct PmlSetInfo {
    uint8_t type;
    uint8_t unused[3];
    int32_t value_length;
    int32_t capacity; // of the reply area
    int32_t reply_length;
    uint8_t data[271 + kPmlInfoRoom - 16];
};
static_assert(offsetof(PmlSetInfo, value_length) == 4 && offsetof(PmlSetInfo, capacity) == 8 &&
              offsetof(PmlSetInfo, reply_length) == 12 && offsetof(PmlSetInfo, data) == 16 &&
              sizeof(PmlSetInfo) == 528);

struct PmlOidRecord {
    uint32_t key;
    uint8_t header[2]; // item header: type 0 and the OID's length
    uint8_t oid[14];
    int32_t item_size; // header + OID; 0 ends a list
};
static_assert(sizeof(PmlOidRecord) == 24 && offsetof(PmlOidRecord, header) == 4 && offsetof(PmlOidRecord, oid) == 6 &&
              offsetof(PmlOidRecord, item_size) == 20);

struct PmlOidCursor {
    PmlOidRecord* list;
    int32_t position; // -1 once destroyed
};

void CopyGetInfoToEnumeration(const PmlGetInfo* info, PmlNumberValue* number);
int32_t EnumerationIsNull(const PmlNumberValue* number);
uint16_t EnumerationGetWord(const PmlNumberValue* number);
void CopyEnumerationToSetInfo(const PmlNumberValue* number, PmlSetInfo* info);
PmlNumberValue* EnumerationSetNull(PmlNumberValue* number);
void EnumerationSetWord(PmlNumberValue* number, uint16_t value);

void CopyGetInfoToSignedInt(const PmlGetInfo* info, PmlNumberValue* number);
int32_t SignedIntIsNull(const PmlNumberValue* number);
uint16_t SignedIntGetWord(const PmlNumberValue* number);
void CopySignedIntToSetInfo(const PmlNumberValue* number, PmlSetInfo* info);
PmlNumberValue* SignedIntSetNull(PmlNumberValue* number);
void SignedIntSetWord(PmlNumberValue* number, uint16_t value);

void CopyGetInfoToCollection(const PmlGetInfo* info, PmlNumberValue* number);
int32_t CollectionIsNull(const PmlNumberValue* number);
int32_t CollectionIsSet(const PmlNumberValue* number, int32_t bit);
uint16_t CollectionGetWord(const PmlNumberValue* number);
void CopyCollectionToSetInfo(const PmlNumberValue* number, PmlSetInfo* info);
PmlNumberValue* CollectionSetNull(PmlNumberValue* number);
void CollectionSetWord(PmlNumberValue* number, uint16_t value);
uint16_t CollectionUpdateWord(PmlNumberValue* number, int32_t operation, uint16_t mask);

int32_t GetInfoFill(PmlGetInfo* info, uint8_t type);
int32_t GetInfoGetOI(PmlGetInfo* info, int32_t id, const PmlOidRecord* record);
int32_t GetInfoReadTrap(PmlGetInfo* info, int32_t id);
int32_t SetInfoFill(PmlSetInfo* info, uint8_t type);
uint8_t* SetInfoValuePtr(const PmlSetInfo* info, int32_t* capacity);
int32_t SetInfoValueLen(PmlSetInfo* info, int32_t length);
uint8_t* SetInfoActualPtr(const PmlSetInfo* info, int32_t* capacity);
int32_t SetInfoSetOI(PmlSetInfo* info, int32_t id, const PmlOidRecord* record);

PmlOidCursor* OidCursorCreate(PmlOidRecord* list);
void OidCursorDestroy(PmlOidCursor* cursor);
void OidCursorTop(PmlOidCursor* cursor);
int32_t OidCursorMore(PmlOidCursor* cursor);
PmlOidRecord* OidCursorGet(PmlOidCursor* cursor);
void OidCursorNext(PmlOidCursor* cursor);
PmlOidRecord* OidFind(PmlOidRecord* list, uint32_t key);
int32_t OidSetLengths(PmlOidRecord* list);
}
