// Print-road costs, on one machine with the simulated printer on LPT1 (ECP).
//
// RawLink: the bytes of a 10-page job through VCOMM_WriteComm (the printer's
// plain byte layer keeps them).
// PrintRoad: the same job as a RAW job to "VH Lumora Photo Printer", from
// EndDocPrinter until the printer's record of the job (its last row drawn);
// `raw_MB_per_s` is RawLink's throughput, run before it, and `road_to_raw`
// the road's over it.
// BigJob: a job of 265 MB (14 letter pages of 300-dpi rows) the same way,
// every page printed: the job buffer recycles its blocks all along.
// MonitorParser: the monitor's parser alone over the job in memory.
// IdleCpu: the spooler, the host program and the kernel host with the
// printer connected and nothing printing, over 10 s.
// PreviewCost: the ten-page job with no toolbox (qvrio.ini names a toolbox
// program the machine does not have, so nobody receives the job's records),
// and the same job with the toolbox program following it, its window open
// on the offscreen screen drawing the live preview, in pairs;
// `preview_cost_percent` is the share of the road's throughput that the
// toolbox takes, `toolbox_cpu_percent` what its process takes of a core
// while the job prints.

#include "host/jobwriter/tests/MachineProcesses.h"
#include "host/jobwriter/tests/MonitorParser.h"
#include "host/jobwriter/tests/Pictures.h"
#include "platform/kernel/Process.h"
#include "platform/spooler/Spooler.h"
#include "platform/testing/ProcessCpu.h"
#include "platform/settings/Profile.h"
#include "platform/user/InputIdle.h"
#include "platform/user/Message.h"
#include "platform/user/Window.h"
#include "port_link/PortLink.h"
#include "qvrport.h"
#include "sim/Journal.h"
#include "toolbox/FirstInstance.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

