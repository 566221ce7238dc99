#pragma once
// The steps every pump of a thread takes: handle the messages sent to it,
// take a posted message, the quit request or a timer that matches a filter,
// and sleep until something changes.

#include "platform/user/Queue.h"
#include "platform/user/Types.h"

#include <cstdint>

namespace qvr::user {

struct Filter {
    HWND hwnd = 0;
    UINT min = 0;
    UINT max = 0;
    bool matches(HWND target, UINT message) const;
};

enum class Removal { Keep, Remove };

// Handles the oldest message sent to `me` by another thread, if any, with
// the window's procedure; true when one was handled.
bool handle_one_sent(QueueRef me);

// Handles every message sent to `me` until none is left.
void handle_all_sent(QueueRef me);

// Takes the next message of the thread that matches the filter (posted, then
// quit, then a due timer); false when there is none.
bool take_message(QueueRef me, const Filter& filter, Removal removal, MSG* out);

// What a sleeping thread waits for besides sent messages and replies.
enum class WakeOn { Anything, Replies };
enum class Idle { Counts, DoesNotCount };

// Sleeps until the queue changes, a due timer matching the filter (WakeOn::
// Anything) comes due, or `timeout_ticks` pass (negative: no limit). With
// Idle::Counts the thread counts as waiting for input while it sleeps. Does
// not sleep when a message matching the filter, or a sent message, is there,
// nor when the queue changed since `seen` (a value of change_count) when
// given: so a caller that tested its own condition under the table lock
// misses no wake-up.
// `max_real_ms` (when not negative) bounds the sleep in real time as well,
// for callers that must look around now and then.
void sleep_for_input(QueueRef me, const Filter& filter, WakeOn wake_on, Idle idle, int64_t timeout_ticks,
                     const uint32_t* seen = nullptr, int64_t max_real_ms = -1);

// The queue's change counter (the caller holds the table lock).
uint32_t change_count(Tables& t, QueueRef me);

} // namespace qvr::user
