// The printer connection's speed against the real stack and the simulated
// printer: a whole connect (33 declarations, the registration, 12 watches
// and the product check), and the way from `qvrsim door open` to the trap's
// dispatch in this process.
//
// QVRMGMT attaches to the machine of its process's start, so the benchmark
// makes a machine and runs itself again on it.

#include "toolbox/PrinterStatus.h"
#include "toolbox/tests/Pump.h"
#include "toolbox/tests/RecordingStatus.h"

#include "toolbox/tests/BenchmarkMachine.h"
#include "platform/user/User.h"
#include "sim/ControlServer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using qvr::toolbox::testing::pump_until;

void disconnect(CPrinterStatus& connection) {
    connection.Disconnect();
    (void)pump_until([&] { return !connection.receiver().has_channel(); });
}

void BM_WholeConnect(benchmark::State& state) {
    RecordingStatus status;
    CPrinterStatus connection;
    // The first connect starts the host and the kernel host.
    if (connection.Connect(0, &status) != 1) {
        state.SkipWithError("no connection");
        return;
    }
    disconnect(connection);
    uint64_t requests = 0;
    for (auto _ : state) {
        const uint64_t before = connection.session().requests();
        if (connection.Connect(0, &status) != 1) {
            state.SkipWithError("a connect failed");
            break;
        }
        requests = connection.session().requests() - before;
        state.PauseTiming();
        disconnect(connection);
        state.ResumeTiming();
    }
    state.counters["pml_requests"] = static_cast<double>(requests);
}
BENCHMARK(BM_WholeConnect)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DoorOpenToTrapDispatch(benchmark::State& state) {
    RecordingStatus status;
    CPrinterStatus connection;
    if (connection.Connect(0, &status) != 1) {
        state.SkipWithError("no connection");
        return;
    }
    std::vector<double> samples;
    bool open = false;
    for (auto _ : state) {
        open = !open;
        const std::string expected = open ? "OnDoorOpen 1" : "OnDoorOpen 0";
        const size_t calls = status.calls.size();
        const auto start = Clock::now();
        if (!qvr::sim::send_control_line(open ? "door open" : "door closed").ok() ||
            !pump_until([&] { return status.calls.size() > calls && status.calls.back() == expected; })) {
            state.SkipWithError("no trap");
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.SetIterationTime(ms / 1000);
        samples.push_back(ms);
    }
    disconnect(connection);
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["worst_ms"] = samples.back();
}
BENCHMARK(BM_DoorOpenToTrapDispatch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace

int main(int argc, char** argv) {
    return qvr::toolbox::testing::run_benchmarks_on_machine(argc, argv, [] {});
}
