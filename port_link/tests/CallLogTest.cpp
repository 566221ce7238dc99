/*
 * Checks the text a CallLog writes, which lines its configured bits let through, and how its file
 * comes into being. Each test hands the log a clock of its own and a path under the fixture's
 * machine root, writes lines through it and then looks at what is on disk. slurp reads in binary,
 * so the carriage return before each line feed takes part in the comparison.
 */
#include "port_link/CallLog.h"

#include "platform/testing/TestMachine.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using qvr::port_link::CallLog;
using qvr::port_link::kLogAfter;
using qvr::port_link::kLogBefore;

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CallLogTest : public qvr::testing::MachineTest {
protected:
    std::filesystem::path file() const { return machine_root() / "QVRPORT.LOG"; }
};

} // namespace

// Every tag the library writes, with an injected clock, against the golden
// file: field widths, the clock taken modulo 2^24, hex results of negative
// codes, the data bytes and the line ends.
TEST_F(CallLogTest, LinesMatchTheGoldenFile) {
    uint32_t now = 0;
    // The clock holds now by reference, so each assignment below sets the time of the lines that
    // follow it.
    CallLog log([&] { return now; });
    log.configure(kLogBefore | kLogAfter, file());

    const std::array<uint8_t, 22> dcb = {0x78, 0x03, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x04, 0x00, 0x06,
                                         0x00, 0x03, 0x00, 0x10, 0x00, 0x05, 0x02, 0x00, 0x00, 0x4A, 0x01};
    std::array<uint8_t, 40> id{};
    for (size_t i = 0; i < id.size(); ++i)
        id[i] = static_cast<uint8_t>(0x30 + i);
    const uint8_t address = 0x02;

    now = 1234;
    log.line(kLogBefore, ">OPEN", 0, 0);
    now = 1240;
    log.line(kLogAfter, "<OPEN", 0, 22, dcb);
    // 99999999 - 5 * 16777216 leaves 16113919, and since now stays put, the later lines are
    // stamped from that same value.
    now = 99999999; // above 2^24: the clock is taken modulo 2^24
    log.line(kLogBefore, ">WRITE", 0, 3, std::array<uint8_t, 3>{0x1B, 0x45, 0x0C});
    log.line(kLogAfter, "<WRITE", 0x200, 1);
    log.line(kLogBefore, ">READ", 0, 64);
    log.line(kLogAfter, "<READ", 0, 2, std::array<uint8_t, 2>{0xAB, 0xCD});
    log.line(kLogAfter, "SET IMODE", -13, 0);
    log.line(kLogAfter, "SET OMODE", 0, 0);
    log.line(kLogAfter, "ECP ADDR", 0, 1, std::span(&address, 1));
    log.line(kLogAfter, "DEVICE ID", 0, 40, id); // only the first 32 bytes are shown

    EXPECT_EQ(slurp(file()), slurp(std::filesystem::path(QVR_GOLDEN_DIR) / "calls.log"));
}

TEST_F(CallLogTest, WritesOnlyTheSelectedBits) {
    CallLog log([] { return 0u; });
    log.configure(kLogAfter, file());
    log.line(kLogBefore, ">OPEN", 0, 0);
    // A line whose bit is not selected must not create the file either, so this check comes before
    // the first selected line.
    EXPECT_FALSE(std::filesystem::exists(file()));
    log.line(kLogAfter, "<OPEN", 0, 0);
    EXPECT_EQ(slurp(file()), "    0.000 <OPEN             0    0:\r\n");
}

TEST_F(CallLogTest, FileIsPrivateAndNeverFollowsALink) {
    CallLog log([] { return 0u; });
    log.configure(kLogBefore, file());
    log.line(kLogBefore, ">OPEN", 0, 0);
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto target = machine_root() / "elsewhere";
    std::ofstream(target) << "keep";
    const auto link = machine_root() / "link.log";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // The same log is pointed at the link; a line written through it would change the four bytes
    // in the target.
    log.configure(kLogBefore, link);
    log.line(kLogBefore, ">OPEN", 0, 0);
    EXPECT_EQ(slurp(target), "keep");
}
