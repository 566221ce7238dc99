// The print road on one machine: the platform's spooler (qvrspoold) loads
// this monitor for "VH Lumora Photo Printer" as the install step adds it
// (qvraddprinter), and the monitor prints through the MLC channel manager,
// the driver in the kernel host and the simulated printer on LPT1; the
// toolbox is qvrtestreceiver, started by the monitor itself. What the
// printer made of each job is read from its journal and its pages, what the
// toolbox got from the receiver's log, the boxes from the machine's
// message-box log.

#include "host/jobwriter/tests/MachineProcesses.h"
#include "host/jobwriter/tests/Pictures.h"
#include "language_monitor/tests/TestReceiverControl.h"
#include "platform/files/Files.h"
#include "platform/kernel/Kernel.h"
#include "platform/settings/Profile.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"
#include "platform/user/MessageBoxScript.h"
#include "platform/user/User.h"
#include "platform/user/tests/Watchdog.h"
#include "sim/ControlServer.h"
#include "sim/Journal.h"
#include "sim/PortConfig.h"
#include "sim/engine/tests/JobStreamBuilder.h"
#include "sim/engine/tests/PngFile.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace qvr::monitor::testing {
namespace {

using namespace std::chrono_literals;
using spooler::testing::eventually;
using Rgb = std::array<uint8_t, 3>;

constexpr const char* kPrinter = "VH Lumora Photo Printer";
constexpr const char* kCaption = "Photo Printer Spooler";
constexpr auto kPrintLimit = 60s;
constexpr int kPages = 3, kPageX = 30, kPageY = 10, kPageWidth = 120, kPageRows = 130;

// Every pixel of a page differs from its neighbours and from the other pages'.
Rgb page_pixel(int page, int x, int y) {
    if (x < kPageX || x >= kPageX + kPageWidth || y < kPageY || y >= kPageY + kPageRows)
        return {255, 255, 255};
    return {uint8_t(x * 7 + y * 3 + page * 50), uint8_t((x * 5) ^ (y + page)), uint8_t(y * 11 + x * 17 + page)};
}

// The canonical job: a clock block and pages of raster rows in format 0.
std::string canonical_job(int pages = kPages) {
    sim::testing::JobStreamBuilder job;
    job.begin_job().clock({0, 0, 0, 0, 0, 0, 0});
    for (int page = 0; page < pages; ++page) {
        job.page_size(2).page_header().config(0, kPageWidth).position(kPageX, kPageY);
        std::vector<uint8_t> row;
        for (int y = kPageY; y < kPageY + kPageRows; ++y) {
            row.clear();
            for (int x = kPageX; x < kPageX + kPageWidth; ++x) {
                const Rgb c = page_pixel(page, x, y);
                row.insert(row.end(), {c[0], c[1], c[2]});
            }
            job.row(row);
        }
        job.page_end();
    }
    job.end_job();
    return {job.bytes.begin(), job.bytes.end()};
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The data record kinds of a receiver log, each run of one kind as one entry.
// (The Init record is posted at each page header, beside the queue of data
// records: only the first is sure to come before them.)
std::vector<std::string> record_runs(const std::vector<std::string>& lines) {
    std::vector<std::string> runs;
    for (const auto& line : lines) {
        const std::string kind = line.substr(0, line.find(' '));
        if (kind != "page-start" && kind != "raster-row" && kind != "progress" && kind != "page-end" &&
            kind != "job-end")
            continue;
        if (runs.empty() || runs.back() != kind)
            runs.push_back(kind);
    }
    return runs;
}

class PrintRoadTest : public spooler::testing::SpoolerTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(spooler::testing::SpoolerTest::SetUp());
        ASSERT_TRUE(sim::save_port_config(sim::port_config_path(0), printer_config()).ok());
        // The spooler, started by the install step below, inherits the log's name.
        ::setenv("QVR_RECEIVER_LOG", receiver_log().c_str(), 1);
        ::setenv("QVR_RECEIVER_COMMAND_LINES", (machine_root() / "receiver-command-lines").c_str(), 1);
        ASSERT_TRUE(WritePrivateProfileStringA("status", "app32", "qvrtestreceiver", "qvrio.ini"));
        auto install = kernel::start_process("qvraddprinter");
        ASSERT_TRUE(install.ok()) << install.error().describe();
        ASSERT_TRUE(eventually([&] {
            auto code = kernel::process_exit_code(install->handle);
            return code && *code != kernel::kStillActive;
        }, 30s));
        EXPECT_EQ(*kernel::process_exit_code(install->handle), 0u);
        (void)kernel::close_handle(install->handle);
    }
    void TearDown() override {
        end_receivers();
        spooler::testing::SpoolerTest::TearDown();
    }
    virtual sim::PortConfig printer_config() { return {}; }

