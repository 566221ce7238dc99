// qvrdemo as a person runs it: a real process on a fresh machine, through
// the port link library (the link run), or the PML manager, the spooler,
// the language monitor and the channel manager (the main job), the kernel
// host and the driver to the simulated printer, bounded by a time limit.

#include "platform/machine/Machine.h"
#include "platform/testing/TestMachine.h"
#include "platform/vxd/Device.h"
#include "sim/PortConfig.h"
#include "sim/engine/tests/PngFile.h"
#include "tools/demo/TestPage.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

struct DemoRun {
    int exit_code = -1;
    std::string output; // stdout and stderr
};

// `arguments` are fixed words of the test's own.
DemoRun run_demo(const std::string& arguments = "") {
    DemoRun run;
    const std::string command = "timeout -k 5 100 " QVR_DEMO_PROGRAM " " + arguments + " 2>&1";
    FILE* demo = ::popen(command.c_str(), "r");
    if (!demo)
        return run;
    char chunk[4096];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, demo))
        run.output.append(chunk, n);
    const int status = ::pclose(demo);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

class DemoTest : public qvr::testing::MachineTest {
protected:
    // The install step's printer, driver and language monitor.
    static void add_printer() {
        const auto program = qvr::machine::build_output_dir().value_or(qvr::machine::system_dir()) / "qvraddprinter";
        ASSERT_EQ(std::system((program.string() + " >/dev/null").c_str()), 0);
    }

    void start_printer_with(const std::vector<std::string>& conditions) {
        qvr::sim::PortConfig config;
        config.printer->layers.conditions = conditions;
        ASSERT_TRUE(qvr::sim::save_port_config(qvr::sim::port_config_path(0), config).ok());
    }
};

} // namespace

TEST_F(DemoTest, RunsEveryModeAndTheJournalCountsEachModesBytes) {
    const DemoRun run = run_demo("link");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(has(run.output, "length field 82, 82 bytes read")) << run.output;
    EXPECT_TRUE(has(run.output, "MFG:VH;MDL:Lumora Photo;")) << run.output;
    for (const char* line : {"mode  2  compatibility               sent  65536 bytes",
                             "mode  8  Tamber (software ECP)       sent  65536 bytes",
                             "mode  6  ECP (hardware)              sent  65536 bytes",
                             "mode 10  ECP, programmed reverse     sent  65536 bytes",
                             "mode 11  ECP via extensibility link  sent  65536 bytes",
                             "mode  4  nibble                      read  65536 bytes",
                             "mode  8  Tamber (software ECP)       read  65536 bytes",
                             "mode  6  ECP (hardware)              read  65536 bytes",
                             "mode 10  ECP, programmed reverse     read  65536 bytes",
                             "mode 11  ECP via extensibility link  read  65536 bytes",
                             "327680 bytes read back, the same as were sent",
                             "received  compatibility 65536  channel 6: 65536  channel 8: 65536  channel 10: 65536  "
                             "channel 11: 65536  (327680 bytes in all, 327680 sent)",
                             "channel address    4: 0x6 x1, 0x8 x1, 0xA x1, 0xB x1", "Result      ok"})
        EXPECT_TRUE(has(run.output, line)) << line << "\n" << run.output;
}

// Modes the printer does not offer are shown as refused, with the error, and
// the job goes on in the others. The printer's device ID reaches the
// terminal without its control characters.
TEST_F(DemoTest, ModesThePrinterRefusesAreShownAndTheOthersRun) {
    qvr::sim::PortConfig config;
    config.printer->faults.refused = {0x10};
    config.printer->device_id = "MFG:VH;\x1b]0;owned\x07MDL:Lumora Photo;";
    ASSERT_TRUE(qvr::sim::save_port_config(qvr::sim::port_config_path(0), config).ok());
    const DemoRun run = run_demo("link");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    for (const char* line : {"mode  8  Tamber (software ECP)       refused: error 0x8000",
                             "mode  6  ECP (hardware)              refused: error 0x8000",
                             "mode 10  ECP, programmed reverse     refused: error 0x8000",
                             "mode  2  compatibility               sent  65536 bytes",
                             "mode 11  ECP via extensibility link  sent  65536 bytes",
                             "received  compatibility 65536  channel 11: 65536  (131072 bytes in all, 131072 sent)",
                             "the same as were sent", "0x10 refused x1", "MFG:VH;.]0;owned.MDL:Lumora Photo;"})
        EXPECT_TRUE(has(run.output, line)) << line << "\n" << run.output;
    EXPECT_FALSE(has(run.output, "\x1b")) << run.output;
}

