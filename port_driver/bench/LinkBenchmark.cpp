// Costs of the link operations against the simulated printer: a whole open
// with detection and close, a device-ID read on an open port, and one
// I/O-control call through the dispatch (no printer work). Open and device
// ID also report the model time they take on the wire (1 us per register
// access), which is what a real port would spend.

#include "port_driver/DeviceIoControl.h"
#include "port_driver/LinkModes.h"
#include "port_driver/PortLifecycle.h"
#include "port_driver/tests/SimulatedDriver.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace qvr::port_driver {
namespace {

using testing::SimulatedDriver;

uint32_t open_lpt1(Driver& driver) {
    uint32_t handle = 0;
    if (P1284_Open(driver, &handle, "LPT1") != kP1284Ok)
        throw std::runtime_error("LPT1 did not open");
    return handle;
}

void BM_OpenWithDetectionAndClose(benchmark::State& state) {
    SimulatedDriver port;
    uint64_t model_ns = 0;
    for (auto _ : state) {
        uint64_t before = port.bus.clock().now_ns();
        uint32_t handle = open_lpt1(port.driver);
        (void)P1284_Close(port.driver, *port.driver.ports().find(handle));
        model_ns += port.bus.clock().now_ns() - before;
        port.log().clear();
    }
    state.counters["model_ms_per_open"] = double(model_ns) / 1e6 / double(state.iterations());
}
BENCHMARK(BM_OpenWithDetectionAndClose)->Unit(benchmark::kMillisecond);

void BM_DeviceIdOnAnOpenPort(benchmark::State& state) {
    SimulatedDriver port;
    DCB& dcb = *port.driver.ports().find(open_lpt1(port.driver));
    PortContext ctx = port.context(dcb);
    std::vector<uint8_t> buffer(1024);
    uint64_t model_ns = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        uint64_t before = port.bus.clock().now_ns();
        uint32_t count = 0;
        if (P1284_DeviceID(ctx, buffer.data(), int32_t(buffer.size()), &count) != kP1284Ok)
            throw std::runtime_error("device ID failed");
        model_ns += port.bus.clock().now_ns() - before;
        bytes += count;
        port.log().clear();
    }
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["model_us_per_read"] = double(model_ns) / 1e3 / double(state.iterations());
}
BENCHMARK(BM_DeviceIdOnAnOpenPort)->Unit(benchmark::kMicrosecond);

void BM_IoControlQuery(benchmark::State& state) {
    SimulatedDriver port;
    uint32_t handle = open_lpt1(port.driver);
    auto* modes = static_cast<uint32_t*>(port.services.heap_allocate(8));
    uint32_t block[3] = {0, handle, uint32_t(reinterpret_cast<uintptr_t>(modes))};
    vxd::DeviceIoParams params;
    params.code = 14;
    params.input = block;
    params.input_size = sizeof block;
    for (auto _ : state) {
        uint32_t answer = W32_DeviceIoControl(port.driver, params);
        benchmark::DoNotOptimize(answer);
    }
}
// Each call writes its debug line into the test services, so bound the run.
BENCHMARK(BM_IoControlQuery)->Iterations(200000);

} // namespace
} // namespace qvr::port_driver

BENCHMARK_MAIN();