    std::filesystem::path receiver_log() const { return machine_root() / "receiver.log"; }
    std::vector<std::string> receiver_lines() const { return lines_of(receiver_log()); }
    bool receiver_has(const std::string& prefix, size_t count = 1, std::chrono::milliseconds limit = kPrintLimit) {
        return eventually([&] {
            size_t n = 0;
            for (const auto& l : receiver_lines())
                n += l.rfind(prefix, 0) == 0;
            return n >= count;
        }, limit);
    }
    // The receivers the monitor started, by their windows.
    std::vector<HWND> receiver_windows() const {
        std::vector<HWND> windows;
        for (const auto& l : receiver_lines())
            if (l.rfind("registered ", 0) == 0)
                windows.push_back(HWND(std::stoull(l.substr(11))));
        return windows;
    }
    void end_receivers() {
        for (HWND window : receiver_windows()) {
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            if (pid == 0 || !kernel::is_process_alive(pid))
                continue;
            PostMessage(window, WM_CLOSE, 0, 0);
            if (!eventually([&] { return !kernel::is_process_alive(pid); }))
                ::kill(pid_t(pid), SIGKILL);
        }
    }

    uint32_t print_job(const std::string& data) { return print(kPrinter, "Photo", data); }
    // The printer's line for job `number` once it has ended, or "".
    std::string printed(uint32_t number, std::chrono::milliseconds limit = kPrintLimit) {
        const std::string head = "job " + std::to_string(number) + " ";
        std::string line;
        eventually([&] {
            for (const auto& e : sim::read_journal().events_with("(" + head))
                if (e.find(head + "open") == std::string::npos)
                    line = e.substr(e.find("(" + head) + 1);
            return !line.empty();
        }, limit);
        return line;
    }
    bool queue_empty() {
        return eventually([&] {
            HANDLE h = nullptr;
            if (!OpenPrinterA(const_cast<LPSTR>(kPrinter), &h, nullptr))
                return false;
            DWORD needed = 0, count = 0;
            BYTE buffer[4096];
            const BOOL ok = EnumJobsA(h, 0, 100, 1, buffer, sizeof buffer, &needed, &count);
            ClosePrinter(h);
            return ok && count == 0;
        }, kPrintLimit);
    }
    // A person's cancel of the job, from this process.
    static void cancel(uint32_t id) {
        HANDLE h = nullptr;
        ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>(kPrinter), &h, nullptr));
        EXPECT_TRUE(SetJobA(h, id, 0, nullptr, JOB_CONTROL_CANCEL)) << GetLastError();
        ClosePrinter(h);
    }
    // The cancelled job has left the queue, and the toolbox heard why.
    void expect_cancelled_job_ended() {
        EXPECT_TRUE(queue_empty());
        ASSERT_TRUE(receiver_has("job-end"));
        const auto lines = receiver_lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "job-end 2 len 16"), lines.end());
    }
    // The port takes a job of one page after it, and the printer prints it whole.
    void expect_next_job_prints() {
        const std::string job = canonical_job(1);
        print_job(job);
        const std::string whole = "complete: " + std::to_string(job.size()) + " bytes, 1 page";
        EXPECT_TRUE(eventually([&] { return !sim::read_journal().events_with(whole).empty(); }, kPrintLimit))
            << whole;
    }
    // Cancels the job while the printer holds it; then `release` (a printer
    // command) lets the printer go and the port takes the next job. The
    // printer may have gone with the idle spooler meanwhile: a fresh one
    // holds nothing.
    void cancel_held_job(uint32_t id, const char* release) {
        cancel(id);
        expect_cancelled_job_ended();
        (void)sim::send_control_line(release);
        expect_next_job_prints();
    }
    static std::vector<user::MessageBoxRecord> boxes_with(const std::string& text) {
        std::vector<user::MessageBoxRecord> found;
        for (const auto& box : user::MessageBoxScript::log())
            if (box.text.find(text) != std::string::npos)
                found.push_back(box);
        return found;
    }
    static void expect_pages_drawn(const std::string& line, int first_page_file, int pages) {
        for (int page = 0; page < pages; ++page) {
            char name[40];
            std::snprintf(name, sizeof name, "job%04d-page%03d.png", first_page_file, page + 1);
            EXPECT_NE(line.find(name), std::string::npos) << line;
            const auto png = sim::testing::PngFile::read(sim::pages_path(0) / name);
            ASSERT_TRUE(png) << name;
            EXPECT_EQ(sim::testing::count_wrong_pixels(*png, [page](int x, int y) { return page_pixel(page, x, y); }),
                      0)
                << name;
        }
    }

    user::testing::Watchdog watchdog{std::chrono::seconds(280)};
};