// A second run that finds the kernel host of the first still running (here
// held by this process) shows only what it sent itself.
TEST_F(DemoTest, ASecondRunOnTheSameHostShowsOnlyItsOwnPart) {
    auto driver = qvr::vxd::Device::open("\\\\.\\QVRPORTK.VXD");
    ASSERT_TRUE(driver.ok()) << driver.error().describe();
    for (int round = 1; round <= 2; ++round) {
        const DemoRun run = run_demo("link");
        ASSERT_EQ(run.exit_code, 0) << "round " << round << "\n" << run.output;
        EXPECT_TRUE(has(run.output, "(327680 bytes in all, 327680 sent)")) << round << "\n" << run.output;
        EXPECT_TRUE(has(run.output, "device ID sent     1\n")) << round << "\n" << run.output;
    }
}

TEST_F(DemoTest, NoPrinterOnTheCableFailsWithAClearMessage) {
    qvr::sim::PortConfig config;
    config.printer.reset();
    ASSERT_TRUE(qvr::sim::save_port_config(qvr::sim::port_config_path(0), config).ok());
    const DemoRun run = run_demo("link");
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_TRUE(has(run.output, "qvrdemo: no printer answers on LPT1")) << run.output;
    EXPECT_FALSE(has(run.output, "Result")) << run.output;
}

// The main job on a fresh machine with the product installed: the test page
// goes through the spooler, the language monitor and the channel manager to
// the printer, which draws it at its 300 dpi, each of the page's pixels a
// square of 2 x 2, on a white sheet; the status shows the printer before and
// after.
TEST_F(DemoTest, MainJobPrintsTheTestPageAndThePrinterDrawsIt) {
    // The toolbox that the language monitor starts draws offscreen (the
    // spooler, which the install starts, passes this on), so that the demo
    // can keep pictures of it.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    add_printer();
    const DemoRun run = run_demo();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    for (const char* line : {"590 x 874 pixels at 150 dpi",
                             "Printer status (PML on LPT1, before printing)\n  product number   K7702R\n"
                             "  conditions       none: ready\n",
                             "Printing    qvrprint --resolution 150 ",
                             "Printer status (PML on LPT1, after printing)\n  product number   K7702R\n",
                             "the test page, pixel for pixel", "Result      ok"})
        EXPECT_TRUE(has(run.output, line)) << line << "\n" << run.output;

    std::vector<std::filesystem::path> pages;
    for (const auto& entry : std::filesystem::directory_iterator(machine_root() / "printer" / "pages"))
        pages.push_back(entry.path());
    ASSERT_EQ(pages.size(), 1u) << run.output;
    EXPECT_TRUE(has(run.output, "Page        " + pages[0].string() + "\n")) << run.output;

    // The toolbox followed the job: as it came (ready), with the page's live
    // preview while it printed, and ready again after the job; then it was closed.
    for (const char* line : {"Toolbox     started by the language monitor", "Toolbox     closed"})
        EXPECT_TRUE(has(run.output, line)) << line << "\n" << run.output;
    const auto demo = machine_root() / "demo";
    auto before = qvr::jobwriter::read_png(demo / "toolbox-before.png");
    auto during = qvr::jobwriter::read_png(demo / "toolbox-during.png");
    auto after = qvr::jobwriter::read_png(demo / "toolbox-after.png");
    ASSERT_TRUE(before.ok() && during.ok() && after.ok()) << run.output;
    EXPECT_GT(before->width, 300u);
    EXPECT_EQ(during->width, before->width);
    EXPECT_NE(during->rgb, before->rgb);
    EXPECT_NE(during->rgb, after->rgb);
    auto test_page = qvr::jobwriter::read_png(machine_root() / "demo" / "test-page.png");
    ASSERT_TRUE(test_page.ok()) << test_page.error().describe();
    ASSERT_EQ(test_page->width, qvr::demo::kTestPageWidth);
    ASSERT_EQ(test_page->height, qvr::demo::kTestPageLength);
    const auto printed = qvr::sim::testing::PngFile::read(pages[0]);
    ASSERT_TRUE(printed);
    ASSERT_GE(printed->width, 2 * test_page->width);
    ASSERT_GE(printed->length, 2 * test_page->height);
    const auto& picture = *test_page;
    EXPECT_EQ(qvr::sim::testing::count_wrong_pixels(*printed, [&](int x, int y) -> std::array<uint8_t, 3> {
                  if (uint32_t(x) >= 2 * picture.width || uint32_t(y) >= 2 * picture.height)
                      return {0xFF, 0xFF, 0xFF};
                  return picture.at(uint32_t(x) / 2, uint32_t(y) / 2);
              }),
              0);
}

