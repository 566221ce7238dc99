#pragma once
// The exit code of a test's client process, awaited under a watchdog: a
// client still running after `watchdog_ms` machine milliseconds is killed and
// reported as 999 (998 when its code cannot be read).

#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"

#include <csignal>
#include <cstdint>

namespace qvr::mlc {

inline uint32_t client_exit_code(const kernel::StartedProcess& p, uint32_t watchdog_ms) {
    auto w = kernel::wait_for_single(p.handle, watchdog_ms);
    if (!w.ok() || w->status == kernel::WaitStatus::TimedOut) {
        ::kill(static_cast<pid_t>(p.id), SIGKILL);
        return 999;
    }
    auto code = kernel::process_exit_code(p.handle);
    return code.ok() ? *code : 998;
}

} // namespace qvr::mlc
