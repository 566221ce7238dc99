// The toolbox's controller window against the real stack, across processes:
// the probe (qvrcontrollerprobe: the controller with the real status monitor
// and printer connection, on the offscreen screen), QVRHOST and the kernel
// host with the simulated printer, each a process of its own on the test's
// machine. The printer's conditions come through qvrsim's control lines.

#include "toolbox/tests/ProbeRun.h"

#include "platform/testing/TestMachine.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using qvr::toolbox::testing::run_probe;

class ControllerStackTest : public qvr::testing::MachineTest {};

// The paper jam's and the missing cartridges' alerts, Show Me starting the
// help launcher with the jam's topic, the cartridge-changed dialog whose
// answer the printer takes, and the "Print Job Canceled" box; each as a
// person sees it.
TEST_F(ControllerStackTest, ThePrintersConditionsComeUpAsTheirPopups) {
    const auto pngs = machine_root() / "png";
    std::filesystem::create_directories(pngs);
    ::setenv("QVR_PROBE_PNG_DIR", pngs.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const auto run = run_probe("qvrcontrollerprobe", "popups");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run["start"], 1) << run.output;
    EXPECT_EQ(run["paper-jam-alert"], 1) << run.output;
    EXPECT_EQ(run["help-started"], 1) << run.output;
    EXPECT_EQ(run["help-topic h404"], 1) << run.output;
    EXPECT_EQ(run["paper-jam-cleared"], 1) << run.output;
    EXPECT_EQ(run["missing-alert"], 1) << run.output;
    EXPECT_EQ(run["missing-cleared"], 1) << run.output;
    EXPECT_EQ(run["cartridge-dialog"], 1) << run.output;
    EXPECT_EQ(run["cartridge-answered"], 1) << run.output;
    EXPECT_EQ(run["canceled-box"], 1) << run.output;
    EXPECT_EQ(run["canceled-box-closed"], 1) << run.output;
    // The printer took the answer: no change is reported any more.
    EXPECT_NE(run.output.find("printer-said conditions: none"), std::string::npos) << run.output;

    for (const char* name : {"toolbox-alert-paper-jam.png", "toolbox-alert-cartridges-missing.png",
                             "toolbox-cartridge-changed.png", "toolbox-print-job-canceled.png"}) {
        EXPECT_EQ(run["png " + std::string(name)], 1) << name;
        QImage shot(QString::fromStdString((pngs / name).string()));
        ASSERT_FALSE(shot.isNull()) << name;
        EXPECT_GT(shot.width(), 100) << name;
        EXPECT_GT(shot.height(), 100) << name;
        if (const char* keep = std::getenv("QVR_SCREEN_PNG_DIR"))
            std::filesystem::copy_file(pngs / name, std::filesystem::path(keep) / name,
                                       std::filesystem::copy_options::overwrite_existing);
    }
}

} // namespace
