// A printer inside the kernel host really prints: a client process sends a
// job on socket 2 through the port link library, and the page it describes
// turns up as a PNG in the machine's pages folder, the job in the journal.

#include "platform/testing/TestMachine.h"
#include "platform/vxd/tests/HostTestSupport.h"
#include "sim/Journal.h"
#include "sim/PortConfig.h"
#include "sim/engine/tests/JobStreamBuilder.h"
#include "sim/engine/tests/PngFile.h"
#include "tools/qvrsim/tests/RunProgram.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace qvr::sim::testing {
namespace {

using Rgb = std::array<uint8_t, 3>;

// Red, green and blue bands, 16 pixels wide each, over 32 rows at (100, 50)
// of a letter page; a black row under them.
constexpr int kX = 100, kY = 50, kW = 48, kH = 32;

Rgb expected(int x, int y) {
    if (x < kX || x >= kX + kW || y < kY || y > kY + kH)
        return {255, 255, 255};
    if (y == kY + kH)
        return {0, 0, 0};
    const int band = (x - kX) / 16;
    return {uint8_t(band == 0 ? 255 : 0), uint8_t(band == 1 ? 255 : 0), uint8_t(band == 2 ? 255 : 0)};
}

JobStreamBuilder one_page_job() {
    JobStreamBuilder job;
    job.begin_job().page_size(2).page_header().config(0, kW).position(kX, kY);
    for (int y = kY; y <= kY + kH; ++y) {
        std::vector<uint8_t> row;
        for (int x = kX; x < kX + kW; ++x) {
            const Rgb c = expected(x, y);
            row.insert(row.end(), {c[0], c[1], c[2]}); // the stream's order: red, green, blue
        }
        job.row(row);
    }
    job.page_end().end_job();
    return job;
}

class PrintingTest : public qvr::testing::MachineTest {};

TEST_F(PrintingTest, AJobSentOnSocketTwoByAnotherProcessIsPrintedAsAPngAndJournaledComplete) {
    const JobStreamBuilder job = one_page_job();
    const auto stream = machine_root() / "job.bin";
    std::ofstream(stream, std::ios::binary).write(reinterpret_cast<const char*>(job.bytes.data()),
                                                  std::streamsize(job.bytes.size()));

    const ProgramRun client = run_program(std::string(QVRSIM_PRINTING_CLIENT) + " < " + stream.string(), 60);
    ASSERT_EQ(client.code, 0) << client.output << read_journal().events.size() << " journal lines\n"
                              << vxd::testing::read_file(journal_path());
    EXPECT_EQ(client.output, "sent " + std::to_string(job.bytes.size()) + " bytes on socket 2\n");

    const std::string complete = "job 1 complete: " + std::to_string(job.bytes.size()) + " bytes, 1 page (job0001-page001.png)";
    ASSERT_TRUE(vxd::testing::eventually([&] { return !read_journal().events_with(complete).empty(); }))
        << vxd::testing::read_file(journal_path());
    EXPECT_NE(read_journal().events_with(complete)[0].find("; PJL: [@PJL ENTER LANGUAGE=RAVL]"), std::string::npos);

    const auto page = pages_path(0) / "job0001-page001.png";
    EXPECT_EQ(page, machine_root() / "printer" / "pages" / "job0001-page001.png");
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(page).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(page.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    const auto png = PngFile::read(page);
    ASSERT_TRUE(png);
    ASSERT_EQ(png->width, 2548u); // letter at 300 dpi
    ASSERT_EQ(png->length, 3300u);
    EXPECT_EQ(count_wrong_pixels(*png, expected), 0);
}

} // namespace
} // namespace qvr::sim::testing
