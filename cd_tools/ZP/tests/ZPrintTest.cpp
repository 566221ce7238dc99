// ZP in the presentation host: which printer it chooses, what it sends and
// refuses, its progress box and its cancel (printers of the spooler's test
// monitor); and, across processes on a machine with the product installed,
// the presentation host printing the CD's ready file on the simulated
// printer, whose page is the picture.

#include "cd_tools/ZP/ZPrint.h"

#include "host/jobwriter/tests/Pictures.h"
#include "host/presentation/PresentationHost.h"
#include "host/presentation/tests/HostOutput.h"
#include "platform/files/Drives.h"
#include "platform/files/tests/ChildProcess.h"
#include "platform/machine/Machine.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"
#include "platform/user/MessageBoxScript.h"
#include "sim/Journal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace qvr::cd_tools::zp {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A printer file as the CD carries one: the job language's header and some
// bytes of a job (what the test monitor receives is compared byte for byte).
std::string printer_file(size_t size) {
    std::string data = "\x1b%-12345X@PJL ENTER LANGUAGE=RAVL\n";
    for (size_t i = 0; data.size() < size; ++i)
        data += char('A' + i % 26);
    data.resize(size);
    return data;
}

class ZPrintTest : public spooler::testing::SpoolerTest {
protected:
    void SetUp() override {
        SpoolerTest::SetUp();
        cd = machine_root() / "disc";
        fs::create_directories(cd / "eng");
        ASSERT_TRUE(files::set_cdrom_folder('D', cd));
        ASSERT_TRUE(host.load("ZP"));
    }
    // A printer of its own driver (of the test monitor), on its own port.
    void add_driver_printer(const char* name, const char* port, const char* driver_name, const char* driver_path) {
        DRIVER_INFO_3A driver{};
        driver.cVersion = 0x400;
        driver.pName = const_cast<LPSTR>(driver_name);
        driver.pDriverPath = const_cast<LPSTR>(driver_path);
        driver.pMonitorName = const_cast<LPSTR>(spooler::testing::kTestMonitor);
        ASSERT_TRUE(AddPrinterDriverA(nullptr, 3, reinterpret_cast<LPBYTE>(&driver)));
        PRINTER_INFO_2A info{};
        info.pPrinterName = const_cast<LPSTR>(name);
        info.pPortName = const_cast<LPSTR>(port);
        info.pDriverName = const_cast<LPSTR>(driver_name);
        HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
        ASSERT_NE(h, nullptr);
        ClosePrinter(h);
    }
    // A printer of another driver, the only printer there is: the test
    // monitor comes with a printer of the product's driver, taken away.
    void add_other_printer(const char* name, const char* port) {
        add_printer("unused-for-the-monitor", "LPT3:");
        HANDLE h = nullptr;
        ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("unused-for-the-monitor"), &h, nullptr));
        ASSERT_TRUE(DeletePrinter(h));
        ClosePrinter(h);
        add_driver_printer(name, port, "Another Printer", "another.drv");
    }
    void zprint(const std::vector<std::string>& arguments) {
        std::vector<XtraValue> values;
        for (const auto& a : arguments)
            values.push_back(host.string_value(a));
        auto result = host.call("ZPrint", values);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->type, kXtraVoid);
    }
    std::string shown() { return presentation::testing::written(out); }
    std::string last_box() {
        const auto log = user::MessageBoxScript::log();
        return log.empty() ? "" : log.back().text;
    }

    fs::path cd;
    std::FILE* out = std::tmpfile();
    presentation::Host host{out};
};

TEST_F(ZPrintTest, TheFileGoesWholeToThePrinterOfTheProductsDriver) {
    ASSERT_NO_FATAL_FAILURE(add_other_printer("Office Printer", "LPT2:"));
    // The product's driver path in small letters qualifies too.
    ASSERT_NO_FATAL_FAILURE(add_driver_printer("Lumora", "LPT1:", "Lumora in small letters", "qvrravl.drv"));

    const std::string data = printer_file(5000); // 2,048 + 2,048 + 904
    std::ofstream(cd / "eng" / "sample.prn", std::ios::binary) << data;
    zprint({"D:\\eng\\sample.prn"});
    ASSERT_TRUE(wait_for_line("EndDocPort LPT1:"));
    EXPECT_EQ(port_output("LPT1:"), data);
    EXPECT_EQ(port_output("LPT2:"), "");
    EXPECT_NE(shown().find("[progress] caption: Printing...\n[progress] message: Initializing document\n"
                           "[progress] message: Sending document to printer\n[progress] progress: 50 of 100\n"
                           "[progress] progress: 75 of 100\n[progress] progress: 100 of 100\n"
                           "[progress] progress box hidden\n"),
              std::string::npos)
        << shown();
    EXPECT_EQ(host.references_held(), 2u); // the instance's own: every service asked for was given back
}

