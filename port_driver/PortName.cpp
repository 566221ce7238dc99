/*
 * Maps a printer port name to its table index, testing characters from left to right and stopping
 * at the first misfit.
 */
#include "port_driver/PortName.h"

namespace qvr::port_driver {

uint16_t PortIndexFromName(const char* name) {
    if (name == nullptr)
        return kNoPortIndex;
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    if (upper(name[0]) != 'L' || upper(name[1]) != 'P' || upper(name[2]) != 'T')
        return kNoPortIndex;
    char digit = name[3];
    if (digit < '1' || digit > '3')
        return kNoPortIndex;
    const char* rest = name + 4;
    if (*rest == ':')
        ++rest;
    if (*rest != '\0')
        return kNoPortIndex;
    // "lpt2:" passes each test and gives 1.
    return uint16_t(digit - '1');
}

} // namespace qvr::port_driver
