// Channel manager costs.
//
// StreamWrite: 64 KB through MLCWrite to socket 2 against VCOMM_WriteComm of
// the same bytes, both over the real link to the simulated printer (the MLC
// side of the printer is the scripted one: its answers come back without the
// wire, and the bytes the host writes go on the wire as they are).
// EchoRoundTrip: a message through socket 6 and back, engine only (scripted
// printer in this process), median and worst of 1,000.
// HostIdleCpu: the host program polling at its idle rate for 10 s.

#include "mlc/Manager.h"
#include "mlc/tests/ScriptedPrinter.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Process.h"
#include "platform/testing/ProcessCpu.h"
#include "platform/user/User.h"
#include "port_link/PortLink.h"
#include "qvrchan.h"
#include "qvrport.h"

#include <algorithm>
#include <csignal>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

using namespace qvr::mlc;
using namespace qvr::mlc::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Measures what the channel manager costs in write throughput, round-trip time and host processor
// time. The first two benchmarks attach the manager to a scripted printer in this process,
// register a window as host and open a channel before timing. The host benchmarks attach without
// it, find the host's process through its window and sample that process from outside. Results
// beyond plain time are reported as counters, and each benchmark detaches the manager after its
// measurements.
constexpr size_t kBlock = 64 * 1024;

LRESULT plain(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProc(hwnd, message, wparam, lparam);
}

// The name serves as class and title. A second call with the same name fails to register, but the
// class then exists and the window is still made, which matters because the library may run a
// benchmark function several times.
HWND make_window(const char* name) {
    WNDCLASS wc{};
    wc.lpfnWndProc = plain;
    wc.lpszClassName = name;
    RegisterClass(&wc);
    return CreateWindow(name, name, WS_OVERLAPPED, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
}

// Takes its samples by value because it sorts them. For 1000 samples the median is the element at
// index 500, the upper of the two middle ones. An empty set adds no counters, as there is no last
// element to read.
void report_spread(benchmark::State& state, std::vector<double> us) {
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["worst_us"] = us.back();
}

// Argument 0 writes straight to the link, and 1 sends the same block through a channel; the
// difference between the two rows is the manager's share.
void StreamWrite(benchmark::State& state) {
    const bool through_mlc = state.range(0) == 1;
    auto library = qvr::port_link::PortLinkLibrary::attach();
    if (!library.ok()) {
        state.SkipWithError(library.error().describe().c_str());
        return;
    }
    const LinkHandle link = VCOMM_OpenComm("LPT1", -1);
    if (link <= 0) {
        state.SkipWithError("LPT1 does not open");
        qvr::port_link::PortLinkLibrary::detach();
        return;
    }
    std::vector<uint8_t> data(kBlock, 0x5A);
    if (!through_mlc) {
        for (auto _ : state) {
            int32_t written = 0;
            if (!VCOMM_WriteComm(link, data.data(), int32_t(data.size()), &written))
                state.SkipWithError("write failed");
        }
    } else {
        ScriptedPrinter printer;
        printer.open_credit = 0xFFFF;
        printer.credit_back = false;
        printer.echo = false;
        // Sends the bytes on over the same real link as the direct run, so both rows pay for the
        // transfer itself.
        printer.wire = [link](const uint8_t* bytes, int32_t length) {
            int32_t written = 0;
            return VCOMM_WriteComm(link, bytes, length, &written) != 0;
        };
        auto manager = Manager::attach(nullptr, ScriptedPrinter::ops());
        const HWND host = make_window("BenchHost");
        // Also registers the blocking window class if it is not there yet.
        MLCSetup(host);
        uint16_t size = 0, handle = 0;
        if (MLCOpenChannel(0, 2, MlcStream, &size, &handle, 0, 0, 0, nullptr, nullptr) != 1) {
            state.SkipWithError("open failed");
        } else {
            for (auto _ : state) {
                size_t sent = 0;
                // A write may take only part of the block: after 4096 bytes the next call starts
                // there with 61440 left. A result of 0 or less has to end the loop, as it would
                // otherwise never finish.
                while (sent < data.size()) {
                    const int32_t n = MLCWrite(handle, data.data() + sent, int32_t(data.size() - sent), 0, 0);
                    if (n <= 0) {
                        state.SkipWithError("MLCWrite sent nothing");
                        break;
                    }
                    sent += size_t(n);
                }
                // Inside the timed loop, so its cost is part of the result.
                printer.forget();
            }
            MLCCloseChannel(handle);
        }
        // The manager goes before the link is closed, since the printer's wire function writes to
        // that link.
        Manager::detach();
        DestroyWindow(host);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlock));
    VCOMM_CloseComm(link);
    qvr::port_link::PortLinkLibrary::detach();
}
// Real time is used because time spent waiting for the link would not show as processor time.
BENCHMARK(StreamWrite)->Arg(0)->Arg(1)->ArgName("mlc")->Unit(benchmark::kMillisecond)->UseRealTime();

