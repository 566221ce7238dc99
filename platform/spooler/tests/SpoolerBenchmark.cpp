// Spooling and despooling throughput, in one run: a 25 MB job written with
// WritePrinter in 64 KB chunks and completed (synced to disk), against the
// same bytes written to a file and synced directly; then the time from
// EndDocPrinter until a monitor that discards has taken the whole job.
// Counters: plain_MBps, spool_MBps, overhead_pct (goal: at most 20),
// despool_MBps. Then the memory 40 clients hold in the spooler while each has
// sent half of the largest Write, and what is left once they have closed:
// held_MB, after_MB (the spooler's resident set).

#include "platform/files/Files.h"
#include "platform/machine/Machine.h"
#include "platform/settings/Profile.h"
#include "platform/spooler/Client.h"
#include "platform/spooler/Spooler.h"
#include "platform/testing/TestMachine.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The job divides evenly into chunks, 26214400 / 65536 = 400, so both write loops, which count in
// whole chunks, produce exactly this many bytes.
constexpr size_t kJobBytes = 25u << 20;
constexpr size_t kChunk = 64u << 10;

// Drops const for the ANSI structures, whose string fields are not const. The text given here is
// often a literal, so nothing may write through the result.
LPSTR s(const char* text) { return const_cast<LPSTR>(text); }

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Order matters: the driver names the monitor and the printer names the driver, so each must exist
// before the next is added. Each benchmark calls this anew because each makes its own TestMachine.
void install() {
    WritePrivateProfileStringA("LPT1:", "Discard", "1", "testmon.ini");
    MONITOR_INFO_2A monitor{s("Discard"), nullptr, s("TESTMON.DLL")};
    AddMonitorA(nullptr, 2, reinterpret_cast<LPBYTE>(&monitor));
    DRIVER_INFO_3A driver{};
    driver.pName = s("Bench Driver");
    driver.pDriverPath = s("QVRRAVL.DRV");
    driver.pMonitorName = s("Discard");
    AddPrinterDriverA(nullptr, 3, reinterpret_cast<LPBYTE>(&driver));
    PRINTER_INFO_2A printer{};
    printer.pPrinterName = s("Bench");
    printer.pPortName = s("LPT1:");
    printer.pDriverName = s("Bench Driver");
    if (HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&printer)))
        ClosePrinter(h);
}

// The three totals add up over all iterations and become rates only at the end, so each counter is
// an average weighted by time.
void BM_SpoolAndDespool25MB(benchmark::State& state) {
    qvr::testing::TestMachine machine;
    install();
    const std::vector<char> chunk(kChunk, 'x');
    const auto plain_path = qvr::machine::root() / "plain.bin";
    double plain = 0, spool = 0, despool = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int fd = ::open(plain_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (size_t done = 0; done < kJobBytes; done += kChunk)
            benchmark::DoNotOptimize(::write(fd, chunk.data(), kChunk));
        ::fsync(fd);
        ::close(fd);
        // The clock is read before the file is unlinked, so removing it is not charged to the
        // plain write.
        plain += seconds_since(start);
        ::unlink(plain_path.c_str());

        // Opening the printer and starting the document count as spooling, just as opening the
        // file counts in the plain run.
        start = std::chrono::steady_clock::now();
        HANDLE h = nullptr;
        OpenPrinterA(s("Bench"), &h, nullptr);
        DOC_INFO_1A doc{s("Bench"), nullptr, s("RAW")};
        const DWORD job = StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc));
        for (size_t done = 0; done < kJobBytes; done += kChunk) {
            DWORD written = 0;
            WritePrinter(h, const_cast<char*>(chunk.data()), DWORD(kChunk), &written);
        }
        if (!EndDocPrinter(h))
            state.SkipWithError("EndDocPrinter failed");
        spool += seconds_since(start);

        // GetJobA succeeds as long as the job is in the queue, so its first failure is taken as
        // the end of despooling. The buffer must have room for the job's record and strings, since
        // a buffer that is too small fails the call as well. The pause between polls limits the
        // precision to about 200 microseconds.
        start = std::chrono::steady_clock::now();
        BYTE info[512];
        DWORD needed = 0;
        while (GetJobA(h, job, 1, info, sizeof info, &needed))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        despool += seconds_since(start);
        ClosePrinter(h);
    }
    // Decimal megabytes: five iterations give 26214400 * 5 / 1e6 = 131.072. The overhead needs no
    // size, as both runs move the same bytes: 0.6 s against 0.5 s is 20 percent.
    const double mb = double(kJobBytes) * double(state.iterations()) / 1e6;
    state.counters["plain_MBps"] = mb / plain;
    state.counters["spool_MBps"] = mb / spool;
    state.counters["overhead_pct"] = (spool / plain - 1) * 100;
    state.counters["despool_MBps"] = mb / despool;
}
BENCHMARK(BM_SpoolAndDespool25MB)->Iterations(5)->Unit(benchmark::kMillisecond);

// The kernel gives VmRSS in kB, so 51200 becomes 50. A process that is gone has no status file and
// yields 0.
double resident_mb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return double(std::stoull(line.substr(6))) / 1024;
    return 0;
}

pid_t spooler_pid() {
    std::ifstream in(qvr::machine::runtime_dir() / "spooler.pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// The time reported for this benchmark consists largely of its two sleeps; the result is in the
// counters.
void BM_HalfSentWritesOf40Clients(benchmark::State& state) {
    using namespace qvr::spooler;
    qvr::testing::TestMachine machine;
    install();
    constexpr int kClients = 40;
    // The largest body a Write may have: four bytes ahead of the data, then the data at its bound.
    // One byte more and the spooler would end the connection at the header.
    const uint32_t claimed = 4 + kMaxWriteBytes;
    const std::vector<uint8_t> half(claimed / 2, 'x');
    double held = 0, after = 0;
    for (auto _ : state) {
        std::vector<qvr::UniqueFd> clients;
        for (int i = 0; i < kClients; ++i) {
            auto fd = connect_to_spooler();
            if (!fd || !call(fd->get(), Request::OpenPrinter, qvr::vxd::wire::Writer().text("Bench")) ||
                !call(fd->get(), Request::StartDoc, qvr::vxd::wire::Writer().text("half").text("").text("RAW"))) {
                state.SkipWithError("no document");
                return;
            }
            // The header is the body's size, then the request's kind. It promises the whole body
            // while only half follows, which leaves the spooler waiting in the middle of the
            // request.
            const uint32_t head[2] = {claimed, uint32_t(Request::Write)};
            (void)::send(fd->get(), head, sizeof head, MSG_NOSIGNAL);
            (void)::send(fd->get(), half.data(), half.size(), MSG_NOSIGNAL);
            clients.push_back(std::move(*fd));
        }
        // Gives the spooler time to read what the sockets still hold before its memory is
        // measured.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Read once, so that both measurements concern the same process.
        const pid_t spooler = spooler_pid();
        held += resident_mb(spooler);
        // Destroying the descriptors closes all the connections; the pause after it lets the
        // spooler notice and release what it held.
        clients.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        after += resident_mb(spooler);
    }
    state.counters["held_MB"] = held / double(state.iterations());
    state.counters["after_MB"] = after / double(state.iterations());
}
BENCHMARK(BM_HalfSentWritesOf40Clients)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
