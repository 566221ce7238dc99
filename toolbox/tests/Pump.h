#pragma once
// Takes the calling thread's messages (sent ones included) until a condition
// holds, as the toolbox's message loop would; false when it did not hold
// within the limit (real time).

#include "platform/user/User.h"

#include <chrono>

namespace qvr::toolbox::testing {

template <typename Done> bool pump_until(Done done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
        if (!done())
            (void)WaitMessageTimeout(5);
    }
    return true;
}

} // namespace qvr::toolbox::testing
