/*
 * Reads the monotonic clock as milliseconds cut to 32 bits, so setting the wall clock doesn't
 * disturb intervals.
 */
#include "platform/user/Clock.h"

#include <ctime>

namespace qvr::user {

uint32_t tick_count() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

int64_t real_ms_for(uint32_t ticks) { return ticks; }

} // namespace qvr::user
