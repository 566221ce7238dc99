// How fast the toolbox reads and expands a built template (LZ expansion,
// the reader's buffer, the escapes) into a job that only counts the bytes.

#include "toolbox/MaintenancePage.h"

#include "platform/files/Files.h"
#include "platform/machine/Machine.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

class CountingJob final : public CPageJob {
public:
    uint64_t bytes = 0;
    uint32_t Write(const uint8_t*, uint32_t count) override {
        bytes += count;
        return count;
    }
    int32_t GetDriverVersion(char* out, int32_t size) override { return FormatDriverVersion(0x400, out, size); }
};

void expand(benchmark::State& state, const char* name) {
    namespace fs = std::filesystem;
    fs::create_directories(qvr::machine::system_dir());
    fs::copy_file(fs::path(QVR_TEMPLATES_DIR) / name, qvr::machine::system_dir() / name,
                  fs::copy_options::overwrite_existing);
    SetCurrentDirectoryA("C:\\WINDOWS\\SYSTEM");
    uint64_t total = 0;
    for (auto _ : state) {
        CTemplateFile page;
        CountingJob job;
        if (page.Open(name, nullptr, 0) != 1 || ExpandPageTemplate(&page, &job) != 1) {
            state.SkipWithError("the template did not expand");
            return;
        }
        total += job.bytes;
    }
    state.SetBytesProcessed(int64_t(total));
}

BENCHMARK_CAPTURE(expand, performance_page, "qvrst.dat")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(expand, alignment_page, "qvralgn1.dat")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(expand, colour_balance_page, "qvrhue.dat")->Unit(benchmark::kMillisecond);

} // namespace
