#pragma once
// The printer's status as the PML manager reads it: the product number and
// the condition objects (paper and door, mechanism, cartridges, internal
// error, busy, drying, responding), each read with one request of a client
// registered for the port without notifications.
//
// It needs the port's MLC link: call it while no raw link holds the port.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvr::demo {

struct PrinterStatus {
    std::string product_number;          // without its two bytes of character set
    std::vector<std::string> conditions; // in words, empty when the printer is ready
    std::vector<std::string> unreadable; // the objects the printer did not answer, with the error
    std::optional<bool> busy;            // nothing when it could not be read
};

// 1 and the status, or the PML error of the registration (the status then
// says nothing).
int32_t read_printer_status(int32_t port, PrinterStatus& status);

// "Printer status (PML, LPT1, <when>)" and one line each for the product
// number, the conditions and what could not be read; false when the PML
// manager refused the registration.
bool show_printer_status(int32_t port, const char* when);

// The text of a PmlError ("-8 (time-out)").
std::string describe_pml_error(int32_t code);

} // namespace qvr::demo
