// Throughput of the simulated port and printer under a scripted host: an ECP
// forward transfer through the chip's FIFO, and a nibble-mode reverse read.
// "bytes_per_second" is host CPU time; "model_bytes_per_second" is what the
// transfer takes on the model clock (1 us per register access).

#include "../tests/HostScript.h"
#include "sim/MlcPacket.h"

#include <benchmark/benchmark.h>

#include <chrono>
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

// Feeds bytes through the chip's FIFO as a driver does: a whole depth when empty, a byte when it has room.
void fifo_feed(Bus& bus, HostScript& h, const uint8_t* data, size_t n) {
    const size_t depth = bus.chip(0)->config().fifo_depth;
    size_t i = 0;
    while (i < n) {
        uint8_t ecr = h.ecr();
        if (ecr & 1) {
            size_t block = std::min(depth, n - i);
            bus.out_block(0x778, data + i, block);
            i += block;
        } else if (!(ecr & 2)) {
            h.fifo(data[i++]);
        }
    }
    while (!(h.ecr() & 1)) {
    }
}

// ECP negotiated, then the chip's ECR in ECP mode: the FIFO moves the bytes.
bool enter_fifo_ecp(HostScript& h, benchmark::State& state) {
    if (h.negotiate(0x10) != 0 || h.ecp_setup() != 0) {
        state.SkipWithError("ECP negotiation failed");
        return false;
    }
    h.ecr(0x34);
    h.control(0x04);
    h.ecr(0x74);
    return true;
}

void BM_EcpFifoForward(benchmark::State& state) {
    Bus bus = make_bus(false);
    HostScript h(bus);
    if (!enter_fifo_ecp(h, state))
        return;
    const size_t n = size_t(state.range(0));
    std::vector<uint8_t> data(n, 0x5A);
    uint64_t model_ns = 0;
    for (auto _ : state) {
        uint64_t t0 = bus.clock().now_ns();
        fifo_feed(bus, h, data.data(), n);
        model_ns += bus.clock().now_ns() - t0;
        bus.byte_link(0)->clear_received();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * n));
    state.counters["model_bytes_per_second"] = double(state.iterations() * n) * 1e9 / double(model_ns);
}
BENCHMARK(BM_EcpFifoForward)->Arg(64 * 1024);

// Socket 2 at the printer against the raw ECP transfer of the same bytes: the
// same job bytes go through the FIFO once as plain data on channel 0 and once
// as MLC data packets of 4090 bytes on channel 0x4D into the print stream's
// sink, the host sending within the credit the printer grants (read here from
// the printer's queue, not over the wire, so that only the forward road is
// timed). "ratio" is socket 2's model throughput over the raw transfer's;
// "host_ratio" the same in the time the simulation takes to run.
void BM_Socket2AgainstRawEcp(benchmark::State& state) {
    Bus bus = make_bus(false);
    HostScript h(bus);
    if (!enter_fifo_ecp(h, state))
        return;
    PrinterStack& printer = *bus.stack(0);
    auto take_credit = [&printer, &bus]() {
        auto guard = bus.lock();
        uint32_t credit = 0;
        std::vector<uint8_t> p;
        while (printer.mlc.reverse_ready()) {
            p.push_back(printer.mlc.reverse_front());
            printer.mlc.reverse_pop();
            if (p.size() >= mlc::kHeaderSize && p.size() == size_t(p[2] << 8 | p[3])) {
                if (p.size() == 11 && p[6] == mlc::kCredit)
                    credit += uint32_t(p[9] << 8 | p[10]);
                if (p.size() == 10 && (p[6] == 0x81 || p[6] == 0x84))
                    credit += uint32_t(p[8] << 8 | p[9]);
                p.clear();
            }
        }
        return credit;
    };
    auto command = [&](std::initializer_list<uint8_t> payload) {
        auto packet = mlc::transaction(payload);
        fifo_feed(bus, h, packet.data(), packet.size());
    };
    bus.out8(0x378, 0x80 | 0x00);
    const uint8_t zero = 0;
    fifo_feed(bus, h, &zero, 1);
    bus.out8(0x378, 0x80 | mlc::kLinkChannel);
    command({0x00, 0x03});
    command({0x07, 2, 0x10, 0x00, 0x04, 0x06, 0x00});
    command({0x01, 0x80, 2, 0x00, 0x00});
    uint32_t credit = take_credit();

    const size_t n = size_t(state.range(0));
    const size_t payload = 0x1000 - mlc::kHeaderSize;
    std::vector<uint8_t> job(n, 0x5A);
    std::vector<uint8_t> packets;
    std::vector<size_t> starts;
    for (size_t at = 0; at < n; at += payload) {
        starts.push_back(packets.size());
        auto p = mlc::packet(0x80, 2, 0, std::span<const uint8_t>(job).subspan(at, std::min(payload, n - at)));
        packets.insert(packets.end(), p.begin(), p.end());
    }
    starts.push_back(packets.size());
    uint64_t raw_ns = 0, mlc_ns = 0;
    std::chrono::nanoseconds raw_cpu{0}, mlc_cpu{0};
    for (auto _ : state) {
        bus.out8(0x378, 0x80 | 0x00);
        uint64_t t0 = bus.clock().now_ns();
        auto c0 = std::chrono::steady_clock::now();
        fifo_feed(bus, h, job.data(), n);
        raw_cpu += std::chrono::steady_clock::now() - c0;
        raw_ns += bus.clock().now_ns() - t0;
        bus.byte_link(0)->clear_received();

        bus.out8(0x378, 0x80 | mlc::kLinkChannel);
        t0 = bus.clock().now_ns();
        c0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i + 1 < starts.size(); ++i) {
            while (credit == 0)
                credit = take_credit();
            fifo_feed(bus, h, packets.data() + starts[i], starts[i + 1] - starts[i]);
            --credit;
        }
        mlc_cpu += std::chrono::steady_clock::now() - c0;
        mlc_ns += bus.clock().now_ns() - t0;
        auto guard = bus.lock();
        if (printer.kept.total() < n * (state.iterations() ? 1 : 0)) {
            state.SkipWithError("the sink did not get the job");
            return;
        }
        printer.kept.clear();
    }
    const double bytes = double(state.iterations() * n);
    state.SetBytesProcessed(int64_t(state.iterations() * n * 2));
    state.counters["raw_model_bytes_per_second"] = bytes * 1e9 / double(raw_ns);
    state.counters["socket2_model_bytes_per_second"] = bytes * 1e9 / double(mlc_ns);
    state.counters["ratio"] = double(raw_ns) / double(mlc_ns);
    state.counters["raw_host_bytes_per_second"] = bytes * 1e9 / double(raw_cpu.count());
    state.counters["socket2_host_bytes_per_second"] = bytes * 1e9 / double(mlc_cpu.count());
    state.counters["host_ratio"] = double(raw_cpu.count()) / double(mlc_cpu.count());
}
BENCHMARK(BM_Socket2AgainstRawEcp)->Arg(256 * 1024);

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
