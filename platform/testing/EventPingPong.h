#pragma once
// A benchmark body that other costs are set beside: a round trip of two
// auto-reset events between this process and a helper process. One
// iteration sets "ping"; the helper sees it and sets "pong"; this process
// sees that.

#include "platform/kernel/Kernel.h"
#include "platform/testing/HelperProcess.h"

#include <benchmark/benchmark.h>

namespace qvr::testing {

inline void cross_process_event_ping_pong(benchmark::State& state) {
    using namespace qvr::kernel;
    auto ping = create_event("ping", Reset::Auto, InitialState::Clear);
    auto pong = create_event("pong", Reset::Auto, InitialState::Clear);
    if (!ping || !pong) {
        state.SkipWithError("events");
        return;
    }
    auto helper = HelperProcess::start({"event ping auto", "event pong auto", "echo ping pong 4000000000"});
    for (auto _ : state) {
        (void)set_event(ping->handle);
        if (wait_for_single(pong->handle, 10000)->status != WaitStatus::Signalled) {
            state.SkipWithError("no answer from the helper");
            break;
        }
    }
    (void)close_handle(ping->handle);
    (void)close_handle(pong->handle);
}

} // namespace qvr::testing
