#pragma once
// The benchmarks' byte rate on the simulated wire: bytes per second of the
// model clock, beside Google Benchmark's own rate in real time.

#include "port_driver/tests/SimulatedOpenPort.h"

#include <benchmark/benchmark.h>
#include <cstdint>

namespace qvr::port_driver::bench {

inline void report(benchmark::State& state, testing::SimulatedOpenPort& port, uint64_t model_ns_before, int64_t bytes) {
    state.SetBytesProcessed(bytes);
    double model_s = double(port.bus().clock().now_ns() - model_ns_before) / 1e9;
    state.counters["model_bytes_per_s"] = model_s > 0 ? double(bytes) / model_s : 0;
}

} // namespace qvr::port_driver::bench