TEST_F(PrintRoadTest, ACanonicalJobPrintsWholeAndTheToolboxGetsItsRecordsInOrder) {
    const std::string job = canonical_job();
    print_job(job);
    const std::string line = printed(1);
    // Every byte arrived: the monitor changed only the clock's stamp, in place.
    EXPECT_EQ(line.rfind("job 1 complete: " + std::to_string(job.size()) + " bytes, 3 pages", 0), 0u) << line;
    EXPECT_NE(line.find(", clock "), std::string::npos) << line;
    EXPECT_EQ(line.find("clock 00-00-00 day 0"), std::string::npos) << "the clock was not stamped: " << line;
    EXPECT_NE(line.find("; PJL: [@PJL ENTER LANGUAGE=RAVL])"), std::string::npos) << line;
    EXPECT_EQ(line.find("errors:"), std::string::npos) << line;
    expect_pages_drawn(line, 1, kPages);

    ASSERT_TRUE(receiver_has("job-end"));
    const auto lines = receiver_lines();
    const auto first_record = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("registered", 0) != 0 && l.rfind("version", 0) != 0;
    });
    ASSERT_NE(first_record, lines.end());
    EXPECT_EQ(*first_record, "init");
    std::vector<std::string> expected;
    for (int page = 0; page < kPages; ++page)
        for (const char* kind : {"page-start", "raster-row", "progress", "raster-row", "progress", "raster-row",
                                 "page-end"})
            expected.push_back(kind);
    expected.push_back("job-end");
    EXPECT_EQ(record_runs(lines), expected);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "job-end 0 len 16"), lines.end());
    // The toolbox read the line the monitor wrote for it, the name in its quotes.
    EXPECT_EQ(lines_of(machine_root() / "receiver-command-lines"),
              std::vector<std::string>{"/p LPT1 /fn \"VH Lumora Photo Printer\" /st 2"});
    EXPECT_TRUE(queue_empty());
    EXPECT_TRUE(boxes_with("").empty());
    EXPECT_GE(GetPrivateProfileIntA("STATS", "StartToEndMS", -1, "qvrio.ini"), 0);
}

