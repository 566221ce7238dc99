// Maintenance pages printed as the toolbox prints them, across real
// processes: the spooler, the product's language monitor and port stack on
// LPT1, and the simulated printer, which draws each page into a PNG.

#include "toolbox/MaintenancePage.h"

#include "platform/files/Files.h"
#include "platform/files/tests/ChildProcess.h"
#include "platform/machine/Machine.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"
#include "sim/Journal.h"
#include "sim/PortConfig.h"
#include "sim/engine/tests/PngFile.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using qvr::sim::testing::PngFile;

class Site final : public CMaintenancePageSite {
public:
    int GetConnectedPort() override { return 0; }
    void ShowPreparing() override {}
    void HidePreparing() override {}
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using Colour = std::array<uint8_t, 3>;

// Whether a colour is within `tolerance` of another in each component.
bool near(Colour a, Colour b, int tolerance = 8) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance)
            return false;
    return true;
}

class TemplatesRoadTest : public qvr::spooler::testing::SpoolerTest {};

TEST_F(TemplatesRoadTest, ThePerformanceAndColourBalancePagesPrintOnTheSimulatedPrinter) {
    {
        qvr::files::testing::ChildProcess add(QVR_ADDPRINTER_PROGRAM, {}, (machine_root() / "add.txt").string());
        ASSERT_EQ(add.wait(std::chrono::seconds(60)), 0) << read_text(machine_root() / "add.txt");
    }
    // The two pages with the toolbox's own escapes (the driver version line
    // and the grid); the other four carry only the printer's language and
    // palette pictures, expanded byte for byte in TemplatesTest.
    const char* const names[] = {"qvrst.dat", "qvrhue.dat"};
    for (const char* name : names)
        fs::copy_file(fs::path(QVR_TEMPLATES_DIR) / name, qvr::machine::system_dir() / name);
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\WINDOWS\\SYSTEM"));
    Site site;
    int job = 0;
    for (const char* name : names) {
        ++job;
        ASSERT_EQ(SendMaintenancePage(site, name, "VH Lumora Photo Printer", nullptr), 1) << name;
        ASSERT_TRUE(qvr::spooler::testing::eventually(
            [job] {
                return !qvr::sim::read_journal().events_with("job " + std::to_string(job) + " complete:").empty();
            },
            std::chrono::seconds(120)))
            << name;
    }
    auto page = [](int job) {
        char file[32];
        std::snprintf(file, sizeof file, "job%04d-page001.png", job);
        auto png = PngFile::read(qvr::sim::pages_path(0) / file);
        EXPECT_TRUE(png) << file;
        return png ? *png : PngFile{};
    };
    // The performance page: its title in black, the cyan patch, the ramp.
    const PngFile st = page(1);
    ASSERT_GT(st.width, 0u);
    EXPECT_TRUE(near(st.at(150 + 157, 1100 + 90), {0, 160, 220})) << "the cyan patch";
    EXPECT_TRUE(near(st.at(150 + 5, 1600 + 60), {0, 64, 255}, 12)) << "the ramp's start";
    // Line 7, the driver's version, in the printer's font: the top dot of
    // its "7" after four blanks of 36 pixels.
    EXPECT_EQ(st.at(64 + 4 * 36 + 3, 864 + 3), (Colour{0, 0, 0})) << "the driver version line";
    // The colour-balance page: picture 21 (grid row 3, tile 2) is the photo
    // itself; every tile's bottom left holds its number's black box.
    const PngFile hue = page(2);
    ASSERT_GT(hue.width, 0u);
    const uint32_t left = (2548 - 6 * 360) / 2, top = 600;
    EXPECT_TRUE(near(hue.at(left + 2 * 360 + 350, top + 3 * 270 + 5), {70, 130, 210}, 10)) << "the sky of 21";
    EXPECT_TRUE(near(hue.at(left + 5 * 360 + 2, top + 6 * 270 - 2), {0, 0, 0}, 0)) << "the label box of 36";
}

} // namespace
