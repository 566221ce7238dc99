// The printer connection against the real stack, across processes: the
// probe (qvrstatusprobe, the connection with QVRMGMT, QVRCHAN and the real
// language monitor's receiver side), QVRHOST, and the kernel host with the
// simulated printer, each a process of its own on the test's machine.

#include "toolbox/tests/ProbeRun.h"

#include "platform/machine/Machine.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"
#include "platform/testing/TestMachine.h"
#include "platform/user/MessageBoxScript.h"
#include "sim/PortConfig.h"
#include "sim/engine/tests/PngFile.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using qvr::toolbox::testing::ProbeRun;

// `scenario` is one of the probe's fixed words; the probe is bounded by a
// time limit of its own (its waits) and by the runner's.
ProbeRun run_probe(const std::string& scenario) { return qvr::toolbox::testing::run_probe("qvrstatusprobe", scenario); }

class PrinterStatusTest : public qvr::testing::MachineTest {};

TEST_F(PrinterStatusTest, ConnectsToThisPrinterAndHearsItsTraps) {
    const ProbeRun run = run_probe("connect");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run["connect"], 1) << run.output;
    EXPECT_EQ(run["link"], 1);
    EXPECT_EQ(run["port"], 0);
    EXPECT_EQ(run["receiving"], 1);
    EXPECT_EQ(run["door-before"], 0);
    EXPECT_EQ(run["door-trap"], 1) << run.output;
    EXPECT_EQ(run["door-after"], 1);
    EXPECT_EQ(run["paper-out-trap"], 1) << run.output;
    // The condition bits in their order, each with its masked bit.
    EXPECT_LT(run.position("OnPaperJam 2"), run.position("OnNoPaperInTray 16384")) << run.output;
    EXPECT_EQ(run["ended"], 1);
    EXPECT_EQ(run["link-after"], 0);
    EXPECT_EQ(run["port-after"], -1);
    // The declarations stay across connections.
    EXPECT_EQ(run["reconnect"], 1);
}

TEST_F(PrinterStatusTest, AReadBetweenATrapAndItsCallbackLosesNoEdge) {
    const ProbeRun run = run_probe("read-between");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(run["connect"], 1) << run.output;
    EXPECT_EQ(run["door-read"], 1);
    EXPECT_EQ(run["door-trap"], 1) << run.output;
}

TEST_F(PrinterStatusTest, AnotherPrinterOnThePortIsTold) {
    const ProbeRun run = run_probe("other-printer");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(run["first-connect"], 1) << run.output;
    EXPECT_EQ(run["connect"], 0);
    EXPECT_EQ(run["link"], -39);
    EXPECT_EQ(run["port"], -1);
    EXPECT_EQ(run["registered"], 0);
}