TEST_F(PrintRoadTest, TheToolboxSeesTheJobWritersRedAsRedAndBlueAsBlue) {
    // A page whose left half is pure red and right half pure blue.
    jobwriter::PageImage image = jobwriter::PageImage::blank(64, 48);
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            std::copy_n(x < 32 ? "\xff\x00\x00" : "\x00\x00\xff", 3, image.pixel(x, y));
    const auto stream = jobwriter::testing::encode({image}, {});
    print_job({stream.begin(), stream.end()});
    const std::string line = printed(1);
    EXPECT_NE(line.find("1 page (job0001-page001.png)"), std::string::npos) << line;
    const auto png = sim::testing::PngFile::read(sim::pages_path(0) / "job0001-page001.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(jobwriter::testing::wrong_pixels(*png, image, {}), 0);

    // The preview's rows hold every fourth pixel in the order of a bitmap row:
    // blue, green, red.
    ASSERT_TRUE(receiver_has("job-end"));
    int rows = 0;
    for (const auto& l : receiver_lines())
        if (l.rfind("raster-row ", 0) == 0) {
            ++rows;
            EXPECT_NE(l.find(" pixels 8*0.0.255 8*255.0.0 len "), std::string::npos) << l;
        }
    EXPECT_GT(rows, 0);
}

TEST_F(PrintRoadTest, ASecondJobRightAfterPrintsAsWell) {
    const std::string job = canonical_job(1);
    print_job(job);
    print_job(job);
    EXPECT_EQ(printed(1).rfind("job 1 complete: " + std::to_string(job.size()) + " bytes, 1 page", 0), 0u);
    const std::string second = printed(2);
    EXPECT_EQ(second.rfind("job 2 complete: " + std::to_string(job.size()) + " bytes, 1 page", 0), 0u) << second;
    expect_pages_drawn(second, 2, 1);
    EXPECT_TRUE(queue_empty());
    // One toolbox for both jobs.
    EXPECT_EQ(receiver_windows().size(), 1u);
}

TEST_F(PrintRoadTest, AToolboxCancelLeftFromAnEarlierJobDoesNotEndTheNext) {
    const std::string job = canonical_job(1);
    print_job(job);
    ASSERT_TRUE(receiver_has("job-end"));
    const auto windows = receiver_windows();
    ASSERT_EQ(windows.size(), 1u);
    ASSERT_TRUE(PostMessage(windows[0], ControlCancel, 0, 0));
    ASSERT_TRUE(receiver_has("cancelled"));
    print_job(job);
    const std::string second = printed(2);
    EXPECT_EQ(second.rfind("job 2 complete: " + std::to_string(job.size()) + " bytes, 1 page", 0), 0u) << second;
    ASSERT_TRUE(receiver_has("job-end", 2));
    const auto lines = receiver_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "job-end 0 len 16"), 2);
}

TEST_F(PrintRoadTest, TheJobGoesOnWhenTheToolboxDies) {
    const std::string job = canonical_job();
    print_job(job);
    ASSERT_TRUE(receiver_has("raster-row"));
    const auto windows = receiver_windows();
    ASSERT_EQ(windows.size(), 1u);
    DWORD pid = 0;
    GetWindowThreadProcessId(windows[0], &pid);
    ASSERT_NE(pid, 0u);
    ::kill(pid_t(pid), SIGKILL);
    const std::string line = printed(1);
    EXPECT_EQ(line.rfind("job 1 complete: " + std::to_string(job.size()) + " bytes, 3 pages", 0), 0u) << line;
    EXPECT_TRUE(queue_empty());
    // The next page header started the toolbox again, and it heard the rest of the job.
    EXPECT_TRUE(receiver_has("page-end 3 "));
    EXPECT_TRUE(receiver_has("job-end 0 "));
    EXPECT_EQ(receiver_windows().size(), 2u);
}

