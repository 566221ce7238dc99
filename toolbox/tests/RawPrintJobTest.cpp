// The raw job writer and the maintenance page on the spooler with the test
// monitor's printers: what reaches the port, byte for byte, through the
// writer's buffer; the document the page is printed as; refusals.

#include "toolbox/MaintenancePage.h"
#include "toolbox/RawPrintJob.h"

#include "platform/files/Files.h"
#include "platform/machine/Machine.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace fs = std::filesystem;

namespace {

using qvr::spooler::testing::SpoolerTest;

class RawPrintJobTest : public SpoolerTest {
protected:
    void SetUp() override {
        SpoolerTest::SetUp();
        add_printer("VH Lumora Photo Printer", "LPT1:");
    }
};

std::string letters(size_t n, char first) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += char(first + i % 26);
    return s;
}

uint32_t write(CRawPrintJob& job, const std::string& data) {
    return job.Write(reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()));
}

TEST_F(RawPrintJobTest, WritesThroughItsBufferInOrder) {
    CRawPrintJob job;
    ASSERT_EQ(job.Open("VH Lumora Photo Printer", 10), 1);
    const DWORD id = job.StartDoc("Doc", "LPT1", CRawPrintJob::Datatype::Raw);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(job.StartDoc("Again", "LPT1", CRawPrintJob::Datatype::Raw), 0u) << "a document is open";
    EXPECT_EQ(write(job, "x"), 0u) << "no page open";
    ASSERT_EQ(job.StartPage(), 1);
    EXPECT_EQ(job.StartPage(), 0);
    std::string sent;
    for (const std::string& piece : {letters(3, 'a'), letters(9, 'A'), letters(25, 'a'), letters(10, 'K'),
                                     letters(1, 'z')}) {
        EXPECT_EQ(write(job, piece), piece.size());
        sent += piece;
    }
    EXPECT_EQ(job.EndDoc(), 1);
    EXPECT_EQ(job.Close(), 1);
    ASSERT_TRUE(wait_for_line("EndDocPort LPT1: " + std::to_string(id)));
    EXPECT_EQ(port_output("LPT1:"), sent);
    // The port named without its colon is the printer's port, not a file.
    EXPECT_FALSE(fs::exists(qvr::machine::system_dir() / "LPT1"));
    EXPECT_FALSE(fs::exists(qvr::machine::drive_c() / "LPT1"));
}

TEST_F(RawPrintJobTest, ClosingUnwindsAnOpenPageAndDocument) {
    DWORD id = 0;
    {
        CRawPrintJob job;
        ASSERT_EQ(job.Open("VH Lumora Photo Printer", 0), 1);
        id = job.StartDoc("Doc", "LPT1", CRawPrintJob::Datatype::Raw);
        ASSERT_EQ(job.StartPage(), 1);
        EXPECT_EQ(write(job, "buffered"), 8u);
    } // the destructor ends the page and the document
    ASSERT_TRUE(wait_for_line("EndDocPort LPT1: " + std::to_string(id)));
    EXPECT_EQ(port_output("LPT1:"), "buffered");
}

TEST_F(RawPrintJobTest, RefusesWithoutAPrinter) {
    CRawPrintJob job;
    EXPECT_EQ(job.Open(nullptr, 0), -1);
    EXPECT_EQ(job.Open("Nobody", 0), -2);
    EXPECT_EQ(job.StartDoc("Doc", "LPT1", CRawPrintJob::Datatype::Raw), 0u);
    EXPECT_EQ(job.StartPage(), 0);
    char version[16];
    EXPECT_EQ(job.GetDriverVersion(version, sizeof version), 0);
    ASSERT_EQ(job.Open("VH Lumora Photo Printer", 0), 1);
    EXPECT_EQ(job.StartDoc(nullptr, "LPT1", CRawPrintJob::Datatype::Raw), 0u);
    EXPECT_EQ(job.StartDoc("Doc", nullptr, CRawPrintJob::Datatype::Raw), 0u);
    EXPECT_EQ(job.GetDriverVersion(version, 10), 0) << "too small for the longest version";
    ASSERT_EQ(job.GetDriverVersion(version, 11), 5);
    EXPECT_STREQ(version, "4.0.0");
}

// The site of a printer status: its port, and the wait dialog's showings.
class Site final : public CMaintenancePageSite {
public:
    int port = 0;
    int shown = 0, hidden = 0;
    int GetConnectedPort() override { return port; }
    void ShowPreparing() override { ++shown; }
    void HidePreparing() override { ++hidden; }
};

TEST_F(RawPrintJobTest, AMaintenancePageIsARawJobOfTheExpandedTemplate) {
    fs::create_directories(qvr::machine::system_dir());
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\WINDOWS\\SYSTEM"));
    std::ofstream(qvr::machine::system_dir() / "qvrst.dat", std::ios::binary) << "page\x1b#v\x1b*b3Wabc|\x1b*b9W";
    Site site;
    EXPECT_EQ(SendMaintenancePage(site, "QVRST.DAT", "VH Lumora Photo Printer", nullptr), kPageShortBlock);
    EXPECT_EQ(site.shown, 1);
    EXPECT_EQ(site.hidden, 1);
    // The page is ended and its job printed, up to where the template failed.
    ASSERT_TRUE(wait_for_line("EndDocPort LPT1:"));
    EXPECT_EQ(port_output("LPT1:"),
              "page\x1b*o35W\x09\x02    7. Driver Version...... 4.0.0\x1b*b3Wabc|\x1b*b9W");
    ASSERT_TRUE(wait_for_line("StartDocPort LPT1: 1 level=2 mode=0 doc=VH Lumora Maintenance type=RAW"));

    EXPECT_EQ(SendMaintenancePage(site, "missing.dat", "VH Lumora Photo Printer", nullptr), -2);
    EXPECT_EQ(SendMaintenancePage(site, "qvrst.dat", "Nobody", nullptr), 0);
    site.port = -1; // not connected: the template is not even looked for
    EXPECT_EQ(SendMaintenancePage(site, "missing.dat", "VH Lumora Photo Printer", nullptr), -36);
    EXPECT_EQ(site.shown, 1);
}

} // namespace
