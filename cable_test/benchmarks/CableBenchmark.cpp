// The forward test's rate against the raw link's, on the same simulated
// printer (LPT1's default, without the plain byte layer's echo) in one run.
//
// ForwardAgainstRawLink: each iteration writes the forward test's 64
// packets of 4,096 bytes through the raw port (VCOMM_WriteComm, the port's
// default mode), then runs the forward test itself (MLC socket 2). Counters:
// raw_Bps and forward_Bps (bytes over wall time), avg_rate_Bps (what the
// test records as AvgRate) and ratio (forward over raw).

#include "cable_test/CableLink.h"
#include "cable_test/CableTests.h"
#include "platform/modules/Modules.h"
#include "platform/settings/Profile.h"
#include "sim/PortConfig.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace qvr::cable;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kBytes = size_t(kForwardBlocks) * kForwardPacketSize;

// The raw port's write, beside the cable test's own exports.
decltype(&VCOMM_WriteComm) raw_write() {
    return reinterpret_cast<decltype(&VCOMM_WriteComm)>(
        reinterpret_cast<void (*)()>(GetProcAddress(LoadLibraryA("QVRPORT.DLL"), "VCOMM_WriteComm")));
}

bool write_raw(const CableLink& link, decltype(&VCOMM_WriteComm) write, const std::vector<uint8_t>& bytes) {
    const LinkHandle port = link.open_comm("LPT1", -1);
    if (port < 0)
        return false;
    size_t done = 0;
    for (int tries = 0; done < bytes.size() && tries < 100000; ++tries) {
        int32_t written = 0;
        write(port, bytes.data() + done, int32_t(std::min<size_t>(bytes.size() - done, kForwardPacketSize)),
              &written);
        done += size_t(std::max(written, 0));
    }
    link.close_comm(port);
    return done == bytes.size();
}

void ForwardAgainstRawLink(benchmark::State& state) {
    // The default printer, but for its plain byte layer's echo: the raw
    // bytes are not to come back ahead of the MLC link's first reply.
    qvr::sim::PortConfig port;
    port.printer->echo = false;
    std::filesystem::create_directories(qvr::sim::printer_dir());
    if (!qvr::sim::save_port_config(qvr::sim::port_config_path(0), port).ok())
        return state.SkipWithError("the printer file does not write");
    auto loaded = load_cable_link();
    if (!loaded.ok())
        return state.SkipWithError(loaded.error().describe().c_str());
    const CableLink link = *loaded;
    const auto write = raw_write();
    if (!write)
        return state.SkipWithError("VCOMM_WriteComm is missing");
    const std::vector<uint8_t> bytes(kBytes, 0x20);
    Clock::duration raw{}, forward{};
    double avg_rate = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!write_raw(link, write, bytes))
            return state.SkipWithError("the raw write did not go");
        auto t1 = Clock::now();
        if (const int r = ForwardTest(link, 0, 0); r != kPassed)
            return state.SkipWithError(("the forward test failed with " + std::to_string(r)).c_str());
        auto t2 = Clock::now();
        raw += t1 - t0;
        forward += t2 - t1;
        char text[32] = {};
        GetPrivateProfileStringA("Driver", "AvgRate", "0", text, sizeof text, "qvrio.ini");
        avg_rate += std::atof(text);
    }
    const double n = double(state.iterations());
    const double raw_Bps = double(kBytes) * n / std::chrono::duration<double>(raw).count();
    const double forward_Bps = double(kBytes) * n / std::chrono::duration<double>(forward).count();
    state.counters["raw_Bps"] = raw_Bps;
    state.counters["forward_Bps"] = forward_Bps;
    state.counters["avg_rate_Bps"] = avg_rate / n;
    state.counters["ratio"] = forward_Bps / raw_Bps;
}
BENCHMARK(ForwardAgainstRawLink)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
