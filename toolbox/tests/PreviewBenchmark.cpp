// What the live preview costs the print road: the same job printed through
// the real stack (qvrprint, the spooler, the language monitor, the channel
// manager, the kernel host and the simulated printer) while the status
// monitor follows it, once with a recording controller that draws nothing
// and once with the controller window drawing every preview row into its
// sheet. The time is qvrprint's start to the monitor's quit question after
// the job's end.
//
// The stack attaches to the machine of its process's start, so the
// benchmark makes a machine and runs itself again on it.

#include "toolbox/PrinterStatusPrinter.h"
#include "toolbox/StatusMonitor.h"
#include "toolbox/ToolboxWnd.h"
#include "toolbox/tests/BenchmarkMachine.h"
#include "toolbox/tests/Pump.h"
#include "toolbox/tests/RecordingController.h"

#include "platform/framework/App.h"
#include "platform/kernel/Kernel.h"
#include "platform/machine/Machine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using qvr::toolbox::testing::pump_until;

// A photo of 1200 × 1600 pixels (4 by 5.3 inches at 300 dpi), a gradient
// that every row changes.
std::string make_picture() {
    const auto path = qvr::machine::root() / "preview-benchmark.pnm";
    std::ofstream pnm(path, std::ios::binary);
    const int w = 1200, h = 1600;
    pnm << "P6\n" << w << " " << h << "\n255\n";
    std::string row(size_t(w) * 3, '\0');
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            row[size_t(x) * 3] = char(x * 255 / w);
            row[size_t(x) * 3 + 1] = char(y * 255 / h);
            row[size_t(x) * 3 + 2] = char((x + y) & 0xFF);
        }
        pnm << row;
    }
    return path.string();
}

// The machine's printer, added before the benchmarks run.
bool g_printer_added = false;

void BM_PrintRoad(benchmark::State& state) {
    if (!g_printer_added) {
        state.SkipWithError("no printer");
        return;
    }
    const bool drawing = state.range(0) == 1;
    static const std::string picture = make_picture();
    RecordingApp app;
    RecordingController recording;
    std::unique_ptr<CToolboxWnd> window;
    CPrinterStatusPrinter connection;
    CStatusMonitor monitor(connection);
    CControllerSeam* controller = &recording;
    if (drawing) {
        window = std::make_unique<CToolboxWnd>();
        window->SetInterfaces(&app, &monitor);
        if (!window->CreateSheet(nullptr, SW_SHOWNORMAL)) {
            state.SkipWithError("no sheet");
            return;
        }
        controller = window.get();
    }
    if (monitor.Start(0, "VH Lumora Photo Printer", controller, &app, 0) != 1) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state) {
        app.calls.clear();
        const auto start = Clock::now();
        auto job = qvr::kernel::start_process("qvrprint", std::vector<std::string>{picture});
        if (!job.ok() || !pump_until([&] { return !app.calls.empty(); }, std::chrono::seconds(120))) {
            state.SkipWithError("the job did not end");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        (void)pump_until([&] {
            auto waited = qvr::kernel::wait_for_single(job->handle, 0);
            return waited.ok() && waited->status == qvr::kernel::WaitStatus::Signalled;
        });
        (void)qvr::kernel::close_handle(job->handle);
    }
    (void)monitor.Stop();
    (void)pump_until([&] { return !connection.status().receiver().has_channel(); });
}
BENCHMARK(BM_PrintRoad)->ArgName("drawing")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    return qvr::toolbox::testing::run_benchmarks_on_machine(argc, argv, [] {
        // The controller's strings and templates, for the benchmarks' run.
        static CWinApp app("QVRDESK");
        const auto bin = qvr::machine::build_output_dir().value_or(qvr::machine::system_dir());
        g_printer_added = std::system(((bin / "qvraddprinter").string() + " >/dev/null").c_str()) == 0;
    });
}
