#pragma once
// Futex primitives on 32-bit words in memory shared between processes
// (internal to the kernel library). All operations use the shared (not
// process-private) futex keys, the same the kernel uses when it marks a
// robust mutex of a dead thread.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <time.h>

namespace qvr::kernel::futex {

// One word to sleep on and the value it was seen holding.
struct Watch {
    const std::atomic<uint32_t>* word;
    uint32_t seen;
};

enum class Woke { Changed, TimedOut };

// Sleeps until one of the words may have left its seen value, or until the
// absolute CLOCK_MONOTONIC deadline (none: no limit). Returns Changed at
// once when a word no longer holds its seen value; spurious wake-ups are
// possible, so callers re-check their condition. At most 128 watches.
Woke wait_any(std::span<const Watch> watches, const std::optional<timespec>& deadline);

// Wakes every sleeper on the word.
void wake_all(const std::atomic<uint32_t>* word);

// CLOCK_MONOTONIC now plus a real duration in nanoseconds.
timespec deadline_after(int64_t nanoseconds);
bool passed(const timespec& deadline);

} // namespace qvr::kernel::futex
