#pragma once
// The driver speaks the link vocabulary it shares with the port link library
// (include/qvr1284) under its own namespace.

#include "qvr1284/DriverInterface.h"
#include "qvr1284/P1284Types.h"
#include "qvr1284/TimeWindow.h"

namespace qvr::port_driver {
using namespace qvr::p1284;
} // namespace qvr::port_driver
