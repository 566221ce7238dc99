#pragma once
// The vocabulary of PML messages: item types, commands, reply outcomes and
// the manager's result codes.

#include <cstdint>

namespace qvr::pml {

// PmlDataType: bits 2-7 of an item's header.
enum PmlDataType : uint8_t {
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

// PmlError: the manager's negative results.
enum PmlError : int32_t {
    PmlErrNoNotification = -2,
    PmlErrBadArgument = -3,
    PmlErrChannelRefused = -4,
    PmlErrNoRoom = -5,
    PmlErrPrinterError = -6,
    PmlErrBufferTooSmall = -7,
    PmlErrTimedOut = -8,
    PmlErrBadReply = -9,
    PmlErrChannelClosed = -10,
    PmlErrNotAvailable = -11,
    PmlErrUnavailableObject = -12,
    PmlErrRefusedObject = -13,
};

} // namespace qvr::pml