TEST_F(PrinterStatusTest, APrinterThatDoesNotAnswerCostsOneRequestTimeOut) {
    machine().set_time_scale(10);
    const ProbeRun run = run_probe("silent");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(run["first-connect"], 1) << run.output;
    EXPECT_EQ(run["connect"], 0);
    EXPECT_EQ(run["link"], 0);
    EXPECT_EQ(run["last-failure"], -8);
    // One request's time-out of 10 machine seconds, not one for each of the
    // 26 requests a connect makes.
    EXPECT_LT(run["took"], 30'000) << run.output;
}

TEST_F(PrinterStatusTest, ValuesAreReadAndWrittenInThePrintersForm) {
    const ProbeRun run = run_probe("values");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(run["connect"], 1) << run.output;
    EXPECT_EQ(run["set-alignment"], 1);
    EXPECT_EQ(run["get-alignment"], 1);
    EXPECT_EQ(run["alignment"], -4);
    EXPECT_EQ(run["raw-read"], 1);
    EXPECT_EQ(run["raw-alignment"], -48);
    EXPECT_EQ(run["get-alignment-2"], 0);
    // The printer takes the answer and goes back to no change: it answers
    // another value than the one written.
    EXPECT_EQ(run["changed-trap"], 1) << run.output;
    EXPECT_EQ(run["changed-before"], 1);
    EXPECT_EQ(run["set-cartridge-state"], 2);
    EXPECT_EQ(run["cleared-trap"], 1) << run.output;
    EXPECT_EQ(run["changed-after"], 0);
    EXPECT_EQ(run["set-cartridge-state-4"], 0);
    EXPECT_EQ(run["clean-2"], 0);
    EXPECT_EQ(run["action-9"], 0);
    // Cancels go to the language monitor while its channel is held.
    EXPECT_EQ(run["eject-and-cancel"], 1);
    EXPECT_EQ(run["cancel"], 1);
    EXPECT_EQ(run["continue-unless-1"], 0);
}

TEST_F(PrinterStatusTest, APoliteEndWithNothingQueuedEndsTheConnection) {
    const ProbeRun run = run_probe("polite");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(run["connect"], 1) << run.output;
    EXPECT_EQ(run["polite"], 1);
    EXPECT_EQ(run["link"], 0);
    EXPECT_EQ(run["registered"], 0);
    EXPECT_EQ(run["ended"], 1);
    EXPECT_EQ(run["reconnect"], 1) << run.output;
}

TEST_F(PrinterStatusTest, RecordsAreReadWithinTheirLengths) {
    const ProbeRun run = run_probe("records");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(run["connect"], 1) << run.output;
    EXPECT_EQ(run["short-start-active"], 0);
    EXPECT_EQ(run["start-active"], 1);
    EXPECT_EQ(run["end-active"], 0);
    // Only the rows whose pixels lie within the record reach the preview.
    std::vector<std::string> handed;
    for (const std::string& call : run.calls)
        if (call.rfind("OnPageStarted", 0) == 0 || call.rfind("OnRasterRow", 0) == 0 || call.rfind("OnJobEnded", 0) == 0)
            handed.push_back(call);
    EXPECT_EQ(handed, (std::vector<std::string>{"OnPageStarted 3 1 100 200 5", "OnRasterRow 7 2 10 24 1",
                                                "OnRasterRow 7 2 2550 24 1", "OnJobEnded 1"}))
        << run.output;
}

TEST_F(PrinterStatusTest, NoticesReachTheirOwnSessionOnly) {
    const ProbeRun run = run_probe("routing");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(run["register-first"], 1) << run.output;
    ASSERT_EQ(run["register-second"], 1);
    EXPECT_EQ(run["distinct-ids"], 1);
    EXPECT_EQ(run["first-events"], 1) << run.output;
    EXPECT_EQ(run["second-events"], 1);
    EXPECT_EQ(run["never-registered"], 0);
}

TEST_F(PrinterStatusTest, TheValueCodecTakesOnlyWhatEachTypeHolds) {
    const ProbeRun run = run_probe("codec");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::pair<const char*, int> cases[] = {
        {"collection-4", 1}, {"collection-3", 0}, {"signed-minus-36", 1}, {"string-1", 0}, {"string-product", 1},
        {"binary-0", 1},     {"binary-3", 1},     {"null-type", 0},       {"encode-signed", 1}, {"encode-oid", 0},
        {"bit-14", 16384},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(run[name], expected) << name;
    EXPECT_NE(run.output.find("collection-4-value -2147483135 "), std::string::npos);
    EXPECT_NE(run.output.find("signed-minus-36-value -36 "), std::string::npos);
    EXPECT_NE(run.output.find("string-product-value 0 \"K7702R\""), std::string::npos);
    EXPECT_NE(run.output.find("binary-3-value 0 \"\" 3"), std::string::npos);
}

// A machine whose spooler exits soon when idle, and is gone when the test ends.
class PrinterStatusPrintTest : public qvr::spooler::testing::SpoolerTest {};

// The install step's printer, driver and language monitor, and a probe run
// that prints a small grey picture.
ProbeRun run_probe_printing(const std::filesystem::path& root, const std::string& scenario) {
    const auto bin = qvr::machine::build_output_dir().value_or(qvr::machine::system_dir());
    if (std::system(((bin / "qvraddprinter").string() + " >/dev/null").c_str()) != 0)
        return ProbeRun{};
    const auto picture = root / "grey.pnm";
    {
        std::ofstream pnm(picture, std::ios::binary);
        pnm << "P6\n40 30\n255\n" << std::string(40 * 30 * 3, '\x80');
    }
    ::setenv("QVR_PROBE_PRINT", picture.c_str(), 1);
    ProbeRun run = run_probe(scenario);
    ::unsetenv("QVR_PROBE_PRINT");
    return run;
}

TEST_F(PrinterStatusPrintTest, APrintedJobsRecordsComeToTheRegisteredReceiver) {
    const ProbeRun run = run_probe_printing(machine_root(), "print");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(run["connect"], 1) << run.output;
    EXPECT_EQ(run["job-ended"], 1) << run.output;
    EXPECT_EQ(run["print-exit"], 0) << run.output;
    EXPECT_EQ(run["pending"], 0);
    EXPECT_LT(run.position("OnPageEnded 1"), run.calls.size()) << run.output;
    EXPECT_LT(run.position("OnJobEnded 0"), run.calls.size()) << run.output;
    // With its receiver registered the language monitor does not try to start the toolbox.
    for (const auto& box : qvr::user::MessageBoxScript::log())
        EXPECT_EQ(box.text.find("Unable to start the photo printer toolbox"), std::string::npos) << box.text;
}

// The status monitor follows a real job: the page shows as printing, its
// end is held by the busy poll and let go, and the job's end asks whether
// the toolbox may quit; the monitor is idle and stops afterwards.
TEST_F(PrinterStatusPrintTest, TheStatusMonitorFollowsAPrintedJobToItsEnd) {
    const ProbeRun run = run_probe_printing(machine_root(), "monitor-print");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run["start"], 1) << run.output;
    EXPECT_EQ(run["quit-asked"], 1) << run.output;
    EXPECT_EQ(run["print-exit"], 0) << run.output;
    EXPECT_EQ(run["idle"], 1);
    EXPECT_EQ(run["stop"], 1);
    EXPECT_EQ(run["ended"], 1);
    const size_t printing = run.position("BeginPrinting page 1 kind 0");
    const size_t preview = run.position("BeginPrinting page 1 kind 2");
    const size_t quit = run.position("quit 1");
    ASSERT_LT(printing, run.calls.size()) << run.output;
    EXPECT_LT(printing, preview) << run.output;
    EXPECT_LT(quit, run.calls.size()) << run.output;
    EXPECT_EQ(run.position("ShowPrinterNotFound right 25/0 middle 2"), run.calls.size()) << run.output;
}

// Paper out when a job starts: the out-of-paper alert shows before the page
// and goes when paper is loaded; the job then prints to its end.
TEST_F(PrinterStatusPrintTest, TheStatusMonitorShowsPaperOutUntilPaperIsLoaded) {
    const ProbeRun run = run_probe_printing(machine_root(), "monitor-paper-out");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run["paper-alert"], 1) << run.output;
    EXPECT_EQ(run["paper-held"], 1) << run.output;
    EXPECT_EQ(run["alert-cleared"], 1) << run.output;
    EXPECT_EQ(run["quit-asked"], 1) << run.output;
    EXPECT_EQ(run["print-exit"], 0) << run.output;
    const size_t loaded = run.position("paper loaded");
    ASSERT_LT(loaded, run.calls.size()) << run.output;
    EXPECT_LT(run.position("ShowNoPaperInTray right 25/0 middle 1"), loaded) << run.output;
}

