#pragma once
// The tick count the layer measures timers and time-outs with, and the real
// time a span of ticks takes on this machine.

#include <cstdint>

namespace qvr::user {

// Milliseconds of the machine's tick count; wraps at 32 bits.
uint32_t tick_count();

// Real milliseconds that `ticks` ticks of the machine's clock take (at least
// 1 for a non-zero span).
int64_t real_ms_for(uint32_t ticks);

// True when tick `a` is at or after tick `b`, across the wrap.
inline bool tick_reached(uint32_t now, uint32_t due) { return static_cast<int32_t>(now - due) >= 0; }

} // namespace qvr::user
