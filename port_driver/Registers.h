#pragma once
// Register map of a standard PC parallel port with the ECP extensions, and
// the bit names the driver uses. Offsets are from the port base.
//
// Active-low rule, stated once: a control bit of 1 drives nStrobe, nAutoFd
// and nSelectIn low and nInit high; status bit 7 reads 1 while the Busy line
// is low. IEEE 1284 renames the lines per mode: nFault is nDataAvail (nibble)
// and nPeriphRequest (ECP), Select is XFlag, PError is AckDataReq (nibble)
// and nAckReverse (ECP), nAck is PtrClk / PeriphClk, Busy is PeriphAck;
// nAutoFd is HostBusy / HostAck, nStrobe is HostClk, nInit is
// nReverseRequest, nSelectIn is 1284Active.

#include <cstdint>

namespace qvr::port_driver {

constexpr uint16_t kDataOffset = 0;
constexpr uint16_t kStatusOffset = 1;
constexpr uint16_t kControlOffset = 2;
constexpr uint16_t kEcpFifoOffset = 0x400; // also cnfgA in configuration mode
constexpr uint16_t kCnfgBOffset = 0x401;
constexpr uint16_t kEcrOffset = 0x402;

// Status register.
constexpr uint8_t kStNFault = 0x08;  // nDataAvail, nPeriphRequest
constexpr uint8_t kStSelect = 0x10;  // XFlag
constexpr uint8_t kStPError = 0x20;  // AckDataReq, nAckReverse
constexpr uint8_t kStNAck = 0x40;    // PtrClk, PeriphClk
constexpr uint8_t kStNotBusy = 0x80; // 1 while Busy (PeriphAck) is low

// Control register.
constexpr uint8_t kCtlStrobe = 0x01;   // 1: nStrobe (HostClk) low
constexpr uint8_t kCtlAutoFd = 0x02;   // 1: nAutoFd (HostBusy, HostAck) low
constexpr uint8_t kCtlNInit = 0x04;    // 1: nInit (nReverseRequest) high
constexpr uint8_t kCtlSelectIn = 0x08; // 1: nSelectIn (1284Active) low
constexpr uint8_t kCtlIrqEnable = 0x10;
constexpr uint8_t kCtlDirection = 0x20; // 1: data lines are input

// Compatibility-mode idle: nInit high, nSelectIn low.
constexpr uint8_t kCtlCompatIdle = 0x0C;

// Extended control register values the driver writes; the mode field is
// bits 7 to 5.
constexpr uint8_t kEcrStandard = 0x14;
constexpr uint8_t kEcrPs2 = 0x34;
constexpr uint8_t kEcrEcp = 0x74;
constexpr uint8_t kEcrFifoTest = 0xD4;
constexpr uint8_t kEcrConfiguration = 0xF4;
constexpr uint8_t kEcrFifoEmpty = 0x01;
constexpr uint8_t kEcrFifoFull = 0x02;

// The 8254 timer's counter 0 and command port.
constexpr uint16_t kPitCounter0 = 0x40;
constexpr uint16_t kPitCommand = 0x43;

// The BIOS data area's table of LPT port bases, one 16-bit word per index.
constexpr uint32_t kBiosLptTable = 0x408;

} // namespace qvr::port_driver
