#pragma once
// The request path of a port and what arrives on its PML channel.
//
// One request at a time per port, across every process: the requester holds
// the port's request mutex from before it writes the request until it has
// examined the reply. The reply is read by the manager window (on the host
// program's thread), which stores it in the port record and sets the reply
// status; the requester meanwhile polls the channel manager itself, so that
// the printer's answer is read at once. A reply is taken only when it
// answers the waiting request (its command with bit 7, and the same OID);
// any other reply, a late one included, is dropped.

#include "pml/PmlProcess.h"
#include "pml/PmlRecords.h"

#include <cstdint>

namespace qvr::pml {

enum class CloseMode { IfUnused, Force };

// Opens the port's PML channel (message channel to printer socket 1, 1024
// bytes, notices to the manager window) unless it is open. 1, or
// PmlErrBadArgument (-3) for a port above 2, PmlErrTimedOut (-8) when the
// request mutex was not obtained within 30 s, PmlErrChannelRefused (-4).
int32_t PmlOpenPortChannel(PmlProcess& pml, uint8_t port_index);

// Closes the port's channel (IfUnused: only when no client names the port)
// and frees its trap table and stored reply. Nothing when it has no channel.
void PmlClosePortChannel(PmlProcess& pml, PmlPort* port, CloseMode mode);

// Sends the request and waits for its reply (at most 10 s). Returns the
// length of the reply's value item, copied in wire form to value_out (its
// type to *type_out when given); 0 when value_out is null (the reply is not
// examined); or PmlErrNotAvailable (-11: no channel, a reply not read
// whole), PmlErrTimedOut (-8), PmlErrBadReply (-9: not written whole,
// malformed, or an unknown failure outcome), PmlErrChannelClosed (-10),
// PmlErrPrinterError (-6, outcome 0x83), PmlErrRefusedObject (-13, 0x84),
// PmlErrUnavailableObject (-12, 0x87), PmlErrBufferTooSmall (-7).
int32_t PmlTransact(PmlProcess& pml, PmlPort* port, const uint8_t* request, int32_t request_length,
                    int32_t capacity, uint8_t* value_out, uint8_t* type_out);

// Refreshes the trap cache from a trap (0x07) or a Set reply (0x84): every
// well-formed group up to the first malformed one; a trap is acknowledged
// once with 87 00.
void PmlStoreTrapValues(PmlProcess& pml, PmlPort* port, const uint8_t* message, int32_t length);

// Whether a requester waits on the port. Only tests the request mutex.
bool PmlIsRequestWaiting(PmlProcess& pml, PmlPort* port);

// The requester's wait: until the status leaves "waiting", or sets it to
// "timed out" after 10 s. On the manager window's own thread it also
// dispatches the window's channel notices, so that such a request is
// answered.
void PmlWaitForReply(PmlProcess& pml, PmlPort& port);

// The manager window's MlcNotifyMessage: wParam the port index, lParam the
// count (high word) and the MlcEvent (low word).
void PmlHandleChannelEvent(PmlProcess& pml, WPARAM wParam, LPARAM lParam);

// Whether a reply answers the pending request: byte 0 is the request's
// command with bit 7, and its OID item, when the reply carries a whole one,
// is the request's OID.
bool PmlReplyAnswers(const PmlPendingRequest& pending, const uint8_t* reply, int32_t length);

} // namespace qvr::pml
