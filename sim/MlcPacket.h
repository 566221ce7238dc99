#pragma once
// The MLC packet as both ends of the link frame it: a 6-byte header (host
// socket, printer socket, big-endian length counting the header, credit,
// control), then the payload. Packets on the transaction channel (sockets 0
// and 0) carry a command byte first; a reply carries the command with bit 7
// set, then a result byte (0 = success).

#include <cstdint>
#include <span>
#include <vector>

namespace qvr::sim::mlc {

constexpr size_t kHeaderSize = 6;
// The ECP channel address the link runs on once it has started.
constexpr int kLinkChannel = 0x4D;
// The longest transaction payload either end takes.
constexpr size_t kMaxTransactionPayload = 64;

enum Command : uint8_t {
    kInit = 0x00,
    kOpen = 0x01,
    kClose = 0x02,
    kCredit = 0x03,
    kCreditRequest = 0x04,
    kDebit = 0x05,
    kConfigSocket = 0x07,
    kExit = 0x08,
    kError = 0x7F,
    kReplyBit = 0x80,
};

// Result bytes of the printer's replies.
enum Result : uint8_t {
    kOk = 0x00,
    kUnknownSocket = 0x01, // not a socket this printer has
    kSocketBusy = 0x02,    // open already, or another host socket holds it
    kNotOpen = 0x03,       // no open channel on these sockets
    kBadRequest = 0xFF,    // a command this printer does not know
};

// Printer sockets.
constexpr uint8_t kPmlSocket = 1;
constexpr uint8_t kPrintSocket = 2;
constexpr uint8_t kEchoSocket = 6;

struct Header {
    uint8_t host_socket = 0;
    uint8_t printer_socket = 0;
    uint16_t length = kHeaderSize;
    uint8_t credit = 0;
    uint8_t control = 0;
};

inline Header parse_header(std::span<const uint8_t> b) {
    return Header{b[0], b[1], uint16_t(b[2] << 8 | b[3]), b[4], b[5]};
}

// A whole packet: the header with the length filled in, then the payload.
inline std::vector<uint8_t> packet(uint8_t host_socket, uint8_t printer_socket, uint8_t credit,
                                   std::span<const uint8_t> payload) {
    std::vector<uint8_t> p;
    p.reserve(kHeaderSize + payload.size());
    const size_t length = kHeaderSize + payload.size();
    p.insert(p.end(), {host_socket, printer_socket, uint8_t(length >> 8), uint8_t(length), credit, 0});
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

inline std::vector<uint8_t> transaction(std::initializer_list<uint8_t> payload) {
    return packet(0, 0, 0, std::span<const uint8_t>(payload.begin(), payload.size()));
}

inline void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

inline uint16_t get16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

} // namespace qvr::sim::mlc
