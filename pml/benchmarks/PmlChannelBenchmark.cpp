// A Get of a 4-byte object through the whole path: this process's request
// path and channel manager, the port link library, the kernel host and the
// simulated printer, and back through the manager window in the host
// program. Median and worst of 1,000 requests, and per request the channel
// writes and the polls the requester made (each poll of a linked port reads
// the port once through the driver).

#include "mlc/Manager.h"
#include "pml/PmlProcess.h"
#include "pml/QvrChanChannel.h"
#include "pml/RequestPath.h"
#include "pml/tests/RequestTimings.h"
#include "pml/tests/ScriptedPrinter.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/testing/TestMachine.h"
#include "port_link/PortLink.h"
#include "sim/PmlObjectStore.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

using namespace qvr;
using namespace qvr::pml;
using namespace qvr::pml::testing;

// Counts what the request path asks of the channel manager.
class CountingChannel final : public MlcChannelApi {
public:
    int32_t open_channel(uint8_t port, uint8_t socket, uint8_t type, uint16_t* size, uint16_t* handle, HWND window,
                         uint16_t message, uint32_t user_value, uint8_t* level) override {
        return m_real.open_channel(port, socket, type, size, handle, window, message, user_value, level);
    }
    int32_t read(uint16_t handle, uint8_t* buffer, int32_t length) override { return m_real.read(handle, buffer, length); }
    int32_t write(uint16_t handle, const uint8_t* data, int32_t length) override {
        ++writes;
        return m_real.write(handle, data, length);
    }
    int32_t close_channel(uint16_t handle) override { return m_real.close_channel(handle); }
    int32_t poll_channels() override {
        ++polls;
        return m_real.poll_channels();
    }
    uint64_t writes = 0;
    uint64_t polls = 0;

private:
    QvrChanChannel m_real;
};

void GetFourByteObjectThroughTheWholePath(benchmark::State& state) {
    qvr::testing::TestMachine machine;
    auto link = port_link::PortLinkLibrary::attach();
    auto chan = mlc::Manager::attach(nullptr);
    CountingChannel channel;
    auto attached = PmlProcess::attach(channel);
    if (!link.ok() || !chan.ok() || !attached.ok()) {
        state.SkipWithError("cannot attach");
        return;
    }
    std::unique_ptr<PmlProcess> pml = std::move(attached).value();
    auto host = kernel::start_process("qvrhost");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pml->global().state != PmlManagerReady && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!host.ok() || PmlOpenPortChannel(*pml, 0) != 1) {
        state.SkipWithError("no host or no channel");
        return;
    }
    // A 4-byte object: set the alignment to a value that needs all four bytes.
    const Bytes set = set_request(sim::pml::oid::kAlignment, PmlTypeSignedInteger, {0x12, 0x34, 0x56, 0x78});
    uint8_t value[1024];
    PmlTransact(*pml, &pml->port(0), set.data(), int32_t(set.size()), 1024, value, nullptr);
    channel.writes = channel.polls = 0;
    RequestTimings timings;
    for (auto _ : state)
        timings = time_requests(*pml, request(PmlCmdGet, sim::pml::oid::kAlignment), 1000, 4);
    state.counters["median_us"] = timings.median_us;
    state.counters["worst_us"] = timings.worst_us;
    state.counters["failures"] = timings.failures;
    state.counters["writes_per_request"] = double(channel.writes) / 1000;
    state.counters["polls_per_request"] = double(channel.polls) / 1000;
    PmlClosePortChannel(*pml, &pml->port(0), CloseMode::Force);
    [[maybe_unused]] auto ended = kernel::wait_for_single(host->handle, 20'000);
    pml.reset();
    mlc::Manager::detach();
    port_link::PortLinkLibrary::detach();
}
BENCHMARK(GetFourByteObjectThroughTheWholePath)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
