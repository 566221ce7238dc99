// Throughput of the print engine: a job stream of full-width raster rows fed
// in the pieces an MLC packet carries, parsed, drawn and written out as PNG
// pages. "bytes_per_second" is stream bytes per second of host CPU time, the
// figure to hold against the port's transfer rate: the printer must not be
// what limits the print road.

#include "../tests/JobStreamBuilder.h"
#include "sim/ModelClock.h"
#include "sim/engine/PrintEngine.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace qvr::sim {
namespace {

using testing::JobStreamBuilder;

constexpr size_t kPiece = 4096; // about one MLC packet

// One A4 page of `rows` rows in `format`, full width.
std::vector<uint8_t> page_job(uint8_t format, int rows) {
    constexpr int kWidth = 2480;
    JobStreamBuilder s;
    s.begin_job().page_size(26).page_header().config(format, kWidth);
    std::vector<uint8_t> row(format == 1 ? kWidth / 8 : format == 2 ? kWidth / 2 * 3 : kWidth * 3);
    for (int y = 0; y < rows; ++y) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = uint8_t(i * 7 + y);
        s.row(row);
    }
    s.page_end().end_job();
    return s.bytes;
}

void run(benchmark::State& state, uint8_t format) {
    char tmpl[] = "/tmp/qvr-engine-bench-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    const auto job = page_job(format, int(state.range(0)));
    ModelClock clock;
    JobLog log;
    EngineConfig config;
    config.pages_dir = dir / "printer" / "pages";
    PrintEngine engine(config, clock, log);
    for (auto _ : state) {
        for (size_t done = 0; done < job.size();) {
            const size_t n = std::min(kPiece, job.size() - done);
            done += engine.accept(std::span(job).subspan(done, n));
        }
        if (log.jobs().empty() || log.jobs().back().end != JobEnd::Complete) {
            state.SkipWithError("the job did not complete");
            break;
        }
        // Keep the folder from filling up.
        for (const auto& file : log.jobs().back().page_files)
            std::filesystem::remove(file);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(job.size()));
    std::filesystem::remove_all(dir);
}

void BM_EngineRgbRows(benchmark::State& state) { run(state, 0); }
void BM_EngineMonoRows(benchmark::State& state) { run(state, 1); }
void BM_EngineHalfResolutionRows(benchmark::State& state) { run(state, 2); }

// A band of 300 rows (the page is still written whole) and a full A4 page.
BENCHMARK(BM_EngineRgbRows)->Arg(0)->Arg(300)->Arg(3507)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineMonoRows)->Arg(3507)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineHalfResolutionRows)->Arg(1753)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace qvr::sim

BENCHMARK_MAIN();