TEST_F(PrintRoadTest, WithoutAToolboxTheJobPrintsAndMessage5ComesOnce) {
    // A toolbox program the machine does not have (the build has qvrdesk).
    ASSERT_TRUE(WritePrivateProfileStringA("status", "app32", "qvrnotoolbox.exe", "qvrio.ini"));
    const std::string job = canonical_job();
    print_job(job);
    EXPECT_EQ(printed(1).rfind("job 1 complete: " + std::to_string(job.size()) + " bytes, 3 pages", 0), 0u);
    EXPECT_TRUE(queue_empty());
    const auto boxes = boxes_with("Unable to start the photo printer toolbox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, kCaption);
    EXPECT_EQ(boxes[0].buttons, "OK");
}

TEST_F(PrintRoadTest, AJobWithoutADocumentHeaderShowsMessage15AndIsCancelled) {
    // A page header before any language: the parser ends at once, and the
    // spooler's next write (the data is more than one) fails and cancels the job.
    print_job("\x1b&l-2H" + std::string(200'000, '\0'));
    EXPECT_TRUE(queue_empty());
    const auto boxes = boxes_with("did not have a proper document header");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, kCaption);
    EXPECT_EQ(boxes[0].buttons, "OK");
    expect_next_job_prints();
}

// A job long enough to be cut into while it prints.
constexpr int kLongJobPages = 20;

TEST_F(PrintRoadTest, ACancelMidPageEndsTheJobClosedAndThePortTakesTheNextJob) {
    const std::string job = canonical_job(kLongJobPages);
    const uint32_t id = print_job(job);
    ASSERT_TRUE(receiver_has("page-start", 2));
    cancel(id);
    expect_cancelled_job_ended();
    // The printer got the job closed (a reset inside the page and the
    // universal exit) before its end: it took it as cancelled.
    const std::string line = printed(1);
    EXPECT_EQ(line.rfind("job 1 cancelled: ", 0), 0u) << line;
    EXPECT_EQ(line.find(std::to_string(job.size()) + " bytes"), std::string::npos) << line;
    expect_next_job_prints();
}

TEST_F(PrintRoadTest, ASpoolerKilledMidJobPrintsTheJobFromItsStartWhenRestarted) {
    const std::string job = canonical_job(kLongJobPages);
    print_job(job);
    ASSERT_TRUE(receiver_has("page-start", 2));
    kill_spooler();
    // Any call of the spooler's brings it up again; it takes the job up anew.
    EXPECT_TRUE(queue_empty());
    const std::string whole = "complete: " + std::to_string(job.size()) + " bytes, " +
                              std::to_string(kLongJobPages) + " pages";
    EXPECT_TRUE(eventually([&] { return !sim::read_journal().events_with(whole).empty(); }, kPrintLimit)) << whole;
}

// A job whose blocks go round the job buffer's 1,000 descriptors again and
// again: the band size makes its blocks small (7,650 bytes), so 9 MB take
// 1,200 of them; full-width pages of 300-dpi rows. (The print-road benchmark
// prints one of 250 MB in the default blocks.)
constexpr int kBigPages = 3, kBigRows = 400, kBigWidth = 2550;

uint8_t big_page_value(int page, int y) { return uint8_t(y * 7 + page * 31); }

std::string big_job() {
    sim::testing::JobStreamBuilder job;
    job.universal_exit().pjl("@PJL BAND SIZE=7650").enter_raster().reset();
    std::vector<uint8_t> row(size_t(kBigWidth) * 3);
    for (int page = 0; page < kBigPages; ++page) {
        job.page_size(2).page_header().config(0, kBigWidth).position(0, 0);
        for (int y = 0; y < kBigRows; ++y) {
            std::fill(row.begin(), row.end(), big_page_value(page, y));
            job.row(row);
        }
        job.page_end();
    }
    job.end_job();
    return {job.bytes.begin(), job.bytes.end()};
}

TEST_F(PrintRoadTest, AJobOfManyMoreBlocksThanTheBufferHoldsPrintsEveryPage) {
    const std::string job = big_job();
    ASSERT_GT(job.size(), 1200u * 7650u);
    print_job(job);
    const std::string line = printed(1, std::chrono::seconds(200));
    EXPECT_EQ(line.rfind("job 1 complete: ", 0), 0u) << line;
    EXPECT_NE(line.find(std::to_string(job.size() - std::string("@PJL BAND SIZE=7650\n").size()) + " bytes, 3 pages"),
              std::string::npos)
        << line;
    for (int page = 0; page < kBigPages; ++page) {
        char name[40];
        std::snprintf(name, sizeof name, "job0001-page%03d.png", page + 1);
        const auto png = sim::testing::PngFile::read(sim::pages_path(0) / name);
        ASSERT_TRUE(png) << name;
        for (const int y : {0, 1, kBigRows / 2, kBigRows - 1})
            for (const int x : {0, kBigWidth / 2}) {
                const uint8_t v = big_page_value(page, y);
                EXPECT_EQ(png->at(x, y), (Rgb{v, v, v})) << name << " at " << x << "," << y;
            }
    }
    EXPECT_TRUE(boxes_with("").empty());
    EXPECT_TRUE(queue_empty());
}

TEST_F(PrintRoadTest, ACopiedPageLargerThanTheBufferHoldsIsTooLargeAndTheJobEnds) {
    // Two copies of a page of 1,100 rows in 7,650-byte blocks: its replay
    // needs more blocks than the buffer's 1,000 descriptors.
    sim::testing::JobStreamBuilder job;
    job.universal_exit().pjl("@PJL BAND SIZE=7650").pjl("@PJL COPIES=2").enter_raster().reset();
    job.page_size(2).page_header().config(0, kBigWidth);
    const std::vector<uint8_t> row(size_t(kBigWidth) * 3, 0x40);
    for (int y = 0; y < 1100; ++y)
        job.row(row);
    job.page_end().end_job();
    print_job({job.bytes.begin(), job.bytes.end()});
    EXPECT_TRUE(queue_empty());
    const auto boxes = boxes_with("Print job cannot be completed because it is too large.");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, kCaption);
    EXPECT_EQ(boxes[0].buttons, "OK");
    // The data stopped inside the page: the monitor closed it.
    ASSERT_TRUE(receiver_has("job-end"));
    const auto lines = receiver_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "job-end 3 len 16"), lines.end());
    expect_next_job_prints();
}

