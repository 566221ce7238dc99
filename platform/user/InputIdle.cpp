// Waiting for a process to wait for input: the call of InputIdle.h.

#include "platform/user/InputIdle.h"

#include "platform/user/Queue.h"
#include "platform/user/UserTicks.h"

#include <fstream>
#include <string>

namespace qvr::user {
namespace {

// How often (real time) a waiter looks whether the process still lives.
constexpr std::chrono::nanoseconds kLivenessPoll = std::chrono::milliseconds(20);

// A process counts as ended once it is a zombie: its threads are gone even
// when its parent has not collected it yet.
bool process_lives(DWORD pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!pid || !std::getline(in, stat))
        return false;
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size())
        return false;
    const char state = stat[paren + 2];
    return state != 'Z' && state != 'X' && state != 'x';
}

bool has_idle_thread(Tables& t, DWORD pid) {
    for (uint32_t i = 0; i < kMaxQueues; ++i) {
        QueueSlot& q = t.queues[i];
        if (q.state == QueueState::Live && q.pid == pid && q.idle && queue_alive(t, QueueRef{i, q.generation}))
            return true;
    }
    return false;
}

} // namespace
} // namespace qvr::user

using namespace qvr::user;

extern "C" {

DWORD WaitForInputIdle(DWORD processId, DWORD milliseconds) {
    Tables* t = tables();
    if (!t)
        return WAIT_FAILED;
    const uint32_t start = tick_count();
    for (;;) {
        uint32_t seen;
        {
            TableLock lock;
            if (has_idle_thread(*t, processId))
                return 0;
            seen = t->idle_signal.load();
        }
        if (!process_lives(processId))
            return WAIT_FAILED;
        std::chrono::nanoseconds wait = kLivenessPoll;
        if (milliseconds != INFINITE) {
            const uint32_t spent = tick_count() - start;
            if (spent >= milliseconds)
                return WAIT_TIMEOUT;
            wait = std::min(wait, qvr::kernel::real_duration(milliseconds - spent));
        }
        wait_on(t->idle_signal, seen, wait);
    }
}

} // extern "C"
