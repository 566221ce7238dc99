// Round trips through the kernel host: one I/O-control call, beside the
// cross-process event round trip it is measured against (two thread hand-offs
// each), and a 1 MB compatibility-mode write to the simulated printer on LPT1.

#include "platform/testing/EventPingPong.h"
#include "platform/vxd/Device.h"

#include <benchmark/benchmark.h>
#include <vector>

using namespace qvr::vxd;

static void IoControlRoundTrip(benchmark::State& state) {
    auto d = Device::open("\\\\.\\TESTDRV.VXD");
    if (!d) {
        state.SkipWithError(d.error().describe().c_str());
        return;
    }
    uint32_t block[2] = {};
    for (auto _ : state) {
        auto answer = d->io_control(1, block, sizeof block, nullptr, 0, nullptr);
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(IoControlRoundTrip)->UseRealTime();

static void CrossProcessEventPingPong(benchmark::State& state) { qvr::testing::cross_process_event_ping_pong(state); }
BENCHMARK(CrossProcessEventPingPong)->UseRealTime();

static void CompatibilityWrite1MB(benchmark::State& state) {
    auto port = Device::open("LPT1");
    if (!port) {
        state.SkipWithError(port.error().describe().c_str());
        return;
    }
    (void)port->set_timeouts(CommTimeouts{0, 0, 0, 0, 10000});
    std::vector<uint8_t> data(1 << 20, 0x5A);
    for (auto _ : state) {
        auto w = port->write(data.data(), uint32_t(data.size()));
        if (!w || !w->ok)
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(CompatibilityWrite1MB)->Unit(benchmark::kMillisecond)->UseRealTime();