// A printer with two sheets in its tray (and two more with each refill): the
// third page of a job waits for paper.
class PaperOutTest : public PrintRoadTest {
protected:
    sim::PortConfig printer_config() override {
        sim::PortConfig config;
        config.printer->layers.engine.sheets = 2;
        return config;
    }
    static bool printer_says(const std::string& text) {
        return eventually([&] {
            auto status = sim::send_control_line("status");
            return status.ok() && status->find(text) != std::string::npos;
        }, kPrintLimit);
    }
};

// Two pages wait for paper: more than the printer can take in before it has paper.
constexpr int kPaperOutJobPages = 4;

TEST_F(PaperOutTest, TheJobWaitsForPaperAndCompletesWhenPaperComes) {
    const std::string job = canonical_job(kPaperOutJobPages);
    print_job(job);
    ASSERT_TRUE(printer_says(", paper out"));
    EXPECT_TRUE(printed(1, 1s).empty()) << "the job ended without paper";
    ASSERT_TRUE(sim::send_control_line("paper-out off").ok());
    const std::string line = printed(1);
    EXPECT_EQ(line.rfind("job 1 complete: " + std::to_string(job.size()) + " bytes, 4 pages", 0), 0u) << line;
    expect_pages_drawn(line, 1, kPaperOutJobPages);
    EXPECT_TRUE(queue_empty());
}

TEST_F(PaperOutTest, ACancelWhileThePrinterWaitsForPaperEndsTheJobAndThePortTakesTheNext) {
    const uint32_t id = print_job(canonical_job(kPaperOutJobPages));
    ASSERT_TRUE(printer_says(", paper out"));
    cancel_held_job(id, "paper-out off");
}

// A printer that buffers one small packet of the print stream: an open door
// stops its credit at once.
class DoorTest : public PrintRoadTest {
protected:
    sim::PortConfig printer_config() override {
        sim::PortConfig config;
        config.printer->layers.mlc.sockets[2] = sim::MlcSocketSizes{0x0100, 0x0406, std::nullopt};
        config.printer->layers.mlc.print_buffer_packets = 1;
        return config;
    }
};

TEST_F(DoorTest, ACancelWhileThePrinterGivesNoCreditEndsTheJobAndThePortTakesTheNext) {
    const uint32_t id = print_job(canonical_job(kLongJobPages));
    ASSERT_TRUE(receiver_has("page-start", 2));
    ASSERT_TRUE(sim::send_control_line("door open").ok());
    // The writes stop waiting for credit, and the job ends.
    cancel_held_job(id, "door closed");
}

