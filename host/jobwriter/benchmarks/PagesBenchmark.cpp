// What placing and reading a page costs the job writer: a letter page laid
// as it is, turned and scaled for landscape, a photo read from JPEG, and a
// document's pages taken from Ghostscript's pipe.

#include "host/jobwriter/Ghostscript.h"
#include "host/jobwriter/JobWriter.h"

#include <QImage>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace qvr::jobwriter {
namespace {

const std::filesystem::path kTestData = QVR_JOBWRITER_TEST_DATA;

PageImage letter_page() {
    PageImage page = PageImage::blank(2550, 3300); // Ghostscript's letter page at 300 dpi
    for (uint32_t y = 300; y < 3000; y += 40)
        for (uint32_t x = 300; x < 2250; ++x)
            std::fill_n(page.pixel(x, y), 3, uint8_t(x));
    return page;
}

void BM_LayOutLetterPage(benchmark::State& state) {
    const PageImage page = letter_page();
    for (auto _ : state)
        benchmark::DoNotOptimize(lay_out(page, {}));
}
BENCHMARK(BM_LayOutLetterPage)->Unit(benchmark::kMillisecond);

void BM_LayOutLetterPageInLandscape(benchmark::State& state) {
    const PageImage page = letter_page();
    for (auto _ : state)
        benchmark::DoNotOptimize(lay_out(page, {1, Orientation::Landscape, 300}));
}
BENCHMARK(BM_LayOutLetterPageInLandscape)->Unit(benchmark::kMillisecond);

void BM_ReadJpegPhoto(benchmark::State& state) {
    QImage photo(3000, 2000, QImage::Format_RGB888);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixelColor(x, y, QColor(x % 256, y % 256, (x + y) % 256));
    char folder[] = "/tmp/qvr-pages-benchmark-XXXXXX";
    if (!::mkdtemp(folder))
        return state.SkipWithError("no temporary folder");
    const std::filesystem::path file = std::filesystem::path(folder) / "photo.jpg";
    photo.save(QString::fromStdString(file.string()), "JPEG", 90);
    for (auto _ : state) {
        auto image = read_image(file);
        if (!image)
            state.SkipWithError(image.error().what.c_str());
        benchmark::DoNotOptimize(image);
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReadJpegPhoto)->Unit(benchmark::kMillisecond);

// Ghostscript started, its two pages taken from the pipe.
void BM_RenderTestDocument(benchmark::State& state) {
    for (auto _ : state) {
        int pages = 0;
        auto rendered = render_document(kTestData / "testpage.ps", 300, [&](PageImage&&) -> Result<void> {
            ++pages;
            return {};
        });
        if (!rendered || pages != 2)
            state.SkipWithError("Ghostscript did not render the test document");
    }
}
BENCHMARK(BM_RenderTestDocument)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace qvr::jobwriter

BENCHMARK_MAIN();
