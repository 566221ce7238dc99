#pragma once
// What the tests and qvrtestreceiver share: its control messages and the name
// of the event it sets after each log line.

#include "platform/kernel/Process.h"
#include "platform/user/Types.h"

#include <string>

namespace qvr::monitor::testing {

// The toolbox's own follow-up message to its receiver window (wParam 1: end now).
inline constexpr UINT kBackEndControlMessage = 0x481;

enum : UINT {
    ControlHold = WM_USER + 0xA0,
    ControlAck,
    ControlCancel,
    ControlAskEnd,
    ControlForceEnd,
    ControlStallEnd,
    ControlRegister,
    ControlIgnoreInit,
};

inline std::string receiver_log_event(kernel::ProcessId pid) { return "QvrTestReceiverLog" + std::to_string(pid); }

} // namespace qvr::monitor::testing
