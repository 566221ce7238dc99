#pragma once
// Machine time: a 32-bit wrapping millisecond tick, sleeps and the machine's
// time scale.
//
// The time scale makes machine time run faster than real time (scale 100: a
// machine second lasts 10 real milliseconds), for ticks, sleeps, wait
// time-outs and timers alike, so tests of long waits run fast. It is read
// once per process: from QVR_TIME_SCALE in the environment (children inherit
// it), else from the file "time_scale" in the machine root, else 1. Scales
// below 1 slow the machine down; values that are not positive numbers count
// as 1.

#include <chrono>
#include <cstdint>

namespace qvr::kernel {

// Machine milliseconds since an arbitrary start, the same in every process of
// the machine; wraps around after 2^32. QVR_TICK_OFFSET in the environment
// (read once per process, inherited by children) is added to it, so that a
// test can place the wrap a moment ahead.
uint32_t get_tick_count();

// Sleeps ms machine milliseconds (0: yields).
void sleep_ms(uint32_t ms);

double time_scale();

// The real duration of ms machine milliseconds.
std::chrono::nanoseconds real_duration(uint32_t ms);

} // namespace qvr::kernel
