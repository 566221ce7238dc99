// A Get of a 4-byte object through the request path: the port's request
// mutex, the status hand-over in the port record, the requester's poll, the
// channel notice to the manager window on its own thread, the reply stored
// in the area and examined. The channel below is the scripted printer, which
// answers at once, so the figures are the PML manager's own share of a
// request. Median and worst of 1,000 requests.

#include "pml/PmlProcess.h"
#include "pml/RequestPath.h"
#include "pml/tests/ManagerThread.h"
#include "pml/tests/RequestTimings.h"
#include "pml/tests/ScriptedPrinter.h"
#include "platform/testing/TestMachine.h"

#include <benchmark/benchmark.h>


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
    RequestTimings timings;
    for (auto _ : state)
        timings = time_requests(*pml, request(PmlCmdGet, oid), 1000, 4);
    state.counters["median_us"] = timings.median_us;
    state.counters["worst_us"] = timings.worst_us;
    state.counters["failures"] = timings.failures;
    manager.stop();
}
BENCHMARK(GetFourByteObject)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
