// qvrdemo as a person runs it: a real process on a fresh machine, through
// the port link library (the link run) or the PML manager and the channel
// manager (the main job), the kernel host and the driver to the simulated
// printer, bounded by a time limit.

#include "platform/testing/TestMachine.h"
#include "platform/vxd/Device.h"
#include "sim/PortConfig.h"
#include "tools/demo/TestPage.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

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

// The main job makes the test page and reads the printer's status through
// the PML manager: product number and conditions of a ready printer.
TEST_F(DemoTest, MainJobMakesTheTestPageAndShowsTheStatusReadThroughPml) {
    const DemoRun run = run_demo();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    for (const char* line : {"Test page   ", "590 x 874 pixels at 150 dpi", "Printer status (PML on LPT1, before printing)",
                             "  product number   K7702R\n", "  conditions       none: ready\n",
                             "  busy             no\n", "Result      ok"})
        EXPECT_TRUE(has(run.output, line)) << line << "\n" << run.output;
    EXPECT_FALSE(has(run.output, "not read")) << run.output;
    auto page = qvr::demo::read_png(machine_root() / "demo" / "test-page.png");
    ASSERT_TRUE(page.ok()) << page.error().describe();
    EXPECT_EQ(page->width, qvr::demo::kTestPageWidth);
    EXPECT_EQ(page->height, qvr::demo::kTestPageLength);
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
// says so, and the job goes on.
TEST_F(DemoTest, MainJobAsksAPrinterThatDoesNotAnswerOnlyOnce) {
    machine().set_time_scale(20);
    start_printer_with({"pml fault no-reply 0x00"});
    const DemoRun run = run_demo();
    ASSERT_EQ(run.exit_code, 0) << run.output;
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
    auto back = qvr::demo::read_png(file);
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(back->width, 400u);
    EXPECT_EQ(back->height, 600u);
    EXPECT_EQ(back->rgb, page.rgb);
}