// A job of `pages` pages (PostScript, an inch square each, grey) printed
// `copies` times, on a printer whose pages dry for `drying_ms` after each.
ProbeRun run_probe_on_job(const std::filesystem::path& root, const std::string& scenario, int pages, int copies,
                          uint32_t drying_ms) {
    {
        std::filesystem::create_directories(root / "printer");
        std::ofstream printer(root / "printer" / "lpt1.ini");
        printer << "[engine]\ndrying_ms = " << drying_ms << "\n";
    }
    const auto bin = qvr::machine::build_output_dir().value_or(qvr::machine::system_dir());
    if (std::system(((bin / "qvraddprinter").string() + " >/dev/null").c_str()) != 0)
        return ProbeRun{};
    const auto document = root / "pages.ps";
    {
        std::ofstream ps(document);
        ps << "%!PS\n<< /PageSize [72 72] >> setpagedevice\n";
        for (int page = 0; page < pages; ++page)
            ps << "0." << page + 3 << " setgray 0 0 72 72 rectfill showpage\n";
    }
    ::setenv("QVR_PROBE_PRINT", document.c_str(), 1);
    ::setenv("QVR_PROBE_COPIES", std::to_string(copies).c_str(), 1);
    ProbeRun run = run_probe(scenario);
    ::unsetenv("QVR_PROBE_PRINT");
    ::unsetenv("QVR_PROBE_COPIES");
    return run;
}

