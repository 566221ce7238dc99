#pragma once
// What a printer file says about the printer above the IEEE 1284 link: its
// MLC side (revision, packet sizes per socket, the print buffer, faults to
// inject), its management side (object values, timings, faults), its print
// engine (speed, drying, paper) and the conditions it starts in. Part of PrinterConfig (PortConfig.h gives the
// file's sections).

#include "sim/PmlObjectStore.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvr::sim {

// How the printer spoils a reply: late (after `delay_ms`), never, with a length
// that is not the command's, as another command's reply, with a header that
// is garbage, or cut short (fewer bytes than its header says).
enum class ReplyFaultKind { Late, Never, WrongLength, WrongCommand, GarbledHeader, CutShort };

struct MlcReplyFault {
    uint8_t command = 0;      // the host command whose reply it spoils (0x00 Init .. 0x08 Exit)
    ReplyFaultKind kind = ReplyFaultKind::Never;
    uint32_t delay_ms = 0;
    uint32_t occurrence = 0;  // 1-based count of that command; 0: every time
};

struct MlcSocketSizes {
    uint16_t host_to_printer = 0x1000; // packet sizes the printer answers, header included
    uint16_t printer_to_host = 0x0406;
    std::optional<uint8_t> status_level; // answered instead of the level the host asks for
};

// How the printer echoes what socket 6 takes: as it came, not at all, with
// two bytes altered so that their sum stays (one up, the next down), each
// packet's echo split over two packets, or late by `delay_ms`.
enum class LoopbackKind { Echo, Silent, Altered, Split, Slow };

struct LoopbackConfig {
    LoopbackKind kind = LoopbackKind::Echo;
    uint32_t delay_ms = 0; // Slow
};

struct MlcConfig {
    uint8_t revision = 3;
    std::map<uint8_t, MlcSocketSizes> sockets; // the printer's largest packet per socket (default above)
    uint16_t print_buffer_packets = 8;         // socket 2: packets the printer buffers ahead of the engine
    uint16_t echo_buffer_packets = 4;          // socket 6
    std::vector<MlcReplyFault> faults;
    LoopbackConfig loopback;
};

// The loopback's words in the printer file and in qvrsim: "echo", "silent",
// "altered", "split", "slow <ms>".
std::optional<LoopbackConfig> parse_loopback(const std::vector<std::string>& words);
std::string format_loopback(const LoopbackConfig& loopback);

// How the printer spoils a management reply or a trap.
enum class PmlFaultKind { NoReply, Late, OtherOid, TrapBurst, TruncatedTrap };

struct PmlFault {
    PmlFaultKind kind = PmlFaultKind::NoReply;
    int request = -1;        // request command (0x00 Get, 0x04 Set, 0x05, 0x06); -1 any (replies only)
    uint32_t delay_ms = 0;   // Late
    uint32_t count = 0;      // TrapBurst: copies of each trap
    uint32_t occurrence = 0; // 1-based count of the requests of that command (of traps); 0: every time
};

struct PmlConfig {
    std::vector<std::pair<pml::Oid, pml::Object>> objects; // added to, or replacing, the default objects
    uint32_t clean_ms = 2000;                              // busy after a clean (200: twice as long), the engine too
    std::vector<PmlFault> faults;
};

// How the print engine behind socket 2 paces the pages (its clean takes the
// management side's clean_ms, so the busy bits and the engine agree).
struct PrintingConfig {
    uint32_t rows_per_second = 0; // 0: as fast as the bytes come
    uint32_t drying_ms = 0;       // after each page; 0: none
    uint32_t sheets = 0;          // paper runs out after this many; 0: never
};

struct PrinterLayersConfig {
    MlcConfig mlc;
    PmlConfig pml;
    PrintingConfig engine;
    // Conditions set at start, as "name value" commands of qvrsim ("paper-out on").
    std::vector<std::string> conditions;
};

} // namespace qvr::sim