void EchoRoundTrip(benchmark::State& state) {
    const size_t length = size_t(state.range(0));
    ScriptedPrinter printer;
    printer.open_credit = 0xFFFF;
    printer.credit_back = false;
    auto manager = Manager::attach(nullptr, ScriptedPrinter::ops());
    const HWND host = make_window("EchoHost");
    const HWND owner = make_window("EchoOwner");
    MLCSetup(host);
    uint16_t size = 4096, handle = 0;
    if (MLCOpenChannel(0, 6, MlcStream, &size, &handle, owner, 0x555, 0, nullptr, nullptr) != 1) {
        state.SkipWithError("open failed");
        return;
    }
    MLCRead(handle, nullptr, 0, 0, 0);
    std::vector<uint8_t> out(length, 0x33), in(length);
    std::vector<double> round_trips, notices;
    // The library runs this once; the 1000 passes inside take their own times, because a median
    // and a worst case need single samples.
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            const auto start = Clock::now();
            MLCWrite(handle, out.data(), int32_t(length), 0, 0);
            size_t got = 0;
            bool noticed = false;
            while (got < length) {
                // Restarted before each poll, so a notice sample covers the one poll that preceded
                // the message and the fetching of it, not the whole round trip.
                const auto polled = Clock::now();
                MLCPollChannels(0);
                MSG msg;
                // Takes at most one notice per round trip; any others stay queued.
                if (!noticed && PeekMessage(&msg, owner, 0x555, 0x555, PM_REMOVE)) {
                    noticed = true;
                    notices.push_back(std::chrono::duration<double, std::micro>(Clock::now() - polled).count());
                }
                // The time-out of 0 keeps the read from waiting, so this loop does the polling
                // itself. An error counts as no bytes and the loop polls again.
                const int32_t n = MLCRead(handle, in.data() + got, int32_t(length - got), 0, 0);
                got += size_t(std::max(0, n));
            }
            round_trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        MSG msg;
        // Discards what is left for any window of this thread. The samples are already complete,
        // so this does not distort them.
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        }
    }
    report_spread(state, round_trips);
    if (!notices.empty()) {
        std::sort(notices.begin(), notices.end());
        state.counters["notice_median_us"] = notices[notices.size() / 2];
        state.counters["notice_worst_us"] = notices.back();
    }
    MLCCloseChannel(handle);
    Manager::detach();
}
BENCHMARK(EchoRoundTrip)->Arg(1)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The host is another process, so its cost is read from that process's processor time; the
// benchmark's own time is little more than the sleep.
void HostIdleCpu(benchmark::State& state) {
    auto manager = Manager::attach(nullptr);
    if (!manager.ok() || (*manager)->ensure_host() != 1) {
        state.SkipWithError("no host");
        return;
    }
    const HWND host = (*manager)->global().host_window;
    DWORD pid = 0;
    GetWindowThreadProcessId(host, &pid);
    // Sets the idle rate directly, with an interval of 100 ms, so the result does not depend on
    // the rate the host happened to have.
    PostMessage(host, MlcPollControlMessage, MlcPollIdle, 100);
    for (auto _ : state) {
        const double before = qvr::testing::process_cpu_seconds(pid);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        // Processor seconds over the 10 seconds slept, as a percentage: 0.02 s gives 0.2.
        state.counters["cpu_percent_of_a_core"] = (qvr::testing::process_cpu_seconds(pid) - before) / 10.0 * 100.0;
    }
    PostMessage(host, WM_CLOSE, 0, 0);
    Manager::detach();
}
BENCHMARK(HostIdleCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The host with a link up to the simulated printer and a channel open on
// socket 6, nothing moving: it polls at the idle rate and pings the printer.
void HostIdleCpuWithLink(benchmark::State& state) {
    auto manager = Manager::attach(nullptr);
    // A separate process holds the channel open, so this one adds no channel work of its own.
    auto holder = qvr::kernel::start_process(QVR_CHAN_MODULE_CLIENT, std::vector<std::string>{"open-hold", "6"});
    if (!manager.ok() || !holder.ok()) {
        state.SkipWithError("no channel holder");
        return;
    }
    // Waits up to 20 seconds, 2000 steps of 10 ms, for the channel to show in the shared count.
    // The test below catches the case where it never does.
    for (int i = 0; i < 2000 && (*manager)->global().channels_open == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const HWND host = (*manager)->global().host_window;
    DWORD pid = 0;
    // Leaves pid at 0 if there is no host window, and the benchmark is then skipped.
    GetWindowThreadProcessId(host, &pid);
    if (!pid || (*manager)->global().channels_open == 0) {
        state.SkipWithError("no link");
    } else {
        for (auto _ : state) {
            const double before = qvr::testing::process_cpu_seconds(pid);
            std::this_thread::sleep_for(std::chrono::seconds(10));
            state.counters["cpu_percent_of_a_core"] = (qvr::testing::process_cpu_seconds(pid) - before) / 10.0 * 100.0;
        }
    }
    ::kill(static_cast<pid_t>(holder->id), SIGKILL);
    Manager::detach();
}
BENCHMARK(HostIdleCpuWithLink)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
