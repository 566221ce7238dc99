// Forward and reverse throughput of the hardware-ECP FIFO mode (6) against
// the simulated printer, beside the compatibility write (mode 2) and the
// software-driven ECP mode (8) in the same run, so the figures compare as
// ratios. Each reports bytes per second of real time (the driver's cost
// plus the model's) and of model time (the wire at 1 us per register
// access, what a real port would spend).

#include "port_driver/CompatibilityWrite.h"
#include "port_driver/EcpEntryPoints.h"
#include "port_driver/ModeRecord.h"
#include "port_driver/ReadAheadRing.h"
#include "port_driver/Tamber.h"
#include "port_driver/bench/ModelThroughput.h"
#include "port_driver/tests/SimulatedOpenPort.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace qvr::port_driver {
namespace {

using testing::SimulatedOpenPort;
using bench::report;

constexpr int64_t kBlock = 4096;

// A quiet printer on an ECP chip, the link in `mode` (2: compatibility).
std::unique_ptr<SimulatedOpenPort> port_in(uint16_t mode) {
    sim::PortConfig config;
    config.printer->echo = false;
    auto port = std::make_unique<SimulatedOpenPort>(config);
    port->dcb().fifo_depth = config.chip.fifo_depth;
    if (Ring_Alloc(port->ctx(), uint16_t(2 * config.chip.fifo_depth)) != kP1284Ok)
        throw std::runtime_error("no ring");
    P1284Result r = kP1284Ok;
    if (mode == P1284_MODE_COMPATIBILITY) {
        // The compatibility write goes through VCOMM, as on an open port.
        int32_t comm = port->services().comm_open("LPT1");
        if (comm <= 0 || !port->services().comm_set_timeouts(comm, vxd::CommTimeouts{200, 0, 200, 0, 200}))
            throw std::runtime_error("VCOMM refused LPT1");
        port->dcb().vcomm_handle = uint32_t(comm);
    } else if (mode == P1284_MODE_TAMBER)
        r = TMB_Negotiate(port->ctx(), mode, kRequestEcp);
    else if (mode == P1284_MODE_ECP)
        r = ECP_Negotiate(port->ctx(), mode, kRequestEcp);
    if (r != kP1284Ok)
        throw std::runtime_error("negotiation failed");
    return port;
}

using Transfer = P1284Result (*)(SimulatedOpenPort&, std::vector<uint8_t>&, uint32_t*);

P1284Result compatibility_write(SimulatedOpenPort& port, std::vector<uint8_t>& data, uint32_t* count) {
    return LPT_Write(&port.ctx(), data.data(), int32_t(data.size()), count);
}
P1284Result tamber_write(SimulatedOpenPort& port, std::vector<uint8_t>& data, uint32_t* count) {
    return TMB_Write(&port.ctx(), data.data(), int32_t(data.size()), count);
}
P1284Result ecp_write(SimulatedOpenPort& port, std::vector<uint8_t>& data, uint32_t* count) {
    return ECP_Write(port.ctx(), data.data(), int32_t(data.size()), count);
}
P1284Result tamber_read(SimulatedOpenPort& port, std::vector<uint8_t>& buffer, uint32_t* count) {
    return TMB_Read(&port.ctx(), buffer.data(), int32_t(buffer.size()), count);
}
P1284Result ecp_read(SimulatedOpenPort& port, std::vector<uint8_t>& buffer, uint32_t* count) {
    return ECP_READ(port.ctx(), buffer.data(), int32_t(buffer.size()), count);
}

void forward(benchmark::State& state, uint16_t mode, Transfer write) {
    auto port = port_in(mode);
    std::vector<uint8_t> block(kBlock, 0x5A);
    uint64_t model_before = port->bus().clock().now_ns();
    int64_t bytes = 0;
    for (auto _ : state) {
        uint32_t count = 0;
        if (write(*port, block, &count) != kP1284Ok || count != block.size())
            state.SkipWithError("write failed");
        bytes += count;
        port->link().clear_received();
    }
    report(state, *port, model_before, bytes);
}

void reverse(benchmark::State& state, uint16_t mode, Transfer read) {
    auto port = port_in(mode);
    std::vector<uint8_t> queued(kBlock, 0xA5);
    std::vector<uint8_t> buffer(queued.size());
    uint64_t model_before = port->bus().clock().now_ns();
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        port->link().queue_reverse(queued);
        state.ResumeTiming();
        uint32_t count = 0;
        if (read(*port, buffer, &count) != kP1284Ok || count != buffer.size())
            state.SkipWithError("read failed");
        bytes += count;
    }
    report(state, *port, model_before, bytes);
}

BENCHMARK_CAPTURE(forward, compatibility, P1284_MODE_COMPATIBILITY, compatibility_write);
BENCHMARK_CAPTURE(forward, tamber, P1284_MODE_TAMBER, tamber_write);
BENCHMARK_CAPTURE(forward, hardware_ecp, P1284_MODE_ECP, ecp_write);
BENCHMARK_CAPTURE(reverse, tamber, P1284_MODE_TAMBER, tamber_read);
BENCHMARK_CAPTURE(reverse, hardware_ecp, P1284_MODE_ECP, ecp_read);

} // namespace
} // namespace qvr::port_driver

BENCHMARK_MAIN();