// The calls that start with `prefix`, in order.
std::vector<std::string> calls_from(const ProbeRun& run, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& call : run.calls)
        if (call.rfind(prefix, 0) == 0)
            out.push_back(call);
    return out;
}

// Three pages, each drying for a minute after it prints: the monitor shows
// each page by its number with its progress and time remaining, then the
// drying countdown; Start Next Page ends each drying at once through the
// printer's continue, the held next page shows, and the job's end asks
// whether the toolbox may quit.
TEST_F(PrinterStatusPrintTest, TheStatusMonitorFollowsThreePagesAndStartNextPageEndsEachDrying) {
    const ProbeRun run = run_probe_on_job(machine_root(), "monitor-three-pages", 3, 1, 60'000);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run["start"], 1) << run.output;
    for (const char* step : {"drying-1", "dried-1", "drying-2", "dried-2", "drying-3", "dried-3", "quit-asked"})
        EXPECT_EQ(run[step], 1) << step << "\n" << run.output;
    EXPECT_EQ(run["print-exit"], 0) << run.output;
    EXPECT_EQ(run["idle"], 1);
    // Each page in turn: printing with its rows, then a minute's drying that
    // Start Next Page cut short.
    size_t at = 0;
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        const std::string printing = "BeginPrinting page " + std::to_string(page) + " kind ";
        const auto next = [&](const std::string& prefix) {
            while (at < run.calls.size() && run.calls[at].rfind(prefix, 0) != 0)
                ++at;
            return at < run.calls.size();
        };
        ASSERT_TRUE(next(printing + "0")) << run.output;
        ASSERT_TRUE(next(printing + "2")) << run.output;
        ASSERT_TRUE(next("DrawPreviewRow ")) << run.output;
        ASSERT_TRUE(next("BeginDrying 60")) << run.output;
        ASSERT_TRUE(next("start next page")) << run.output;
        ASSERT_TRUE(next("EndDrying")) << run.output;
    }
    EXPECT_LT(at, run.position("quit 1")) << run.output;
    EXPECT_TRUE(calls_from(run, "BeginPrinting page 4").empty()) << run.output;
    // The time remaining is never negative.
    for (const std::string& row : calls_from(run, "DrawPreviewRow "))
        EXPECT_GE(std::atoi(row.c_str() + 15), 0) << row;
}

