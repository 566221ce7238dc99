#pragma once
// The driver's Win32 device I/O-control interface: codes 0 and -1 for the
// handles opened and closed on the driver, codes 1 to 17 for the link
// operations, each with its parameter block P1284Request in the input
// buffer. The codes and block sizes are qvr1284/DriverInterface.h's.
//
// P1284Request is a row of 32-bit little-endian slots: slot 0 receives the
// operation's P1284Result, the others carry its arguments (handles, values,
// and 32-bit addresses of the caller's buffers, which the kernel host has
// marshalled into its own address space below 4 GiB). The block is read and
// written in place.
//
// The call's answer is 0 for every code the table knows, whatever the
// operation's outcome (slot 0 carries that), 1 for the close of the last
// handle, 50 for an unknown code, and 87 for a block too short for its code
// (the block is then not touched). A handle that is not one of an open port
// is never used: the operation answers 0x8000 in slot 0.

#include "port_driver/Driver.h"
#include "port_driver/P1284Types.h"
#include "platform/vxd/VxdServices.h"

#include <cstdint>

namespace qvr::port_driver {

constexpr uint32_t kIoctlAnswerOk = vxd::kErrorSuccess;
constexpr uint32_t kIoctlAnswerLastClose = 1;
constexpr uint32_t kIoctlAnswerNotSupported = vxd::kErrorNotSupported;
constexpr uint32_t kIoctlAnswerBadBlock = vxd::kErrorInvalidParameter;

// Handles one Win32 device I/O-control call.
uint32_t W32_DeviceIoControl(Driver& driver, const vxd::DeviceIoParams& params);

// Closes every open port, LPT1 to LPT3: the last client handle has gone.
void CleanupAllPorts(Driver& driver);

} // namespace qvr::port_driver
