#pragma once
// The window layer's ticks: the machine's tick count (which follows the
// machine's time scale, see platform/kernel/Clock.h) as the timers and
// time-outs of the window and message calls use it.

#include "platform/kernel/Clock.h"

#include <cstdint>

namespace qvr::user {

inline uint32_t tick_count() { return kernel::get_tick_count(); }

// True when tick `now` is at or after tick `due`, across the wrap.
inline bool tick_reached(uint32_t now, uint32_t due) { return static_cast<int32_t>(now - due) >= 0; }

} // namespace qvr::user