// Cancel Job while the first page prints: the page is ejected and the job
// cancelled through the language monitor; its end shows the "Print Job
// Canceled" box, and the monitor is idle again.
TEST_F(PrinterStatusPrintTest, ACancelledJobEndsAsCancelled) {
    const ProbeRun run = run_probe_on_job(machine_root(), "monitor-cancel", 3, 1, 0);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    for (const char* step : {"printing", "canceled-box", "idle", "stop"})
        EXPECT_EQ(run[step], 1) << step << "\n" << run.output;
    EXPECT_NE(run["print-exit"], 0) << run.output;
    // Not printed whole: qvrprint saw the job cancelled, or the printer cut it.
    EXPECT_TRUE(run.output.find("pages.ps was cancelled: ") != std::string::npos ||
                run.output.find("the printer ended pages.ps as cut") != std::string::npos)
        << run.output;
    EXPECT_LT(run.position("cancel job"), run.position("ShowCanceledBox 5")) << run.output;
    EXPECT_LT(run.position("ShowCanceledBox 5"), run.calls.size()) << run.output;
    EXPECT_TRUE(calls_from(run, "BeginPrinting page 2").empty()) << run.output;
}

// QVRHOST killed while a page prints: the monitor's next request finds its
// PML manager gone and loses its printer, finds it again at its next try
// (with a new host) and hears its traps again (the door opened shows its
// alert, closed clears it); the job prints to its end.
TEST_F(PrinterStatusPrintTest, AKilledHostProgramMidJobIsReconnected) {
    const ProbeRun run = run_probe_on_job(machine_root(), "monitor-kill-qvrhost", 1, 3, 0);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    for (const char* step : {"printing", "killed", "lost", "reconnected", "link", "door-alert", "door-cleared"})
        EXPECT_EQ(run[step], 1) << step << "\n" << run.output;
    EXPECT_EQ(run["print-exit"], 0) << run.output;
    EXPECT_LT(run.position("killed"), run.position("ShowPrinterNotFound right 25/0 middle 2")) << run.output;
    EXPECT_LT(run.position("reconnected"), run.position("ShowDoorOpen right 28/2 middle 2")) << run.output;
}

// The maintenance procedures on the real stack: the probe's status monitor
// runs one with the templates installed, its dialogs confirmed once each
// page has printed; every page the procedure sends comes out of the
// simulated printer as a PNG that shows what it is.
class MaintenanceRoadTest : public qvr::spooler::testing::SpoolerTest {
protected:
    void SetUp() override {
        SpoolerTest::SetUp();
        for (const char* name : {"qvrst.dat", "qvrcln.dat", "qvrscln.dat", "qvralgn1.dat", "qvralgn2.dat", "qvrhue.dat"})
            std::filesystem::copy_file(std::filesystem::path(QVR_TEMPLATES_DIR) / name,
                                       qvr::machine::system_dir() / name);
    }
    // The page of job `job` as the printer drew it.
    static qvr::sim::testing::PngFile page(int job) {
        char file[32];
        std::snprintf(file, sizeof file, "job%04d-page001.png", job);
        auto png = qvr::sim::testing::PngFile::read(qvr::sim::pages_path(0) / file);
        EXPECT_TRUE(png) << file;
        return png ? *png : qvr::sim::testing::PngFile{};
    }
};

using Colour = std::array<uint8_t, 3>;
bool near(Colour a, Colour b, int tolerance = 12) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance)
            return false;
    return true;
}
constexpr Colour kWhite{255, 255, 255}, kBlack{0, 0, 0};

// A pixel of each of the clean page's four bars (cyan, magenta, yellow,
// black), one bar set a page; the super clean page has a second set below.
bool has_bars(const qvr::sim::testing::PngFile& png, uint32_t top) {
    if (png.length <= top + 3 * 220 + 80)
        return false;
    for (uint32_t bar = 0; bar < 4; ++bar) {
        const Colour c = png.at(150 + 300, top + bar * 220 + 80);
        if (near(c, kWhite) || (bar < 3 && near(c, kBlack)))
            return false;
    }
    return near(png.at(150 + 300, top + 3 * 220 + 80), kBlack, 40);
}

