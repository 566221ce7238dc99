// Throughput of the simulated port and printer under a scripted host: an ECP
// forward transfer through the chip's FIFO, and a nibble-mode reverse read.
// "bytes_per_second" is host CPU time; "model_bytes_per_second" is what the
// transfer takes on the model clock (1 us per register access).

#include "../tests/HostScript.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace qvr::sim {
namespace {

using testing::HostScript;

Bus make_bus(bool echo) {
    PortConfigs ports;
    PortConfig c;
    c.printer->echo = echo;
    ports[0] = c;
    return Bus(ports);
}

void BM_EcpFifoForward(benchmark::State& state) {
    Bus bus = make_bus(false);
    HostScript h(bus);
    if (h.negotiate(0x10) != 0 || h.ecp_setup() != 0) {
        state.SkipWithError("ECP negotiation failed");
        return;
    }
    h.ecr(0x34);
    h.control(0x04);
    h.ecr(0x74);
    const size_t n = size_t(state.range(0));
    std::vector<uint8_t> data(n, 0x5A);
    const size_t depth = bus.chip(0)->config().fifo_depth;
    uint64_t model_ns = 0;
    for (auto _ : state) {
        uint64_t t0 = bus.clock().now_ns();
        size_t i = 0;
        // As a driver feeds a FIFO: a whole depth when empty, a byte when it has room.
        while (i < n) {
            uint8_t ecr = h.ecr();
            if (ecr & 1) {
                size_t block = std::min(depth, n - i);
                bus.out_block(0x778, data.data() + i, block);
                i += block;
            } else if (!(ecr & 2)) {
                h.fifo(data[i++]);
            }
        }
        model_ns += bus.clock().now_ns() - t0;
        bus.byte_link(0)->clear_received();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * n));
    state.counters["model_bytes_per_second"] = double(state.iterations() * n) * 1e9 / double(model_ns);
}
BENCHMARK(BM_EcpFifoForward)->Arg(64 * 1024);

void BM_NibbleRead(benchmark::State& state) {
    Bus bus = make_bus(false);
    HostScript h(bus);
    const size_t n = size_t(state.range(0));
    std::vector<uint8_t> data(n, 0xA5);
    if (h.negotiate(0x00) != 0) {
        state.SkipWithError("nibble negotiation failed");
        return;
    }
    uint64_t model_ns = 0;
    std::vector<uint8_t> got;
    got.reserve(n);
    for (auto _ : state) {
        state.PauseTiming();
        bus.byte_link(0)->queue_reverse(data);
        got.clear();
        state.ResumeTiming();
        uint64_t t0 = bus.clock().now_ns();
        if (h.nibble_read(got, n) != 0 || got.size() != n) {
            state.SkipWithError("nibble read stopped short");
            return;
        }
        model_ns += bus.clock().now_ns() - t0;
    }
    state.SetBytesProcessed(int64_t(state.iterations() * n));
    state.counters["model_bytes_per_second"] = double(state.iterations() * n) * 1e9 / double(model_ns);
}
BENCHMARK(BM_NibbleRead)->Arg(4 * 1024);

} // namespace
} // namespace qvr::sim

int main(int argc, char** argv) {
    // A machine of its own, removed afterwards.
    auto root = std::filesystem::temp_directory_path() / ("qvr-sim-bench-" + std::to_string(::getpid()));
    ::setenv("QVR_MACHINE", root.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
