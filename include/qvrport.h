#pragma once
// QVRPORT: the port link library, the user-mode front of the parallel-port
// driver. A communications-style API on link handles 1 to 3 (LPT1 to LPT3);
// every operation is one device I/O-control call on the driver. The open
// state of each port is shared by every process of the machine: a port one
// process opened is open, under the same handle, for all of them, and a
// second open from anywhere is refused with -2.
//
// Results are TRUE or FALSE in the manner of the communications functions;
// the reason stays in the port's last error (VCOMM_GetLastError), except for
// a handle outside 1..3, which stores nothing. The library takes no lock: its
// callers serialise the calls on a port.
//
// The entry points were bound by their standard-call names (an underscore,
// the name, "@" and the argument bytes, e.g. "_VCOMM_OpenComm@8"); they are
// exported plainly and the module loader maps the decorated names.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t LinkHandle; // port index + 1, valid in every process

// One port's shared record, indexed by LinkHandle (entry 0 unused).
typedef struct SdcbEntry {
    uint32_t driver_port_handle; // what the driver's open returned
    uint8_t open;                // 1 open, 0 closed
    uint8_t padding[3];
    int32_t last_error;          // result of the last operation, as stored
} SdcbEntry;

// Escape codes of VCOMM_EscapeCommFunction.
enum {
    ESC1284_SET_IMODE = 15,     // in: uint16_t* mode
    ESC1284_SET_OMODE = 16,     // in: uint16_t* mode
    ESC1284_ECP_ADDR = 17,      // in: uint8_t* channel address
    ESC1284_DEVICE_ID = 18,     // in: int32_t* size in, bytes returned out; out: buffer
    ESC1284_DEVICE_CAPS = 19,   // out: uint16_t* device capabilities
    ESC1284_DEFAULT_MODES = 20, // out: two 32-bit words, input and output mode
    ESC1284_CURRENT_MODES = 21, // out: two 32-bit words, input and output mode
    ESC1284_ZERO = 22,          // out: uint32_t* set to 0
    ESC1284_PING = 23,          // re-establish the current mode
};

// Opens "LPT1".."LPT3" (any case, one optional trailing ':'). Returns the
// LinkHandle, -1 for no such port (or the driver could not open it), -2 when
// the port is already open anywhere, -4 when the driver had no memory.
LinkHandle VCOMM_OpenComm(const char* port_name, int32_t ignored);
int32_t VCOMM_CloseComm(LinkHandle handle);
// Reads up to `length` bytes in the selected input mode; TRUE with fewer
// bytes (or none) when the printer had nothing more before the time-out.
int32_t VCOMM_ReadComm(LinkHandle handle, uint8_t* buffer, int32_t length, int32_t* bytes_read);
// Writes in the selected output mode; FALSE with last error 0x200 when the
// printer did not take the data in time (the caller retries).
int32_t VCOMM_WriteComm(LinkHandle handle, const uint8_t* data, int32_t length, int32_t* bytes_written);
int32_t VCOMM_EscapeCommFunction(LinkHandle handle, uint32_t code, void* in, void* out);
// The printer's IEEE 1284 device ID as it sends it (a 16-bit big-endian
// length counting its own two bytes, then the text), read over the open link
// or, when the port is not open, on the closed port.
int32_t VCOMM_GetDeviceId(const char* port_name, uint8_t* buffer, int32_t size, int32_t* length);
int32_t VCOMM_GetLastError(LinkHandle handle);
int32_t VCOMM_GetHWType(LinkHandle handle);
int32_t VCOMM_GetPortType(LinkHandle handle);
// start = now, end = now + milliseconds + 1, on the system millisecond clock.
void MsInitTimeOut(uint32_t* start, uint32_t* end, uint32_t milliseconds);
// 1 when now lies outside the window from start to end (taken circularly
// over the 32-bit wrap), else 0.
int32_t MsCheckTimeOut(uint32_t start, uint32_t end);
int32_t WEP(int32_t reserved);

#ifdef __cplusplus
}
static_assert(sizeof(SdcbEntry) == 12);
static_assert(sizeof(SdcbEntry[4]) == 48);
#endif