TEST_F(MaintenanceRoadTest, ThePerformancePagePrints) {
    const ProbeRun run = run_probe_printing(machine_root(), "maintenance-performance");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run["system-directory"], 1);
    EXPECT_EQ(run["procedure"], 1) << run.output;
    EXPECT_EQ(run["page qvrst.dat"], 1) << run.output;
    EXPECT_EQ(run["printed"], 1) << run.output;
    EXPECT_EQ(run.position("SetCaption 0 VH Lumora Photo Printer"), 0u) << run.output;
    const auto st = page(1);
    ASSERT_GT(st.width, 0u);
    EXPECT_TRUE(near(st.at(150 + 157, 1100 + 90), {0, 160, 220})) << "the cyan patch";
    EXPECT_EQ(st.at(64 + 4 * 36 + 3, 864 + 3), kBlack) << "the driver version line";
}

TEST_F(MaintenanceRoadTest, CleanThenSuperCleanPrintTheirTwoPages) {
    const ProbeRun run = run_probe_printing(machine_root(), "maintenance-clean");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run["procedure"], 2) << run.output;
    EXPECT_EQ(run["pages"], 2) << run.output;
    EXPECT_EQ(run["printed"], 1) << run.output;
    EXPECT_EQ(run.position("ShowMessage 0"), run.calls.size()) << "the super clean waited for the printer";
    const auto clean = page(1), super = page(2);
    EXPECT_TRUE(has_bars(clean, 550)) << "the clean page's bars";
    EXPECT_FALSE(has_bars(clean, 1550)) << "one set on the clean page";
    EXPECT_TRUE(has_bars(super, 550)) << "the super clean page's bars";
    EXPECT_TRUE(has_bars(super, 1550)) << "and its second set";
}

TEST_F(MaintenanceRoadTest, AlignPrintsTheLinesAndTheCheckAndLeavesTheChoiceInThePrinter) {
    const ProbeRun run = run_probe_printing(machine_root(), "maintenance-align");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run["procedure"], 2) << run.output;
    EXPECT_EQ(run["pages"], 2) << run.output;
    EXPECT_EQ(run["alignment-read"], 1);
    EXPECT_EQ(run["alignment"], -2) << "letter C";
    const auto lines = page(1), check = page(2);
    ASSERT_GT(lines.width, 0u);
    ASSERT_GT(check.width, 0u);
    // Group A's first black line, and its colour line 8 pixels to the left
    // on the first page, under it on the check.
    const uint32_t x = 150 + 200 + 20, top = 600;
    EXPECT_TRUE(near(lines.at(x + 3, top + 30), kBlack, 40));
    EXPECT_FALSE(near(lines.at(x - 8 + 3, top + 90), kWhite)) << "group A's colour line, shifted";
    EXPECT_TRUE(near(lines.at(x + 5, top + 90), kWhite)) << "nothing under the black line in group A";
    EXPECT_FALSE(near(check.at(x + 3, top + 90), kWhite)) << "the check's colour line under the black one";
}

TEST_F(MaintenanceRoadTest, ColorBalancePrintsTheGridAndKeepsThePictureChosen) {
    const ProbeRun run = run_probe_printing(machine_root(), "maintenance-balance");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run["procedure"], 2) << run.output;
    EXPECT_EQ(run["page qvrhue.dat"], 1) << run.output;
    EXPECT_LT(run.position("balance 30"), run.calls.size()) << run.output;
    const auto hue = page(1);
    ASSERT_GT(hue.width, 0u);
    const uint32_t left = (2548 - 6 * 360) / 2, top = 600;
    EXPECT_TRUE(near(hue.at(left + 2 * 360 + 350, top + 3 * 270 + 5), {70, 130, 210}, 10)) << "the sky of 21";
    EXPECT_TRUE(near(hue.at(left + 5 * 360 + 2, top + 6 * 270 - 2), kBlack, 0)) << "the label box of 36";
}

} // namespace
