#include "tools/demo/MainJob.h"

#include "platform/kernel/Handle.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/machine/Machine.h"
#include "tools/demo/PrinterStatus.h"
#include "tools/demo/TestPage.h"
#include "tools/demo/ToolboxView.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace qvr::demo {

namespace {

constexpr int32_t kPort = 0; // LPT1
constexpr const char* kPrintProgram = "qvrprint";
constexpr const char* kToolboxProgram = "qvrdesk";
// How often the demo looks at the toolbox while the job prints.
constexpr uint32_t kWatchMs = 150;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

fs::path pages_dir() { return machine::root() / "printer" / "pages"; }

std::set<fs::path> pages_now() {
    std::set<fs::path> pages;
    std::error_code ec;
    // A directory that cannot be opened, for instance because it does not exist yet, leaves its
    // error in ec and gives an empty set instead of an exception.
    for (const auto& entry : fs::directory_iterator(pages_dir(), ec))
        if (entry.path().extension() == ".png")
            pages.insert(entry.path());
    return pages;
}

std::string now_text() {
    const std::time_t t = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", std::localtime(&t));
    return text;
}

// Makes the test page and saves it in <machine>/demo/; the path, or an
// empty path when it could not be written.
fs::path make_and_save_test_page() {
    const auto start = Clock::now();
    const PageImage page = make_test_page("test page of qvr, made " + now_text() + " at " +
                                         std::to_string(kTestPageDpi) + " dpi");
    const fs::path dir = machine::root() / "demo";
    std::error_code ec;
    // Neither this call nor the next is checked: if the directory is not there afterwards,
    // write_png fails to open the file and that is reported.
    fs::create_directories(dir, ec);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    const fs::path file = dir / "test-page.png";
    if (auto written = write_png(page, kTestPageDpi, file); !written) {
        std::fprintf(stderr, "qvrdemo: %s\n", written.error().describe().c_str());
        return {};
    }
    std::printf("Test page   %s\n            %u x %u pixels at %u dpi (10 x 15 cm), made in %.2f s\n",
                file.c_str(), page.width, page.height, kTestPageDpi, seconds_since(start));
    return file;
}

enum class Printed { Done, NotInstalled, Failed };

// Runs qvrprint on the file, its output (the job's progress) going straight
// to the terminal, and waits for it, watching the toolbox meanwhile.
Printed print_file(const fs::path& file, ToolboxView* toolbox) {
    if (!kernel::find_program(kPrintProgram).ok()) {
        std::printf("Printing    %s is not installed beside qvrdemo: the page is not printed\n", kPrintProgram);
        return Printed::NotInstalled;
    }
    const std::vector<std::string> arguments = {"--resolution", std::to_string(kTestPageDpi), file.string()};
    std::printf("Printing    %s", kPrintProgram);
    for (const auto& argument : arguments)
        std::printf(" %s", argument.c_str());
    std::printf("\n");
    std::fflush(stdout);
    auto started = kernel::start_process(kPrintProgram, arguments);
    if (!started) {
        std::fprintf(stderr, "qvrdemo: cannot start %s: %s\n", kPrintProgram, started.error().describe().c_str());
        return Printed::Failed;
    }
    auto waited = kernel::wait_for_single(started->handle, toolbox ? kWatchMs : kernel::kInfinite);
    while (waited && waited->status == kernel::WaitStatus::TimedOut) {
        toolbox->watch();
        waited = kernel::wait_for_single(started->handle, kWatchMs);
    }
    auto code = kernel::process_exit_code(started->handle);
    (void)kernel::close_handle(started->handle);
    if (!waited || !code || *code != 0) {
        std::fprintf(stderr, "qvrdemo: %s failed (exit %d)\n", kPrintProgram, code ? int(*code) : -1);
        return Printed::Failed;
    }
    return Printed::Done;
}

// The test page drawn on paper: each of its pixels a square of the
// printer's pixels from the page's top left, the rest of the sheet white.
// Answers how many of the page's pixels differ.
uint64_t pixels_differing(const PageImage& page, const PageImage& test_page) {
    // Whole-number division: the comparison holds only when the printer's resolution is a multiple
    // of the test page's. With 600 and 300 the scale would be 2, and printer pixels 0 and 1 would
    // both look up test pixel 0.
    constexpr uint32_t scale = kPrinterDpi / kTestPageDpi;
    constexpr std::array<uint8_t, 3> white = {0xFF, 0xFF, 0xFF};
    uint64_t differ = 0;
    for (uint32_t y = 0; y < page.height; ++y)
        for (uint32_t x = 0; x < page.width; ++x) {
            const uint32_t tx = x / scale, ty = y / scale;
            differ += page.at(x, y) != (tx < test_page.width && ty < test_page.height ? test_page.at(tx, ty) : white);
        }
    // A page too small for the test page misses the rest of it.
    const uint64_t covered = uint64_t(std::min(page.width, test_page.width * scale)) *
                             std::min(page.height, test_page.height * scale);
    // For a 100 x 150 test page at scale 2, 200 x 300 = 60000 printer pixels are expected; a drawn
    // page of 200 x 290 covers 58000, so 2000 more count as differing. The covered number cannot
    // exceed the expected one, so the unsigned subtraction does not wrap.
    return differ + uint64_t(test_page.width) * test_page.height * scale * scale - covered;
}

// Shows each page the printer drew since `before`, compared with the test
// page; false when there is none or one differs.
bool show_printed_pages(const std::set<fs::path>& before, const fs::path& test_page_file) {
    auto test_page = jobwriter::read_png(test_page_file);
    bool ok = test_page.ok();
    int pages = 0;
    for (const auto& file : pages_now()) {
        // Pages are told apart by path alone, so a new page counts only under a new file name.
        if (before.count(file))
            continue;
        ++pages;
        auto page = jobwriter::read_png(file);
        if (!page || !test_page) {
            std::printf("Page        %s: cannot be read\n", file.c_str());
            ok = false;
            continue;
        }
        const uint64_t differ = pixels_differing(*page, *test_page);
        std::printf("Page        %s\n            %u x %u pixels at %u dpi: %s\n", file.c_str(), page->width,
                    page->height, kPrinterDpi,
                    differ == 0 ? "the test page, pixel for pixel, in its top left corner"
                                : (std::to_string(differ) + " pixels DIFFER from the test page").c_str());
        ok = ok && differ == 0;
    }
    if (pages == 0)
        std::printf("Page        none drawn in %s\n", pages_dir().c_str());
    return ok && pages > 0;
}

} // namespace

int run_main_job() {
    const auto start = Clock::now();
    const fs::path test_page = make_and_save_test_page();
    if (test_page.empty())
        return 2;

    if (!show_printer_status(kPort, "before printing"))
        return 1;
    std::fflush(stdout);

    const auto pages_before = pages_now();
    // The language monitor starts the toolbox at the job's first page.
    const bool toolbox_installed = kernel::find_program(kToolboxProgram).ok();
    if (!toolbox_installed)
        std::printf("Toolbox     %s is not installed beside qvrdemo: the job prints without it\n", kToolboxProgram);
    ToolboxView toolbox;
    const Printed printed = print_file(test_page, toolbox_installed ? &toolbox : nullptr);
    bool ok = printed != Printed::Failed;
    if (printed == Printed::Done) {
        if (toolbox_installed)
            ok = toolbox.finish() && ok;
        ok = show_printer_status(kPort, "after printing") && ok;
        ok = show_printed_pages(pages_before, test_page) && ok;
    }
    std::printf("Result      %s in %.1f s\n", ok ? "ok" : "FAILED (see above)", seconds_since(start));
    return ok ? 0 : 2;
}

} // namespace qvr::demo
