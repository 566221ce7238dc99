#pragma once
// The driver's settings, read from the machine's registry under
// HKLM\Software\Varnholt\VH Fleetdesk\Applet Manager\Applets\Transport\MLC.
// Every value has a default, so the driver works with an empty registry.
// Per-port values are named by the port's prefix ("QVRPORT,LPT1" ...)
// followed directly by the setting's name; driver-wide values carry no
// prefix. A value is read as at most 4 bytes of any type (zero-filled) and
// cut to its low 16 bits; a missing or longer value gives the default.

#include "platform/vxd/VxdServices.h"
#include "port_driver/P1284Types.h"

#include <cstddef>
#include <cstdint>

namespace qvr::port_driver {

constexpr size_t kSettingNameBuffer = 50; // characters, terminator included

// Per port.
constexpr const char* kPortCapabilities = "PortCapabilities";
constexpr const char* kDeviceCapabilities = "DeviceCapabilities";
constexpr const char* kDefaultInputMode = "DefaultInputMode";
constexpr const char* kDefaultOutputMode = "DefaultOutputMode";
constexpr const char* kDefaultOutputTimeout = "DefaultOutputTimeout";
constexpr const char* kDefaultInputTimeout = "DefaultInputTimeout";
constexpr const char* kRelaxState32Timeout = "RelaxState32Timeout";
constexpr const char* kSynchronousWrites = "SynchronousWrites";
constexpr const char* kNibbleDelayTime = "NibbleDelayTime";
// Driver-wide.
constexpr const char* kMapErrorCodes = "MapErrorCodes";
constexpr const char* kEnableTimeouts = "EnableTimeouts";

constexpr uint16_t kDefaultTimeoutMs = 330;

// The per-port value `name` of port 0 to 2; `fallback` for an index of 3 or
// more and whenever the value cannot be read.
uint16_t ReadPortSetting(vxd::VxdServices& services, uint16_t port_index, const char* name,
                         uint16_t fallback);

// The driver-wide value `name`, or `fallback`.
uint16_t ReadGlobalSetting(vxd::VxdServices& services, const char* name, uint16_t fallback);

} // namespace qvr::port_driver
