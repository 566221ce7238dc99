/*
 * Checks how BoundedLog rolls over by reading back the log and its ".1" file, with a limit of 100
 * bytes. The files are read while the log is still open, which works because append writes
 * straight to the descriptor.
 */
#include "platform/base/BoundedLog.h"

#include "platform/testing/TestMachine.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

using qvr::BoundedLog;

class BoundedLogTest : public qvr::testing::MachineTest {
protected:
    std::filesystem::path path() const { return machine_root() / "test.log"; }
    // A file that can't be opened reads as an empty string.
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// Starting at 1000 keeps the number four digits wide, so the byte counts hold.
std::string line(int i) { return "line " + std::to_string(1000 + i) + "\n"; } // 10 bytes

TEST_F(BoundedLogTest, PastItsLimitTheLogBecomesTheOlderOneAndANewOneBegins) {
    BoundedLog log;
    log.open(path(), 100);
    for (int i = 0; i < 25; ++i)
        log.append(line(i));
    // 10 lines a file: lines 20 to 24 in the log, 10 to 19 in the older one.
    std::string newest, older;
    for (int i = 20; i < 25; ++i)
        newest += line(i);
    for (int i = 10; i < 20; ++i)
        older += line(i);
    EXPECT_EQ(read(path()), newest);
    EXPECT_EQ(read(path().string() + ".1"), older);
}

TEST_F(BoundedLogTest, AnOpenCountsWhatTheFileAlreadyHolds) {
    std::ofstream(path()) << std::string(95, 'o');
    BoundedLog log;
    log.open(path(), 100);
    // 95 + 10 passes 100, so the old bytes move out first.
    log.append(line(0));
    EXPECT_EQ(read(path()), line(0));
    EXPECT_EQ(read(path().string() + ".1").size(), 95u);
}

TEST_F(BoundedLogTest, ATextLongerThanTheLimitIsWrittenWholeInAFileOfItsOwn) {
    BoundedLog log;
    log.open(path(), 100);
    log.append(line(0));
    const std::string long_line(250, 'l');
    log.append(long_line);
    log.append(line(1));
    EXPECT_EQ(read(path()), line(1));
    EXPECT_EQ(read(path().string() + ".1"), long_line);
}

} // namespace
