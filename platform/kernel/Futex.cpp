/*
 * Wraps the futex system calls and does the deadline arithmetic for them. A caller reads its
 * words, passes them to wait_any with the values seen and, when Changed comes back, checks its
 * condition and may wait again. Deadlines from deadline_after are absolute, so repeated waits
 * don't extend the limit.
 */
#include "platform/kernel/Futex.h"

#include <cerrno>
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qvr::kernel::futex {

static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free);

Woke wait_any(std::span<const Watch> watches, const std::optional<timespec>& deadline) {
    futex_waitv list[FUTEX_WAITV_MAX] = {};
    size_t n = 0;
    for (const Watch& w : watches) {
        // A word listed twice is kept once, with the seen value of its first Watch.
        bool duplicate = false;
        for (size_t i = 0; i < n; ++i)
            duplicate |= list[i].uaddr == reinterpret_cast<uintptr_t>(w.word);
        if (duplicate || n == FUTEX_WAITV_MAX)
            continue;
        list[n].val = w.seen;
        list[n].uaddr = reinterpret_cast<uintptr_t>(w.word);
        list[n].flags = FUTEX_32;
        ++n;
    }
    const timespec* limit = deadline ? &*deadline : nullptr;
    const long r = ::syscall(SYS_futex_waitv, list, n, 0, limit, CLOCK_MONOTONIC);
    if (r < 0 && errno == ETIMEDOUT)
        return Woke::TimedOut;
    return Woke::Changed; // woken, value already changed (EAGAIN) or interrupted
}

void wake_all(const std::atomic<uint32_t>* word) {
    ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

timespec deadline_after(int64_t nanoseconds) {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // The carry keeps tv_nsec below one second: adding 1.5 s to a tv_nsec of 700000000 gives total
    // 1200000000, so tv_sec grows by 2 and 200000000 remains.
    const int64_t total = ts.tv_nsec + nanoseconds % 1000000000;
    ts.tv_sec += nanoseconds / 1000000000 + total / 1000000000;
    ts.tv_nsec = total % 1000000000;
    return ts;
}

bool passed(const timespec& deadline) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

} // namespace qvr::kernel::futex
