/*
 * Looks up one registry value per call, opening the key path afresh and closing it again, so
 * nothing is cached between calls. Per-port and driver-wide reads differ only in how the value
 * name is built.
 */
#include "port_driver/Settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qvr::port_driver {

namespace {

using vxd::VxdServices;

// Appends `text` to the NUL-terminated `buffer` of `size` characters,
// keeping what fits.
void AppendLimited(char* buffer, size_t size, const char* text) {
    size_t used = std::strlen(buffer);
    // One character is held back for the terminator. The buffer must already hold a terminated
    // string, or this unsigned subtraction could wrap.
    size_t room = size - used - 1;
    size_t take = std::min(std::strlen(text), room);
    std::memcpy(buffer + used, text, take);
    buffer[used + take] = '\0';
}

uint16_t ReadSetting(VxdServices& services, const char* value_name, uint16_t fallback) {
    VxdServices::RegKey applets = 0;
    if (services.reg_open_key(VxdServices::kLocalMachine, kSettingsKey, &applets) != 0)
        return fallback;
    VxdServices::RegKey transport = 0;
    if (services.reg_open_key(applets, kSettingsSubkey, &transport) != 0) {
        services.reg_close_key(applets);
        return fallback;
    }
    // Room for 4 bytes, zero-filled, so a shorter value reads as its own bytes.
    uint8_t bytes[4] = {0, 0, 0, 0};
    uint32_t type = 0;
    uint32_t size = sizeof bytes;
    // Starts as the fallback, so a failed query needs no branch of its own.
    uint32_t value = fallback;
    if (services.reg_query_value(transport, value_name, &type, bytes, &size) == 0)
        value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                uint32_t(bytes[3]) << 24;
    services.reg_close_key(transport);
    services.reg_close_key(applets);
    // The bytes 4A 01 00 00 give 0x014A, which is 330.
    return uint16_t(value & 0xFFFF);
}

} // namespace

uint16_t ReadPortSetting(VxdServices& services, uint16_t port_index, const char* name, uint16_t fallback) {
    if (port_index >= 3)
        return fallback;
    char value_name[kSettingNameBuffer] = {};
    char prefix[16];
    // Names count ports from 1: index 1 with "SynchronousWrites" becomes
    // "QVRPORT,LPT2SynchronousWrites".
    std::snprintf(prefix, sizeof prefix, "QVRPORT,LPT%u", unsigned(port_index + 1));
    AppendLimited(value_name, sizeof value_name, prefix);
    AppendLimited(value_name, sizeof value_name, name);
    return ReadSetting(services, value_name, fallback);
}

uint16_t ReadGlobalSetting(VxdServices& services, const char* name, uint16_t fallback) {
    return ReadSetting(services, name, fallback);
}

} // namespace qvr::port_driver
