#pragma once
// The shell of QVRPORTK as the kernel host sees it: the device descriptor
// QVRPORTK_DDB (the module's only export), and the control procedure that
// answers the system's control messages:
//   0x1B dynamic init  creates the driver-wide state and registers the
//                      statistics (best effort); always succeeds
//   0x1C dynamic exit  removes the statistics and drops the state; ports
//                      were closed with the last client handle
//   0x23 device I/O control  see DeviceIoControl.h
//   kHostQueryPortHandles    the kernel host's own question: the handles of
//                      the ports open right now, so that it refuses any
//                      other handle before it reaches the driver
//   anything else      succeeds and does nothing
// One driver-wide state per load of the module: every load starts afresh.

#include "platform/vxd/VxdServices.h"

#include <cstdint>

extern "C" {

// The descriptor: device 0x39D6, version 1.0, name "QVRPORTK", no
// particular initialisation order.
extern const qvr::vxd::VxdDescriptor QVRPORTK_DDB;

}

namespace qvr::port_driver {

uint32_t ControlProc(uint32_t message, vxd::VxdServices& services, vxd::DeviceIoParams* params);

// The descriptor's entry points for V86-mode and protected-mode callers:
// function 1 answers 1, function 2 answers 2, any other 0. Nothing calls
// them.
uint32_t V86_API(uint32_t function);
uint32_t PM_API(uint32_t function);

} // namespace qvr::port_driver
