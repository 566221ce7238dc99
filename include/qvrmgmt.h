#pragma once
// QVRMGMT: the PML manager. Printer management requests (get, set, enable and
// disable traps) over an MLC message channel to printer socket 1 of a port,
// shared by every process of the machine, with a cache of trapped values and
// notification of registered clients.
//
// A client registers for a port (0 to 2 for LPT1 to LPT3) and gets an id; the
// first registration on a machine starts the host program, which owns the
// manager's window. Values cross this interface in host form: an integer
// (enumeration, signed integer, null, collection) as a little-endian block of
// 1 to 4 bytes, a string or binary as its bytes (a string's first two bytes
// are its character set). OIDs are their bytes, one per component (1.1.3.1 is
// 01 01 03 01), 1 to 12 of them, without an item header.
//
// Results: positive for success, a PmlError for failure.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// PmlDataType: the type of a value.
#ifdef __cplusplus
enum PmlDataType : uint8_t {
#else
enum PmlDataType {
#endif
    PmlTypeOid = 0,
    PmlTypeEnumeration = 1,
    PmlTypeSignedInteger = 2,
    // 3 is not used: encoding and decoding refuse it.
    PmlTypeString = 4,
    PmlTypeBinary = 5,
    PmlTypeErrorCode = 6,
    PmlTypeNull = 7,
    PmlTypeCollection = 8,
};

// PmlError: the manager's negative results.
#ifdef __cplusplus
enum PmlError : int32_t {
#else
enum PmlError {
#endif
    PmlErrNoNotification = -2, // no registrations, or no window or callback for notifications
    PmlErrBadArgument = -3,    // also: a client id that names no client
    PmlErrChannelRefused = -4, // the channel manager refused the port's channel
    PmlErrNoRoom = -5,         // no room in the shared area
    PmlErrPrinterError = -6,   // the printer answered the failure outcome 0x83
    PmlErrBufferTooSmall = -7,
    PmlErrTimedOut = -8,       // the port's request mutex or the printer's reply did not come
    PmlErrBadReply = -9,
    PmlErrChannelClosed = -10, // the port's channel closed while the request waited
    PmlErrNotAvailable = -11,  // no channel, the host is not ready, or a value that does not fit
    PmlErrUnavailableObject = -12, // the printer answered the failure outcome 0x87
    PmlErrRefusedObject = -13,     // the printer answered the failure outcome 0x84
};

// PmlEvent: the low word of every notification.
#ifdef __cplusplus
enum PmlEvent : uint16_t {
#else
enum PmlEvent {
#endif
    PmlEventTrap = 0,   // the client has a trap pending (told when its first one arrives)
    PmlEventClosed = 1, // the port's channel closed; the client's registration is gone
};

// Called on the registering thread: wParam 0, lParam the client id in the
// high word and the PmlEvent in the low word.
typedef void (*PmlNotifyCallback)(uint32_t wParam, uint32_t lParam);

// Registers a client of `port` (0 to 2). Notifications go to `window` under
// `message` (lParam: id - 1 in the high word, the event in the low word), or
// else to `callback`; with neither the client can get and set values but not
// watch them. 1 and the id; -3 (port above 2, null id pointer), -11 (the host
// is not ready, or a window cannot be made), -5 (the table cannot grow), -8
// or -4 (the port's channel cannot be opened).
int32_t PMLRegister(int32_t port, uint32_t window, uint32_t message, PmlNotifyCallback callback, int32_t* id);
// Ends the client's watches and its registration; the port's channel closes
// with its last client. An id that names no client does nothing.
void PMLUnRegister(int32_t id);

// The host program's calls: PMLActualInit makes the manager's window on the
// calling thread (1, or -11); PMLActualDeInit unregisters every client and
// ends the window (always 1).
int32_t PMLActualInit(void);
int32_t PMLActualDeInit(int32_t ignored);

// The decoded length (also in *length: min(size, 4) for integers), or a
// PmlError. A watched OID is answered from the cache without a request.
int32_t PMLGetObjectValue(int32_t id, const uint8_t* oid, int32_t oid_length, uint8_t* buffer, int32_t size,
                          uint8_t* type, int32_t* length);
// 1, or a PmlError; the printer's answer decoded as the type sent.
int32_t PMLSetObjectValue(int32_t id, const uint8_t* oid, int32_t oid_length, const uint8_t* value, uint8_t type,
                          int32_t value_length, uint8_t* reply, int32_t reply_size, int32_t* reply_length);
// 1, or a PmlError (-2: the client has no notification route).
int32_t PMLEnableNotification(int32_t id, const uint8_t* oid, int32_t oid_length, int16_t tag);
// 1 (nothing sent), 0 (DisableTrap sent and answered), or a PmlError.
int32_t PMLDisableNotification(int32_t id, const uint8_t* oid, int32_t oid_length);
// 1 (one trap read), 0 (none pending), or a PmlError (-2: nothing watched).
int32_t PMLReadTrap(int32_t id, int16_t* tag, uint8_t* buffer, int32_t size, int32_t* length, uint8_t* type);
// Builds a Set request without sending it: 1 and *out_size the length
// written, or -3, -7 or an encoding error.
int32_t PMLMakeSetXferSyntax(uint8_t* out, int32_t* out_size, const uint8_t* oid, int32_t oid_length,
                             const uint8_t* value, uint8_t type, int32_t value_length);

// ---- Value records: fixed records in the caller's memory, for programs that
// keep PML values in them. Lengths are not compared with the records' room
// beyond it: the caller sizes them.

enum { PmlNumberValueRoom = 32, PmlInfoValueRoom = 255 };

// An integer kept big-endian with its length (0 for the empty value), without
// leading zero bytes.
typedef struct PmlNumberValue {
    int32_t length;
    uint8_t value[PmlNumberValueRoom];
} PmlNumberValue;

// A value read: its type (7 after a trap read failed), the tag of a trap
// read, the room of the value area (30 for types 1 and 8, 31 for 2 and 5,
// 255 for 4), the length read and the value in host form.
typedef struct PmlGetInfo {
    uint8_t type;
    uint8_t unused;
    int16_t tag;
    int32_t capacity;
    int32_t length;
    uint8_t value[PmlInfoValueRoom];
} PmlGetInfo;

// A value to set (host form) from offset 16, and the printer's reply value
// behind it at offset 24 (types 1, 2 and 8), 47 (type 5) or 271 (type 4).
typedef struct PmlSetInfo {
    uint8_t type;
    uint8_t unused[3];
    int32_t value_length;
    int32_t capacity; // of the reply area
    int32_t reply_length;
    uint8_t data[271 + PmlInfoValueRoom - 16];
} PmlSetInfo;

// One OID of a list; a record whose item size is 0 ends the list.
typedef struct PmlOidRecord {
    uint32_t key;      // chosen by the caller
    uint8_t header[2]; // item header: type 0 and the OID's length
    uint8_t oid[14];   // the PML functions take at most 12
    int32_t item_size; // header + OID (OidSetLengths fills it)
} PmlOidRecord;

// A cursor over an OID list (from OidCursorCreate).
typedef struct PmlOidCursor {
    PmlOidRecord* list;
    int32_t position; // -1 once destroyed
} PmlOidCursor;

// Enumerations, signed integers and collections: a GetInfo's value copied
// (byte order reversed) and normalised; null tests; the 16-bit value (an
// enumeration or signed integer longer than 2 bytes gives 0xFFFF, a
// collection its last two bytes); copied into a SetInfo (an empty collection
// as one zero byte); set empty; set from 16 bits.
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

// GetInfo and SetInfo: fill for a type (1, or 0 for types that carry no
// value); read an object or a trap into a GetInfo; the value and reply areas
// of a SetInfo and their room; set an object from a SetInfo. The object calls
// give the PML function's result, or -100 for a record of another type.
int32_t GetInfoFill(PmlGetInfo* info, uint8_t type);
int32_t GetInfoGetOI(PmlGetInfo* info, int32_t id, const PmlOidRecord* record);
int32_t GetInfoReadTrap(PmlGetInfo* info, int32_t id);
int32_t SetInfoFill(PmlSetInfo* info, uint8_t type);
uint8_t* SetInfoValuePtr(const PmlSetInfo* info, int32_t* capacity);
int32_t SetInfoValueLen(PmlSetInfo* info, int32_t length);
uint8_t* SetInfoActualPtr(const PmlSetInfo* info, int32_t* capacity);
int32_t SetInfoSetOI(PmlSetInfo* info, int32_t id, const PmlOidRecord* record);

// OID lists: a cursor over one (null when none can be made), its moves, the
// record with a key, and every record's item size from its header.
PmlOidCursor* OidCursorCreate(PmlOidRecord* list);
void OidCursorDestroy(PmlOidCursor* cursor);
void OidCursorTop(PmlOidCursor* cursor);
int32_t OidCursorMore(PmlOidCursor* cursor);
PmlOidRecord* OidCursorGet(PmlOidCursor* cursor);
void OidCursorNext(PmlOidCursor* cursor);
PmlOidRecord* OidFind(PmlOidRecord* list, uint32_t key);
int32_t OidSetLengths(PmlOidRecord* list);

#ifdef __cplusplus
}
#endif
