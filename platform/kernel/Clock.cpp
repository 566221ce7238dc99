/*
 * Turns CLOCK_MONOTONIC into machine milliseconds, and machine durations back into real ones.
 * Ticks are multiplied by the scale and real_duration divides by it, so a sleep of n ms lasts
 * about n ticks at any scale. Scale and tick offset sit in function-local statics, so changing the
 * environment after their first use has no effect.
 */
#include "platform/kernel/Clock.h"

#include "platform/machine/Machine.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <time.h>

namespace qvr::kernel {
namespace {

double parse_scale(const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(v) || v <= 0)
        return 1.0;
    return v;
}

double read_scale() {
    if (const char* env = std::getenv("QVR_TIME_SCALE"); env && *env)
        return parse_scale(env);
    std::ifstream in(machine::root() / "time_scale");
    std::string text;
    if (in >> text)
        return parse_scale(text);
    return 1.0;
}

uint32_t read_tick_offset() {
    const char* env = std::getenv("QVR_TICK_OFFSET");
    // Base 0 accepts hex with a 0x prefix as well as decimal.
    return env && *env ? static_cast<uint32_t>(std::strtoull(env, nullptr, 0)) : 0;
}

uint32_t tick_offset() {
    static const uint32_t offset = read_tick_offset();
    return offset;
}

} // namespace

double time_scale() {
    static const double scale = read_scale();
    return scale;
}

uint32_t get_tick_count() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const long double real_ms = static_cast<long double>(ts.tv_sec) * 1000.0L + ts.tv_nsec / 1e6L;
    // The step through 64 bits matters: converting a floating value beyond 32 bits straight to
    // uint32_t is undefined, while narrowing an integer wraps modulo 2^32.
    return static_cast<uint32_t>(static_cast<uint64_t>(real_ms * time_scale())) + tick_offset();
}

std::chrono::nanoseconds real_duration(uint32_t ms) {
    return std::chrono::nanoseconds(static_cast<int64_t>(std::llround(static_cast<double>(ms) * 1e6 / time_scale())));
}

void sleep_ms(uint32_t ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(real_duration(ms));
}

} // namespace qvr::kernel
