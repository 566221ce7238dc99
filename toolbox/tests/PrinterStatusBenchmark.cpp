// The printer connection's speed against the real stack and the simulated
// printer: a whole connect (33 declarations, the registration, 12 watches
// and the product check), the way from `qvrsim door open` to the trap's
// dispatch in this process, and what idle monitoring costs: the status
// monitor connected with nothing printing, its process's CPU per second
// (and QVRHOST's beside it).
//
// QVRMGMT attaches to the machine of its process's start, so the benchmark
// makes a machine and runs itself again on it.

#include "toolbox/PrinterStatus.h"
#include "toolbox/PrinterStatusPrinter.h"
#include "toolbox/StatusMonitor.h"
#include "toolbox/tests/RecordingController.h"
#include "toolbox/tests/Pump.h"
#include "toolbox/tests/RecordingStatus.h"

#include "toolbox/tests/BenchmarkMachine.h"
#include "platform/kernel/Process.h"
#include "platform/testing/ProcessCpu.h"
#include "platform/user/User.h"
#include "sim/ControlServer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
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

// The machine's running QVRHOST, or 0.
pid_t host_program() {
    for (const qvr::kernel::ProcessId id : qvr::kernel::machine_processes()) {
        std::ifstream comm("/proc/" + std::to_string(id) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "qvrhost")
            return pid_t(id);
    }
    return 0;
}

// Runs this thread's message loop as the toolbox's would, for `ms` machine
// milliseconds: it waits in GetMessage between messages.
void run_message_loop_for(UINT ms) {
    const UINT timer = SetTimer(0, 0, ms, nullptr);
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0) > 0) {
        if (msg.hwnd == 0 && msg.message == WM_TIMER && msg.wParam == timer)
            break;
        DispatchMessage(&msg);
    }
    KillTimer(0, timer);
}

void BM_IdleMonitoringCpu(benchmark::State& state) {
    RecordingController controller;
    RecordingApp app;
    CPrinterStatusPrinter connection;
    CStatusMonitor monitor(connection);
    if (monitor.Start(0, "VH Photo", &controller, &app, 0) != 1 || connection.link_status() != 1) {
        state.SkipWithError("no connection");
        return;
    }
    run_message_loop_for(1000); // what the connect set going settles
    const pid_t host = host_program();
    constexpr UINT kSpanMs = 5000;
    double toolbox_seconds = 0, host_seconds = 0, span_seconds = 0;
    for (auto _ : state) {
        const double toolbox_before = qvr::testing::process_cpu_seconds(::getpid());
        const double host_before = host ? qvr::testing::process_cpu_seconds(host) : 0;
        const auto start = Clock::now();
        run_message_loop_for(kSpanMs);
        const double span = std::chrono::duration<double>(Clock::now() - start).count();
        toolbox_seconds += qvr::testing::process_cpu_seconds(::getpid()) - toolbox_before;
        host_seconds += host ? qvr::testing::process_cpu_seconds(host) - host_before : 0;
        span_seconds += span;
        state.SetIterationTime(span);
    }
    state.counters["toolbox_cpu_percent"] = 100 * toolbox_seconds / span_seconds;
    state.counters["qvrhost_cpu_percent"] = 100 * host_seconds / span_seconds;
    (void)monitor.Stop();
    (void)pump_until([&] { return !connection.status().receiver().has_channel(); });
}
BENCHMARK(BM_IdleMonitoringCpu)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    return qvr::toolbox::testing::run_benchmarks_on_machine(argc, argv, [] {});
}
