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

#ifdef __cplusplus
}
#endif
