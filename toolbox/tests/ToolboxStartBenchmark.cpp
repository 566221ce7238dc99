// The toolbox program's start against the real stack and the simulated
// printer: from `qvrdesk /st 3` started to its first status shown (the
// printer connected and its conditions read, which the start does before
// the program first waits for input), and the resident memory of the
// monitoring toolbox then.
//

#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/settings/Profile.h"
#include "platform/settings/Registry.h"
#include "platform/user/InputIdle.h"
#include "platform/user/Message.h"
#include "toolbox/tests/BenchmarkMachine.h"
#include "toolbox/FirstInstance.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace kernel = qvr::kernel;

double resident_kib(kernel::ProcessId pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

bool end_toolbox(const kernel::StartedProcess& toolbox) {
    const bool posted = PostThreadMessage(qvr::toolbox::first_instance_thread(), WM_QUIT, 0, 0) != FALSE;
    auto ended = kernel::wait_for_single(toolbox.handle, 20000);
    (void)kernel::close_handle(toolbox.handle);
    return posted && ended && ended->status != kernel::WaitStatus::TimedOut;
}

void BM_StartToFirstStatus(benchmark::State& state) {
    const std::vector<std::string> arguments = {"/p", "LPT1", "/fn", "VH Lumora Photo Printer", "/st", "3"};
    // The first start also starts the host and the kernel host.
    auto first = kernel::start_process("qvrdesk", arguments);
    if (!first || WaitForInputIdle(first->id, 30000) != 0 || !end_toolbox(*first)) {
        state.SkipWithError("the toolbox did not come up");
        return;
    }
    double kib = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto toolbox = kernel::start_process("qvrdesk", arguments);
        if (!toolbox || WaitForInputIdle(toolbox->id, 30000) != 0) {
            state.SkipWithError("the toolbox did not come up");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        kib = resident_kib(toolbox->id);
        if (!end_toolbox(*toolbox)) {
            state.SkipWithError("the toolbox did not end");
            break;
        }
    }
    state.counters["resident_kib"] = kib;
}
BENCHMARK(BM_StartToFirstStatus)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    return qvr::toolbox::testing::run_benchmarks_on_machine(argc, argv, [] { WriteProfileStringA("Devices", "VH Lumora Photo Printer", "QVRRAVL,LPT1:"); });
}