TEST_F(ZPrintTest, ACancelBefore75EndsWithoutAJobAndAnEmptyFileIsAnEmptyJob) {
    add_printer("VH Lumora Photo Printer", "LPT1:");
    std::ofstream(cd / "eng" / "sample.prn", std::ios::binary) << printer_file(3000);
    host.set_cancel_at(50);
    zprint({"D:\\eng\\sample.prn"});
    EXPECT_EQ(count_lines("StartDocPort"), 0u);
    EXPECT_NE(shown().find("[progress] Cancel pressed\n[progress] progress box hidden\n"), std::string::npos);

    host.set_cancel_at(std::nullopt);
    std::ofstream(cd / "eng" / "empty.prn", std::ios::binary).flush();
    zprint({"D:\\eng\\empty.prn"});
    ASSERT_TRUE(wait_for_line("EndDocPort LPT1:"));
    EXPECT_EQ(port_output("LPT1:"), "");
}

TEST_F(ZPrintTest, WhatItRefusesAndWhy) {
    // No printer at all, then none of the product's.
    std::ofstream(cd / "eng" / "sample.prn", std::ios::binary) << printer_file(100);
    zprint({"D:\\eng\\sample.prn"});
    EXPECT_EQ(last_box(), "No printers available.");
    ASSERT_NO_FATAL_FAILURE(add_other_printer("Office Printer", "LPT2:"));
    zprint({"D:\\eng\\sample.prn"});
    EXPECT_EQ(last_box(), "Unable to find Lumora printer.");

    add_printer("VH Lumora Photo Printer", "LPT1:");
    std::ofstream(qvr::machine::drive_c() / "secret.txt") << "not for printing";
    std::ofstream(cd / "eng" / "notes.txt") << "plain words";
    struct Case {
        std::vector<std::string> arguments;
        const char* box;
    };
    const Case cases[] = {
        {{}, "ZPrint needs the path of the file to print."},
        {{"D:\\eng\\sample.prn", "extra"}, "ZPrint needs the path of the file to print."},
        {{"C:\\secret.txt"}, "The file to print is not on the CD: C:\\secret.txt"},
        {{"D:\\eng\\notes.txt"}, "The file to print is not a printer file: D:\\eng\\notes.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        zprint(c.arguments);
        EXPECT_EQ(last_box(), c.box);
    }
    // A missing file ends the print without a job or a word.
    const size_t boxes = user::MessageBoxScript::log().size();
    zprint({"D:\\eng\\missing.prn"});
    EXPECT_EQ(user::MessageBoxScript::log().size(), boxes);
    EXPECT_EQ(count_lines("StartDocPort"), 0u);
}

// The road as a person meets it: the presentation's script on a machine with
// the product installed; the CD's ready file is printed by the simulated
// printer, pixel for pixel the picture it was made from.
TEST_F(ZPrintTest, ThePresentationPrintsTheCdsReadyFileOnTheProductsPrinter) {
    {
        files::testing::ChildProcess add(QVR_ADDPRINTER_PROGRAM, {}, (machine_root() / "add.txt").string());
        ASSERT_EQ(add.wait(std::chrono::seconds(60)), 0) << read_text(machine_root() / "add.txt");
    }
    const jobwriter::PageImage picture = jobwriter::testing::picture(240, 180, 3);
    const jobwriter::JobOptions options{1, jobwriter::Orientation::Portrait, 150};
    const std::vector<uint8_t> job = jobwriter::testing::encode({picture}, options);
    std::ofstream(cd / "eng" / "sample.prn", std::ios::binary)
        .write(reinterpret_cast<const char*>(job.data()), std::streamsize(job.size()));
    std::ofstream(cd / "eng" / "presentation.txt") << "xtra ZP\nxtra admin\nZPrint \"D:\\eng\\sample.prn\"\n";

    const fs::path shown_file = machine_root() / "presentation-output.txt";
    {
        files::testing::ChildProcess present(QVR_PRESENT_PROGRAM, {(cd / "eng" / "presentation.txt").string()},
                                             shown_file.string());
        ASSERT_EQ(present.wait(std::chrono::seconds(120)), 0) << read_text(shown_file);
    }
    EXPECT_NE(read_text(shown_file).find("[progress] progress: 100 of 100"), std::string::npos) << read_text(shown_file);
    ASSERT_TRUE(spooler::testing::eventually(
        [] { return !sim::read_journal().events_with("job 1 complete:").empty(); }, std::chrono::seconds(120)));
    const auto png = sim::testing::PngFile::read(sim::pages_path(0) / "job0001-page001.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(jobwriter::testing::wrong_pixels(*png, picture, options), 0);
}

} // namespace
} // namespace qvr::cd_tools::zp
