// A Get of a 4-byte object through the request path: the port's request
// mutex, the status hand-over in the port record, the requester's poll, the
// channel notice to the manager window on its own thread, the reply stored
// in the area and examined. The channel below is the scripted printer, which
// answers at once, so the figures are the PML manager's own share of a
// request. Median and worst of 1,000 requests.

#include "pml/PmlProcess.h"
#include "pml/RequestPath.h"
#include "pml/tests/ManagerThread.h"
#include "pml/tests/ScriptedPrinter.h"
#include "platform/testing/TestMachine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using namespace qvr::pml;
using namespace qvr::pml::testing;

void GetFourByteObject(benchmark::State& state) {
    qvr::testing::TestMachine machine;
    ScriptedPrinter printer;
    const Bytes oid = {1, 1, 2, 2};
    printer.set_object(oid, PmlTypeEnumeration, {0x12, 0x34, 0x56, 0x78});
    auto attached = PmlProcess::attach(printer);
    if (!attached.ok()) {
        state.SkipWithError("no shared state");
        return;
    }
    std::unique_ptr<PmlProcess> pml = std::move(attached).value();
    PmlProcess::set_instance(pml.get());
    ManagerThread manager;
    if (manager.start() != 1 || PmlOpenPortChannel(*pml, 0) != 1) {
        state.SkipWithError("no manager window or channel");
        return;
    }
    const Bytes r = request(PmlCmdGet, oid);
    std::vector<double> times;
    times.reserve(1000);
    int failures = 0;
    for (auto _ : state) {
        times.clear();
        for (int i = 0; i < 1000; ++i) {
            uint8_t value[1024];
            const auto start = std::chrono::steady_clock::now();
            const int32_t n = PmlTransact(*pml, &pml->port(0), r.data(), int32_t(r.size()), 1024, value, nullptr);
            const auto end = std::chrono::steady_clock::now();
            failures += n != 4;
            times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
    }
    std::sort(times.begin(), times.end());
    state.counters["median_us"] = times[times.size() / 2];
    state.counters["worst_us"] = times.back();
    state.counters["failures"] = failures;
    manager.stop();
}
BENCHMARK(GetFourByteObject)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
