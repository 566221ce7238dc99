// Throughput of the software-driven ECP mode against the simulated printer:
// forward (TMB_Write) and reverse (TMB_Read) in blocks, on an ECP chip. Two
// figures per run: bytes per second of real time (the driver's cost plus the
// model's) and bytes per second of model time (the wire at 1 us per
// register access).

#include "port_driver/ModeRecord.h"
#include "port_driver/Tamber.h"
#include "port_driver/bench/ModelThroughput.h"
#include "port_driver/tests/SimulatedOpenPort.h"

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <vector>

namespace qvr::port_driver {
namespace {

using testing::SimulatedOpenPort;
using bench::report;

std::unique_ptr<SimulatedOpenPort> tamber_port() {
    sim::PortConfig config;
    config.printer->echo = false;
    auto port = std::make_unique<SimulatedOpenPort>(config);
    if (TMB_Negotiate(port->ctx(), P1284_MODE_TAMBER, kRequestEcp) != kP1284Ok)
        throw std::runtime_error("Tamber negotiation failed");
    return port;
}

void BM_TamberForward(benchmark::State& state) {
    auto port = tamber_port();
    std::vector<uint8_t> block(size_t(state.range(0)), 0x5A);
    uint64_t model_before = port->bus().clock().now_ns();
    int64_t bytes = 0;
    for (auto _ : state) {
        uint32_t count = 0;
        if (TMB_Write(&port->ctx(), block.data(), int32_t(block.size()), &count) != kP1284Ok)
            state.SkipWithError("write failed");
        bytes += count;
        port->link().clear_received();
    }
    report(state, *port, model_before, bytes);
}

void BM_TamberReverse(benchmark::State& state) {
    auto port = tamber_port();
    std::vector<uint8_t> queued(size_t(state.range(0)), 0xA5);
    std::vector<uint8_t> buffer(queued.size());
    uint64_t model_before = port->bus().clock().now_ns();
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        port->link().queue_reverse(queued);
        state.ResumeTiming();
        uint32_t count = 0;
        if (TMB_Read(&port->ctx(), buffer.data(), int32_t(buffer.size()), &count) != kP1284Ok)
            state.SkipWithError("read failed");
        bytes += count;
    }
    report(state, *port, model_before, bytes);
}

BENCHMARK(BM_TamberForward)->Arg(64)->Arg(4096);
BENCHMARK(BM_TamberReverse)->Arg(64)->Arg(4096);

} // namespace
} // namespace qvr::port_driver

BENCHMARK_MAIN();
