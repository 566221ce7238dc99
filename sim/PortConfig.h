#pragma once
// What one simulated parallel port is: its chip and the printer on its cable
// (or none), with the faults to inject. A machine keeps one file per port,
// <machine root>/printer/lpt1.ini to lpt3.ini, so a kernel host loads the same
// printer a test set up (Bus::from_machine).
//
// File format: one "key = value" per line, in sections; blank lines and lines
// starting with '#' or ';' are skipped; keys are case-sensitive; numbers are
// decimal or 0x hex. A file is at most 64 KiB, a line at most 4096 bytes.
// Unknown sections or keys, and values out of range, reject the whole file.
//
//   [chip]
//   kind = ecp            standard | ps2 | ecp | ecp-wrong-implementation |
//                         ecp-broken-fifo | ecr-mirrors-control
//   base = 0x378          I/O base of the data register
//   fifo_depth = 16       ECP FIFO bytes (1 to 4096)
//   implementation = 1    cnfgA bits 6-4 (ecp-wrong-implementation: default 0)
//   dma = 3               cnfgB bits 2-0, as the chip reports them
//   irq = 1               cnfgB bits 5-3 (1 = IRQ 7)
//
//   [printer]
//   present = yes         no: nothing on the cable (status lines float)
//   device_id = MFG:VH;MDL:Lumora Photo;...
//   device_id_length = 40 length field as sent (default: text + 2)
//   device_id_pause_after = 20   bytes sent before the pause
//   device_id_pause_ms = 10000   how long the printer then has no data
//   accept = 0x00 0x04 0x10 0x80 request bytes it negotiates
//   link_accept = 0x10    extensibility-link request bytes it accepts
//   condition = ready     ready | offline | paper-out | fault | stuck-busy
//   echo = on             reverse data echoes the forward bytes
//
//   [faults]              events are IEEE 1284 event numbers; the link byte's
//                         answers are 105 (nAck low) and 106 (XFlag, nAck high)
//   delay = 2 120000 [n]  answer event 2 after 120,000 us (only its n-th time;
//                         without n every time, a slow printer)
//   withhold = 36 [n]     never answer event 36 (only its n-th time)
//   forward_stop = 100 36 take 100 forward bytes, then stall the next at event 36 or 32
//   refuse = 0x10         refuse this request byte although it is accepted
//   periph_request_without_data = yes   hold nPeriphRequest low with nothing to send
//
//   [mlc]                 the printer's MLC side
//   revision = 3          what it answers to Init
//   socket = 2 0x1000 0x0406 [level]   socket, largest host-to-printer and printer-to-host
//                         packets, and the status level it answers (default: the host's)
//   print_buffer_packets = 8   socket 2 packets it buffers ahead of the print engine
//   echo_buffer_packets = 4    socket 6 likewise
//   loopback = echo       how socket 6 echoes: echo | silent (never) | altered (two
//                         bytes, their sum kept) | split (each packet's echo as two) | slow <ms>
//
//   [pml]
//   clean_ms = 2000       how long a clean keeps it and its engine busy (a super clean twice as long)
//
//   [engine]              the print engine behind socket 2 (its pages go to
//                         <machine root>/printer/pages/, LPT2's and LPT3's to lpt2/ and lpt3/ in it)
//   speed = 0             raster rows per second of model time (0: as fast as possible)
//   drying_ms = 0         drying time after each page (0: none)
//   sheets = 0            sheets in the tray; paper runs out after them (0: never)
//
//   [objects]             objects added or replaced: <oid> = <type> <access> <value>
//   1.1.3.1 = 4 1 K7702R  (types 1, 2, 8 numbers; 4 text; 5 hex bytes)
//
//   [conditions]          what it starts in, as qvrsim's commands: <word> = <rest>
//   paper-out = on
//   cartridge-missing = orange
//   mlc = fault 0x01 late 5000

#include "platform/base/Result.h"
#include "sim/PrinterLayersConfig.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qvr::sim {

enum class ChipKind {
    Standard,               // SPP: no ECR, the direction bit is ignored
    Ps2,                    // bidirectional data lines, no ECR
    Ecp,                    // ECR, FIFO, configuration registers
    EcpWrongImplementation, // ECP chip whose cnfgA reports another implementation
    EcpBrokenFifo,          // ECP chip whose FIFO never reports full and loses what overflows
    EcrMirrorsControl,      // standard port whose base+0x402 aliases the control register
};

enum class Condition { Ready, Offline, PaperOut, Fault, StuckBusy };

struct ChipConfig {
    ChipKind kind = ChipKind::Ecp;
    uint16_t base = 0x378;
    uint16_t fifo_depth = 16;
    uint8_t implementation = 1;
    uint8_t dma = 3;
    uint8_t irq = 1;
};

enum class FaultAction { Delay, Withhold };

// A handshake event the printer answers late or never.
struct EventFault {
    int event = 0;
    FaultAction action = FaultAction::Withhold;
    uint64_t delay_us = 0;
    uint32_t occurrence = 0; // 1-based; 0: every time
};

// The printer takes `after_bytes` forward bytes, then stalls the next one at
// event 36 (never acknowledges it) or event 32 (acknowledges, never releases);
// in compatibility mode it stays busy.
struct ForwardStop {
    uint64_t after_bytes = 0;
    int event = 36;
};

struct Faults {
    std::vector<EventFault> events;
    std::optional<ForwardStop> forward_stop;
    std::set<uint8_t> refused;
    bool periph_request_without_data = false;
};

struct PrinterConfig {
    std::string device_id = "MFG:VH;MDL:Lumora Photo;CMD:PJL,MLC,PCL;CLS:PRINTER;DES:VH Lumora Photo Printer;";
    std::optional<uint16_t> device_id_length;
    uint32_t device_id_pause_after = 0;
    uint32_t device_id_pause_ms = 0;
    std::set<uint8_t> accepted = {0x00, 0x04, 0x10, 0x80};
    std::set<uint8_t> link_accepted = {0x10};
    Condition condition = Condition::Ready;
    bool echo = true;
    Faults faults;
    PrinterLayersConfig layers;

    // The device ID as the printer sends it: the length field, then the text.
    std::vector<uint8_t> device_id_bytes() const;
};

struct PortConfig {
    ChipConfig chip;
    std::optional<PrinterConfig> printer = PrinterConfig{};
};

// Parses a port file's text (format above).
Result<PortConfig> parse_port_config(std::string_view text);
// The text that parses back to `config`.
std::string format_port_config(const PortConfig& config);

Result<PortConfig> load_port_config(const std::filesystem::path& file);
Result<void> save_port_config(const std::filesystem::path& file, const PortConfig& config);

// <machine root>/printer: the port files, the journal, the pages.
std::filesystem::path printer_dir();
// <machine root>/printer/lpt<index + 1>.ini
std::filesystem::path port_config_path(int index);
// Where the engine of LPT<index + 1> puts its pages: <machine root>/printer/pages
// for LPT1, pages/lpt2 and pages/lpt3 for the others (each numbers its own jobs).
std::filesystem::path pages_path(int index);

} // namespace qvr::sim