namespace {

using namespace qvr::jobwriter;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kPrinter = "VH Lumora Photo Printer";
constexpr int kPages = 10;
constexpr int kBigJobPages = 14;
constexpr auto kIdleSpan = std::chrono::seconds(10);
constexpr size_t kPiece = 64 * 1024; // as the spooler writes to its monitor

// Encoded once, at the first call, and then shared, so the three benchmarks that use it work on
// the same bytes. They call it before their timed loops, which keeps the encoding out of the
// figures.
const std::vector<uint8_t>& ten_page_job() {
    static const std::vector<uint8_t> job = [] {
        std::vector<PageImage> pages;
        for (int page = 0; page < kPages; ++page)
            pages.push_back(qvr::jobwriter::testing::picture(800, 600, uint32_t(page)));
        return qvr::jobwriter::testing::encode(pages, {1, Orientation::Portrait, 300});
    }();
    return job;
}

// Written by RawLink and read by PrintRoad, so it depends on the order in which they run; while it
// is 0, PrintRoad leaves out road_to_raw.
double raw_seconds = 0; // RawLink's time for one job

void RawLink(benchmark::State& state) {
    const auto& job = ten_page_job();
    auto library = qvr::port_link::PortLinkLibrary::attach();
    if (!library.ok()) {
        state.SkipWithError(library.error().describe().c_str());
        return;
    }
    const LinkHandle link = VCOMM_OpenComm("LPT1", -1);
    if (link <= 0) {
        state.SkipWithError("LPT1 does not open");
    } else {
        double total = 0;
        for (auto _ : state) {
            const auto start = Clock::now();
            // A write may take less than it was offered, so the loop moves on by `written`. A
            // write of 0 bytes counts as a failure, as the loop would otherwise never end.
            for (size_t sent = 0; sent < job.size();) {
                const int32_t piece = int32_t(std::min(kPiece, job.size() - sent));
                int32_t written = 0;
                if (!VCOMM_WriteComm(link, job.data() + sent, piece, &written) || written <= 0) {
                    state.SkipWithError("the write failed");
                    break;
                }
                sent += size_t(written);
            }
            total += std::chrono::duration<double>(Clock::now() - start).count();
        }
        raw_seconds = total / double(state.iterations());
        VCOMM_CloseComm(link);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * job.size()));
    qvr::port_link::PortLinkLibrary::detach();
}
BENCHMARK(RawLink)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Starts the program and polls its exit code every 10 ms, at most 3000 times, so it gives up after
// about 30 s. False covers a failed start, an exit code other than 0 and the time limit alike.
bool run_to_end(const char* program) {
    auto process = qvr::kernel::start_process(program);
    if (!process.ok())
        return false;
    for (int i = 0; i < 3000; ++i) {
        auto code = qvr::kernel::process_exit_code(process->handle);
        if (code && *code != qvr::kernel::kStillActive)
            return *code == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Counts over the whole journal, not since the last call, so a caller has to compare two counts to
// see that a job has ended.
size_t jobs_ended() {
    size_t n = 0;
    for (const auto& event : qvr::sim::read_journal().events)
        n += event.find("printed") != std::string::npos && event.find("complete:") != std::string::npos;
    return n;
}

// Submits the job as a RAW job and waits for the printer's record of it: the
// seconds from EndDocPrinter to that record, or none (the state skipped).
std::optional<double> print_and_wait(benchmark::State& state, const std::vector<uint8_t>& job) {
    const size_t before = jobs_ended();
    HANDLE h = nullptr;
    OpenPrinterA(const_cast<LPSTR>(kPrinter), &h, nullptr);
    DOC_INFO_1A doc{const_cast<LPSTR>("bench"), nullptr, const_cast<LPSTR>("RAW")};
    StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc));
    StartPagePrinter(h);
    for (size_t sent = 0; sent < job.size(); sent += kPiece) {
        DWORD written = 0;
        WritePrinter(h, const_cast<uint8_t*>(job.data() + sent), DWORD(std::min(kPiece, job.size() - sent)),
                     &written);
    }
    EndPagePrinter(h);
    const auto start = Clock::now();
    EndDocPrinter(h);
    ClosePrinter(h);
    while (jobs_ended() == before) {
        if (Clock::now() - start > std::chrono::seconds(900)) {
            state.SkipWithError("the printer did not end the job");
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Whether the printer's record of the last job names `pages` pages and says
// complete; skips the state when not.
bool printed_whole(benchmark::State& state, int pages) {
    const auto whole = qvr::sim::read_journal().events_with(std::to_string(pages) + " pages");
    if (whole.empty() || whole.back().find("complete:") == std::string::npos) {
        state.SkipWithError("the job did not print every page");
        return false;
    }
    return true;
}

// Installs the printer and prints the job once per iteration, each time
// checking that the printer's record of it names `pages` pages and says
// complete; sets the throughput and gives the mean seconds, or none.
std::optional<double> print_iterations(benchmark::State& state, const std::vector<uint8_t>& job, int pages) {
    if (!run_to_end("qvraddprinter")) {
        state.SkipWithError("the printer was not installed");
        return std::nullopt;
    }
    double total = 0;
    for (auto _ : state) {
        const auto seconds = print_and_wait(state, job);
        if (!seconds)
            return std::nullopt;
        total += *seconds;
        if (!printed_whole(state, pages))
            return std::nullopt;
    }
    const double seconds = total / double(state.iterations());
    state.counters["MB_per_s"] = double(job.size()) / seconds / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations() * job.size()));
    return seconds;
}

void PrintRoad(benchmark::State& state) {
    const auto seconds = print_iterations(state, ten_page_job(), kPages);
    if (seconds && raw_seconds > 0) {
        state.counters["raw_MB_per_s"] = double(ten_page_job().size()) / raw_seconds / 1e6;
        state.counters["road_to_raw"] = raw_seconds / *seconds;
    }
}
BENCHMARK(PrintRoad)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BigJob(benchmark::State& state) {
    std::vector<PageImage> pages;
    for (int page = 0; page < kBigJobPages; ++page)
        pages.push_back(qvr::jobwriter::testing::picture(2550, 3300, uint32_t(page)));
    const auto job = qvr::jobwriter::testing::encode(pages, {1, Orientation::Portrait, 300});
    pages.clear();
    if (print_iterations(state, job, kBigJobPages))
        state.counters["MB"] = double(job.size()) / 1e6;
}
BENCHMARK(BigJob)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void MonitorParser(benchmark::State& state) {
    const auto& job = ten_page_job();
    for (auto _ : state) {
        // The callback accepts each piece and keeps nothing, so no cost of an output is in the
        // figure.
        const auto records =
            qvr::jobwriter::testing::parse_job(job, false, [](std::span<const uint8_t>) { return true; });
        // Without this check a parser that stopped early would look fast.
        if (records.empty() || records.back() != "JobEnd 0")
            state.SkipWithError("the job did not parse whole");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * job.size()));
}
BENCHMARK(MonitorParser)->Unit(benchmark::kMillisecond)->UseRealTime();

