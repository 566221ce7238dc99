#pragma once
// What the driver and the port link library both speak across the driver's
// I/O-control interface: the control codes and the size of each code's
// parameter block, the size of a port context copy, the port names, and the
// registry key that holds the link's settings.

#include <cstdint>

namespace qvr::p1284 {

// Win32 device I/O-control codes. 0 and -1 are the system's own (a handle
// opened and closed on the driver); 1 to 17 are the link operations, each
// with a P1284Request block (slot 0 the result) in the input buffer.
constexpr int32_t kIoctlOpenHandle = 0;
constexpr int32_t kIoctlCloseHandle = -1;
enum IoctlCode : int32_t {
    kIoctlMapError = 1,
    kIoctlOpen = 2,
    kIoctlClose = 3,
    kIoctlRead = 4,
    kIoctlWrite = 5,
    kIoctlDeviceId = 6,
    kIoctlOpenDeviceId = 7,
    kIoctlSetInputMode = 8,
    kIoctlSetOutputMode = 9,
    kIoctlSetChannel = 10,
    kIoctlPing = 11,
    kIoctlDeviceCaps = 12,
    kIoctlDefaultModes = 13,
    kIoctlCurrentModes = 14,
    kIoctlGetDcb = 15,
};
constexpr int32_t kIoctlLastCode = 17;

// The bytes of the parameter block per code, as the port link library sends them.
constexpr uint32_t kRequestBytes[kIoctlLastCode + 1] = {0, 8, 12, 8, 20, 20, 20, 20, 12, 12, 12, 8, 12, 12, 12, 12, 0, 0};

// The bytes of the port context that code 15 copies out.
constexpr uint32_t kDcbCopySize = 80;

// The link's settings: HKLM\<kSettingsKey>\<kSettingsSubkey>.
constexpr const char* kSettingsKey = "Software\\Varnholt\\VH Fleetdesk\\Applet Manager\\Applets";
constexpr const char* kSettingsSubkey = "Transport\\MLC";

constexpr uint16_t kNoPortIndex = 0xFFFF;

// "LPT1" to "LPT3" in any case, optionally followed by one colon, give 0 to
// 2; anything else (COM ports included) gives kNoPortIndex. Reads no further
// than the first character that does not fit, so an unterminated or
// over-long name from user mode is never overrun beyond 6 characters.
constexpr uint16_t PortIndexFromName(const char* name) {
    if (name == nullptr)
        return kNoPortIndex;
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    if (upper(name[0]) != 'L' || upper(name[1]) != 'P' || upper(name[2]) != 'T')
        return kNoPortIndex;
    const char digit = name[3];
    if (digit < '1' || digit > '3')
        return kNoPortIndex;
    const char* rest = name + 4;
    if (*rest == ':')
        ++rest;
    if (*rest != '\0')
        return kNoPortIndex;
    return uint16_t(digit - '1');
}

} // namespace qvr::p1284
