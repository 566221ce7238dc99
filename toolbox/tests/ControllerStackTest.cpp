// The toolbox's controller window against the real stack, across processes:
// the probe (qvrcontrollerprobe: the controller with the real status monitor
// and printer connection, on the offscreen screen), QVRHOST and the kernel
// host with the simulated printer, each a process of its own on the test's
// machine. The printer's conditions come through qvrsim's control lines.

#include "toolbox/tests/ProbeRun.h"

#include "platform/machine/Machine.h"
#include "platform/testing/TestMachine.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using qvr::toolbox::testing::run_probe;

class ControllerStackTest : public qvr::testing::MachineTest {
protected:
    void SetUp() override {
        pngs = machine_root() / "png";
        std::filesystem::create_directories(pngs);
        ::setenv("QVR_PROBE_PNG_DIR", pngs.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // The probe's picture `name` is one a person can look at (kept in
    // QVR_SCREEN_PNG_DIR when it names a folder).
    void expect_picture(const qvr::toolbox::testing::ProbeRun& run, const char* name) {
        EXPECT_EQ(run["png " + std::string(name)], 1) << name;
        QImage shot(QString::fromStdString((pngs / name).string()));
        ASSERT_FALSE(shot.isNull()) << name;
        EXPECT_GT(shot.width(), 100) << name;
        EXPECT_GT(shot.height(), 100) << name;
        if (const char* keep = std::getenv("QVR_SCREEN_PNG_DIR"))
            std::filesystem::copy_file(pngs / name, std::filesystem::path(keep) / name,
                                       std::filesystem::copy_options::overwrite_existing);
    }

    std::filesystem::path pngs;
};

// The paper jam's and the missing cartridges' alerts, Show Me starting the
// help launcher with the jam's topic, the cartridge-changed dialog (replaced
// by a paper jam and shown again when the jam is cleared) whose answer the
// printer takes, and the "Print Job Canceled" box; each as a person sees it.
TEST_F(ControllerStackTest, ThePrintersConditionsComeUpAsTheirPopups) {
    const auto run = run_probe("qvrcontrollerprobe", "popups");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // Each step of the probe, in its order, went as it should.
    for (const char* step : {"start", "paper-jam-alert", "help-started", "help-topic h404", "paper-jam-cleared",
                             "missing-alert", "missing-cleared", "cartridge-dialog", "jam-over-cartridges",
                             "cartridge-dialog-again", "cartridge-answered", "canceled-box", "canceled-box-closed"})
        EXPECT_EQ(run[step], 1) << step << "\n" << run.output;
    // The printer took the answer: no change is reported any more.
    EXPECT_NE(run.output.find("printer-said conditions: none"), std::string::npos) << run.output;

    for (const char* name : {"toolbox-alert-paper-jam.png", "toolbox-alert-cartridges-missing.png",
                             "toolbox-cartridge-changed.png", "toolbox-print-job-canceled.png"})
        expect_picture(run, name);
}

// A job printed through the real stack: the Printer Activity page in the
// middle of the page with its live thumbnail and the time remaining, then
// drying with the page's thumbnail, the countdown and Start Next Page.
TEST_F(ControllerStackTest, ThePrinterActivityPageFollowsAPrintedPage) {
    const auto bin = qvr::machine::build_output_dir().value_or(qvr::machine::system_dir());
    ASSERT_EQ(std::system(((bin / "qvraddprinter").string() + " >/dev/null").c_str()), 0);
    // Four coloured quarters crossed by a black band, 2 by 2.7 inches.
    const int w = 600, h = 800;
    std::string pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool band = std::abs(x * h / w - y) < 40;
            const uint32_t rgb = band ? 0x000000 : y < h / 2 ? (x < w / 2 ? 0xE03020 : 0x20A040)
                                                              : (x < w / 2 ? 0x2050D0 : 0xF0C020);
            pixels += {char(rgb >> 16), char(rgb >> 8), char(rgb)};
        }
    const auto picture = machine_root() / "quarters.pnm";
    {
        std::ofstream pnm(picture, std::ios::binary);
        pnm << "P6\n" << w << " " << h << "\n255\n" << pixels;
    }
    ::setenv("QVR_PROBE_PRINT", picture.c_str(), 1);
    const auto run = run_probe("qvrcontrollerprobe", "print");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // Each step of the probe, in its order, went as it should.
    for (const char* step : {"start", "sheet", "mid-picture", "job-ended", "drying", "drying-thumbnail",
                             "drying-ended", "idle"})
        EXPECT_EQ(run[step], 1) << step << "\n" << run.output;
    for (const char* name : {"toolbox-printing.png", "toolbox-drying.png"})
        expect_picture(run, name);
}

} // namespace