void IdleCpu(benchmark::State& state) {
    const char* names[] = {"qvrspoold", "qvrhost", "qvrkernelhost"};
    std::vector<std::pair<std::string, pid_t>> processes;
    // One name can match several processes, hence the pairs. The list is made once and not
    // changed, so before[i] below belongs to processes[i].
    for (const char* name : names)
        for (pid_t pid : qvr::jobwriter::testing::machine_processes(name))
            processes.emplace_back(name, pid);
    for (auto _ : state) {
        std::vector<double> before;
        for (const auto& process : processes)
            before.push_back(qvr::testing::process_cpu_seconds(process.second));
        std::this_thread::sleep_for(kIdleSpan);
        double total = 0;
        // Set to 0 first, since the percentages of processes with the same name are added up; a
        // name with no process then reports 0.
        for (const char* name : names)
            state.counters[std::string(name) + "_percent"] = 0;
        for (size_t i = 0; i < processes.size(); ++i) {
            // For example, 0.5 s of CPU time within the 10 s is 5 percent of one core; the total
            // can pass 100 on several cores.
            const double percent = (qvr::testing::process_cpu_seconds(processes[i].second) - before[i]) /
                                   std::chrono::duration<double>(kIdleSpan).count() * 100.0;
            state.counters[processes[i].first + "_percent"] += percent;
            total += percent;
        }
        state.counters["cpu_percent_of_a_core"] = total;
    }
    // Tells idle programs from programs that were not found, as both show 0 percent.
    state.counters["processes"] = double(processes.size());
}
BENCHMARK(IdleCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

using qvr::toolbox::toolbox_running;
using qvr::toolbox::first_instance_thread;

// Waits, bounded, until the toolbox has ended or is up (`up`).
bool toolbox_comes_to(bool up) {
    for (int i = 0; i < 1000; ++i) {
        if (toolbox_running() == up && (!up || first_instance_thread() != 0))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Ends a toolbox that an earlier job started.
bool end_toolbox() {
    if (toolbox_running())
        (void)PostThreadMessage(first_instance_thread(), WM_QUIT, 0, 0);
    return toolbox_comes_to(false);
}

// Whether the toolbox's window shows the printer ready (its connection
// made): a window below it reads "Ready to print.".
HWND g_ready = 0;
BOOL take_ready(HWND hwnd, LPARAM) {
    char text[32] = {};
    GetWindowText(hwnd, text, sizeof text);
    g_ready = std::string_view(text).starts_with("Ready to print") ? hwnd : 0;
    return g_ready ? FALSE : TRUE;
}
BOOL look_below(HWND top, LPARAM) {
    EnumChildWindows(top, take_ready, 0);
    return g_ready ? FALSE : TRUE;
}
bool toolbox_shows_ready() {
    g_ready = 0;
    EnumThreadWindows(first_instance_thread(), look_below, 0);
    return g_ready != 0;
}

// A person's start of the toolbox: its window comes up on the offscreen
// screen and connects to the printer; the language monitor's start at the
// job hands the job to it.
std::optional<qvr::kernel::StartedProcess> start_toolbox() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto toolbox = qvr::kernel::start_process("qvrdesk");
    ::unsetenv("QT_QPA_PLATFORM");
    if (!toolbox.ok() || !toolbox_comes_to(true) || WaitForInputIdle(toolbox->id, 20000) != 0)
        return std::nullopt;
    for (int i = 0; i < 1000 && !toolbox_shows_ready(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!toolbox_shows_ready())
        return std::nullopt;
    return *toolbox;
}

// Each iteration prints the job with no toolbox, then with the toolbox (so
// a change of the machine's load falls on both alike); the time is the job's
// with the toolbox.
void PreviewCost(benchmark::State& state) {
    if (!run_to_end("qvraddprinter")) {
        state.SkipWithError("the printer was not installed");
        return;
    }
    const auto& job = ten_page_job();
    double without = 0, with = 0, toolbox_cpu = 0;
    // The CPU of the road's own processes over each kind of job.
    const char* road[] = {"qvrspoold", "qvrhost", "qvrkernelhost"};
    std::map<std::string, double> road_cpu[2];
    const auto road_seconds = [&] {
        std::map<std::string, double> now;
        for (const char* name : road)
            for (pid_t pid : qvr::jobwriter::testing::machine_processes(name))
                now[name] += qvr::testing::process_cpu_seconds(pid);
        return now;
    };
    const auto add_road = [&](int kind, const std::map<std::string, double>& before) {
        for (const auto& [name, seconds] : road_seconds())
            road_cpu[kind][name] += seconds - (before.count(name) ? before.at(name) : 0.0);
    };
    for (auto _ : state) {
        if (!end_toolbox()) {
            state.SkipWithError("a toolbox does not end");
            return;
        }
        WritePrivateProfileStringA("status", "app32", "qvrnotoolbox.exe", "qvrio.ini");
        const auto road_before = road_seconds();
        const auto alone = print_and_wait(state, job);
        add_road(0, road_before);
        WritePrivateProfileStringA("status", "app32", nullptr, "qvrio.ini");
        if (!alone || !printed_whole(state, kPages))
            return;
        const auto toolbox = start_toolbox();
        if (!toolbox) {
            state.SkipWithError("the toolbox did not come up");
            return;
        }
        const double cpu_before = qvr::testing::process_cpu_seconds(pid_t(toolbox->id));
        const auto road_followed = road_seconds();
        const auto followed = print_and_wait(state, job);
        add_road(1, road_followed);
        const double cpu = qvr::testing::process_cpu_seconds(pid_t(toolbox->id)) - cpu_before;
        const bool still_running = toolbox_running();
        (void)end_toolbox();
        (void)qvr::kernel::close_handle(toolbox->handle);
        if (!followed || !printed_whole(state, kPages))
            return;
        if (!still_running) {
            state.SkipWithError("the toolbox ended during the job");
            return;
        }
        state.SetIterationTime(*followed);
        without += *alone;
        with += *followed;
        toolbox_cpu += cpu;
    }
    const double n = double(state.iterations());
    state.counters["no_toolbox_MB_per_s"] = double(job.size()) * n / without / 1e6;
    state.counters["toolbox_MB_per_s"] = double(job.size()) * n / with / 1e6;
    state.counters["preview_cost_percent"] = (1.0 - without / with) * 100.0;
    // What the toolbox's own process takes of a core while the job prints.
    state.counters["toolbox_cpu_percent"] = toolbox_cpu / with * 100.0;
    for (const char* name : road) {
        state.counters[std::string(name) + "_ms_a_job_alone"] = road_cpu[0][name] / n * 1000.0;
        state.counters[std::string(name) + "_ms_a_job_followed"] = road_cpu[1][name] / n * 1000.0;
    }
}
BENCHMARK(PreviewCost)->Iterations(8)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
