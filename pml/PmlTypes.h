#pragma once
// The vocabulary of PML messages: item types, commands, reply outcomes and
// the manager's result codes.

#include "qvrmgmt.h"

#include <cstdint>

namespace qvr::pml {

// PmlDataType (bits 2-7 of an item's header), PmlError and PmlEvent are
// the exported vocabulary of qvrmgmt.h.
using ::PmlDataType;
using ::PmlError;
using ::PmlEvent;

// PmlCommand: byte 0 of every message. A reply carries its request's command
// with bit 7 set.
enum PmlCommand : uint8_t {
    PmlCmdGet = 0x00,
    PmlCmdSet = 0x04,
    PmlCmdEnableTrap = 0x05,
    PmlCmdDisableTrap = 0x06,
    PmlCmdTrap = 0x07,
};
inline constexpr uint8_t kPmlReplyBit = 0x80;
inline constexpr uint8_t kPmlFailureBit = 0x80;

// Failure outcomes (byte 1 of a reply) that have results of their own.
inline constexpr uint8_t kPmlOutcomeError = 0x83;
inline constexpr uint8_t kPmlOutcomeRefused = 0x84;
inline constexpr uint8_t kPmlOutcomeUnavailable = 0x87;

// The acknowledgement of a trap message, sent once per trap.
inline constexpr uint8_t kPmlTrapAck[2] = {0x87, 0x00};

// Items: a 2-byte header of a 6-bit type and a 10-bit length, then the data.
inline constexpr int32_t kPmlItemHeaderSize = 2;
inline constexpr int32_t kPmlMaxItemLength = 1023;
inline constexpr int32_t kPmlMaxOidLength = 12;

} // namespace qvr::pml