// The link run after a main job on the same kernel host (held here by this
// process): the printer has left MLC at the link's end, so the raw port's
// echo comes back as before.
TEST_F(DemoTest, TheLinkRunAfterTheMainJobOnTheSameHostReadsItsEchoBack) {
    auto driver = qvr::vxd::Device::open("\\\\.\\QVRPORTK.VXD");
    ASSERT_TRUE(driver.ok()) << driver.error().describe();
    add_printer();
    const DemoRun job = run_demo();
    ASSERT_EQ(job.exit_code, 0) << job.output;
    const DemoRun link = run_demo("link");
    EXPECT_EQ(link.exit_code, 0) << link.output;
    EXPECT_TRUE(has(link.output, "327680 bytes read back, the same as were sent")) << link.output;
}

// Conditions the printer starts in reach the status in words.
TEST_F(DemoTest, MainJobShowsThePrintersConditions) {
    start_printer_with({"door open", "paper-out on", "cartridge-missing purple", "internal-error 42"});
    const DemoRun run = run_demo();
    EXPECT_TRUE(has(run.output, "  conditions       door open, no paper in the tray, purple cartridge missing, "
                                "internal error 42\n"))
        << run.output;
    EXPECT_TRUE(has(run.output, "  product number   K7702R\n")) << run.output;
}

// A printer that answers no management request is asked once: the status
// says so, and the job goes on (to print, which without an installed
// printer fails).
TEST_F(DemoTest, MainJobAsksAPrinterThatDoesNotAnswerOnlyOnce) {
    machine().set_time_scale(20);
    start_printer_with({"pml fault no-reply 0x00"});
    const DemoRun run = run_demo();
    EXPECT_TRUE(has(run.output, "Printing    qvrprint")) << run.output;
    for (const char* line : {"  not read         product number: -8 (time-out)\n",
                             "  not read         the rest: not asked, as the printer did not answer\n",
                             "  conditions       none among the objects read\n", "  busy             unknown\n"})
        EXPECT_TRUE(has(run.output, line)) << line << "\n" << run.output;
    EXPECT_FALSE(has(run.output, "condition bits")) << run.output;
}

TEST_F(DemoTest, MainJobWithoutAPrinterSaysTheStatusCannotBeRead) {
    qvr::sim::PortConfig config;
    config.printer.reset();
    ASSERT_TRUE(qvr::sim::save_port_config(qvr::sim::port_config_path(0), config).ok());
    const DemoRun run = run_demo();
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_TRUE(has(run.output, "  not read: the PML manager refused the registration: -4")) << run.output;
    EXPECT_FALSE(has(run.output, "Printing")) << run.output;
}

TEST_F(DemoTest, AnUnknownArgumentGetsTheUsage) {
    const DemoRun run = run_demo("links");
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_TRUE(has(run.output, "usage: qvrdemo [link]")) << run.output;
}

// The test page depends only on its size and caption, and goes through its
// PNG file unchanged.
TEST_F(DemoTest, TheTestPageIsTheSameEveryTimeAndSurvivesItsPngFile) {
    const auto page = qvr::demo::make_test_page("caption", 400, 600);
    ASSERT_EQ(page.rgb.size(), size_t(400) * 600 * 3);
    EXPECT_EQ(page.rgb, qvr::demo::make_test_page("caption", 400, 600).rgb);
    EXPECT_NE(page.rgb, qvr::demo::make_test_page("another caption", 400, 600).rgb);
    const auto file = machine_root() / "page.png";
    ASSERT_TRUE(qvr::demo::write_png(page, 300, file).ok());
    auto back = qvr::jobwriter::read_png(file);
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(back->width, 400u);
    EXPECT_EQ(back->height, 600u);
    EXPECT_EQ(back->rgb, page.rgb);
}