class OtherPrinterTest : public PrintRoadTest {
protected:
    sim::PortConfig printer_config() override {
        sim::PortConfig config;
        config.printer->device_id = "MFG:VH;MDL:Zephrin 200;CMD:PJL,MLC;CLS:PRINTER;";
        return config;
    }
};

TEST_F(OtherPrinterTest, AnotherModelOnThePortAsksAndCancelEndsTheJob) {
    user::MessageBoxScript::queue_answer("qvrspoold", IDRETRY);
    user::MessageBoxScript::queue_answer("qvrspoold", IDCANCEL);
    print_job(canonical_job(1));
    EXPECT_TRUE(queue_empty());
    const auto boxes = boxes_with("currently connected to some\nprinter other than the photo printer");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, kCaption);
    EXPECT_EQ(boxes[0].buttons, "Retry|Cancel");
    EXPECT_EQ(boxes[1].answer, IDCANCEL);
    EXPECT_TRUE(printed(1, 1s).empty());
}

class AbsentPrinterTest : public PrintRoadTest {
protected:
    sim::PortConfig printer_config() override {
        sim::PortConfig config;
        config.printer.reset();
        return config;
    }
};

TEST_F(AbsentPrinterTest, NoPrinterAsksRetryOrCancelAndCancelEndsTheJob) {
    user::MessageBoxScript::queue_answer("qvrspoold", IDRETRY);
    user::MessageBoxScript::queue_answer("qvrspoold", IDCANCEL);
    print_job(canonical_job(1));
    EXPECT_TRUE(queue_empty());
    const auto boxes = boxes_with("Unable to communicate with the photo printer.");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, kCaption);
    EXPECT_EQ(boxes[0].buttons, "Retry|Cancel");
    EXPECT_EQ(boxes[0].answer, IDRETRY);
    EXPECT_EQ(boxes[1].answer, IDCANCEL);
}

constexpr const char* kNoPrinterBox = "Unable to communicate with the photo printer.";

TEST_F(AbsentPrinterTest, NobodyAtTheBoxRetriesAtABoundedPaceAndACancelEndsTheJob) {
    // The boxes answer Retry at once, as a machine without a person does.
    const auto submitted = std::chrono::steady_clock::now();
    const uint32_t id = print_job(canonical_job(1));
    ASSERT_TRUE(eventually([&] { return boxes_with(kNoPrinterBox).size() >= 2; }, kPrintLimit));
    cancel(id);
    EXPECT_TRUE(queue_empty());
    const auto ended = std::chrono::steady_clock::now();
    const size_t boxes = boxes_with(kNoPrinterBox).size();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ended - submitted).count();
    EXPECT_LE(boxes, size_t(ms / 2000 + 2)) << boxes << " boxes in " << ms << " ms";
}

TEST_F(AbsentPrinterTest, AJobCancelledWhileTheMonitorRetriesIsNeverPrintedAfterARestart) {
    const uint32_t id = print_job(canonical_job(2));
    ASSERT_TRUE(eventually([&] { return !boxes_with(kNoPrinterBox).empty(); }, kPrintLimit));
    cancel(id);
    // The services stop before the monitor has seen the cancel.
    kill_spooler();
    for (const pid_t host : jobwriter::testing::machine_processes("qvrkernelhost"))
        ::kill(host, SIGKILL);
    EXPECT_EQ(spool_files(), 0u) << "the cancelled job's file is gone at once";

    // The printer is back, and the services start again.
    ASSERT_TRUE(sim::save_port_config(sim::port_config_path(0), sim::PortConfig{}).ok());
    EXPECT_TRUE(queue_empty());
    expect_next_job_prints();
    EXPECT_TRUE(sim::read_journal().events_with("2 pages").empty()) << "the cancelled job printed";
}

} // namespace
} // namespace qvr::monitor::testing
