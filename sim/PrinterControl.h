#pragma once
// The commands that change a running simulated printer, as qvrsim and the
// printer file's [conditions] section give them: a condition and its state,
// an object's value, an MLC or PML event or fault, or "status". Parsing
// checks a command whole, so a bad one changes nothing.
//
//   status                                  conditions, sockets, objects, pages
//   paper-out | paper-jam | ... on|off      a condition reported in a bit (see conditions())
//   door open|closed
//   cartridge-missing | cartridge-incorrect | cartridge-misinstalled | cartridge-failed
//       none|orange|purple|both             which cartridges
//   cartridges-changed none|orange|purple|both
//   internal-error <code>|off
//   busy on|off,  drying on|off [seconds],  offline on|off (as a printer turned off: no negotiation)
//   not-responding on|off                   the printer stops answering on the wire
//   other-printer on|off                    a device ID and product number of another model
//   device-id <text...>|default             the device ID it sends, its words joined by blanks (default: as configured)
//   object <oid> <value>                    the printer sets an object (traps as enabled)
//   mlc credit|debit <socket> <n>,  mlc credit-request <socket>,  mlc error <code>,  mlc reset
//   mlc fault <command> late <ms> [n] | never|wrong-length|wrong-command|garbled-header|cut-short [n]
//   mlc fault clear
//   mlc loopback echo|silent|altered|split|slow <ms>   how socket 6 echoes
//   pml fault no-reply|other-oid [request [n]] | late <ms> [request [n]] | trap-burst <copies> |
//       truncated-trap [n],  pml fault clear

#include "platform/base/Result.h"
#include "sim/PrinterStack.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qvr::sim {

// A checked command: applying it changes the printer and gives the text to show.
using PrinterCommand = std::function<std::string(PrinterStack&)>;

// Splits a command line at blanks (at most 16 words of 256 bytes).
Result<std::vector<std::string>> split_command(std::string_view line);
Result<PrinterCommand> parse_printer_command(const std::vector<std::string>& words);

// Makes a continue or restart written to the printer clear the conditions it resolves.
void install_resolve_handler(PrinterStack& printer);

// The names of the conditions, for help texts.
std::vector<std::string> condition_names();

} // namespace qvr::sim
