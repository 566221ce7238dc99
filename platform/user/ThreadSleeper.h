#pragma once
// How a thread's pumps sleep. By default a pump with nothing to do waits on
// its queue's futex word; a screen backend that shares the thread with its
// own event loop installs a sleeper, which waits for the word to change and
// for the loop's events at once, without polling.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace qvr::user {

class ThreadSleeper {
public:
    virtual ~ThreadSleeper() = default;
    // Returns once `word` no longer holds `expected` (or a wake on it), once
    // the sleeper's own events came and were handled, or after `timeout`
    // (none: no limit). May return early; the pump looks again.
    virtual void sleep(std::atomic<uint32_t>& word, uint32_t expected,
                       std::optional<std::chrono::nanoseconds> timeout) = 0;
};

// The calling thread's sleeper; null restores the futex wait. The sleeper
// outlives its installation.
void set_thread_sleeper(ThreadSleeper* sleeper);
ThreadSleeper* thread_sleeper();

} // namespace qvr::user
