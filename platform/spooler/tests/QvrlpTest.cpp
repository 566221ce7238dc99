// qvrlp, the person's view of the queue, run as the program it is.

#include "platform/files/Files.h"
#include "platform/machine/Machine.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace qvr::spooler::testing {
namespace {

using Qvrlp = SpoolerTest;

struct Outcome {
    int code = -1;
    std::string output;
};

Outcome qvrlp(const std::string& arguments) {
    const auto program = machine::build_output_dir().value_or(machine::system_dir()) / "qvrlp";
    Outcome run;
    std::FILE* p = ::popen((program.string() + " " + arguments + " 2>&1").c_str(), "r");
    if (!p)
        return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p))
        run.output += buffer;
    const int status = ::pclose(p);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST_F(Qvrlp, PrintsListsPausesResumesAndCancels) {
    add_printer("P1", "LPT1:");
    set_monitor("LPT1:", "BlockWrite", 1);
    const auto file = machine_root() / "page.prn";
    std::ofstream(file) << "page data";
    Outcome printed = qvrlp("print P1 '" + file.string() + "'");
    ASSERT_EQ(printed.code, 0) << printed.output;
    ASSERT_TRUE(wait_for_line("WritePort LPT1: blocked"));
    printed = qvrlp("print P1 '" + file.string() + "' 'Second page'");
    ASSERT_EQ(printed.code, 0) << printed.output;
    const std::string second = printed.output.substr(4, printed.output.find('\n') - 4);

    EXPECT_EQ(qvrlp("pause P1 " + second).code, 0);
    Outcome listed = qvrlp("list");
    EXPECT_EQ(listed.code, 0);
    EXPECT_NE(listed.output.find("P1 on LPT1: (driver VH Lumora Photo Printer), 2 job(s)"), std::string::npos)
        << listed.output;
    EXPECT_NE(listed.output.find("printing"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("job " + second + "  paused"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("Second page"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("page.prn"), std::string::npos) << listed.output;
    EXPECT_EQ(qvrlp("resume P1 " + second).code, 0);
    EXPECT_EQ(qvrlp("cancel P1 " + second).code, 0);
    listed = qvrlp("list");
    EXPECT_EQ(listed.output.find("Second page"), std::string::npos) << listed.output;

    EXPECT_EQ(qvrlp("cancel P1 " + second).code, 1);
    EXPECT_EQ(qvrlp("print Nobody '" + file.string() + "'").code, 1);
    EXPECT_EQ(qvrlp("cancel P1 x").code, 2);
    EXPECT_EQ(qvrlp("frobnicate").code, 2);
    set_monitor("LPT1:", "BlockWrite", 0);
    open_gate("LPT1:");
    EXPECT_TRUE(eventually([&] { return port_output("LPT1:") == "page data"; }));
}

// A monitor that crashes the spooler on one job: the job prints again after
// the first crash (a spooler may die for other reasons), and after the second
// it is put aside, with its reason, while the spooler goes on with the rest.
TEST_F(Qvrlp, AJobThatCrashedTheSpoolerTwiceIsPutAsideWithItsReasonAndTheOthersPrint) {
    add_printer("P1", "LPT1:");
    set_monitor("LPT1:", "CrashOnData", 1);
    HANDLE keep = nullptr;
    const uint32_t bad = print("P1", "Bad", "CRASH and burn");
    for (size_t crash = 1; crash <= 2; ++crash) {
        ASSERT_TRUE(eventually([&] { return count_lines("WritePort LPT1: crashes") == crash; }));
        ASSERT_TRUE(eventually([&] { return spooler_pid() == 0 || ::kill(spooler_pid(), 0) != 0; }));
        // The next call starts a spooler, which finds the job on disk (and
        // may crash on it before the call is answered).
        if (OpenPrinterA(const_cast<LPSTR>("P1"), &keep, nullptr))
            ClosePrinter(keep);
    }
    const uint32_t good = print("P1", "Good", "fine");
    ASSERT_TRUE(wait_for_line("EndDocPort LPT1: " + std::to_string(good)));
    EXPECT_EQ(count_lines("WritePort LPT1: crashes"), 2u);
    EXPECT_EQ(port_output("LPT1:"), "fine");

    ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("P1"), &keep, nullptr));
    std::vector<BYTE> buffer(4096);
    DWORD needed = 0;
    ASSERT_TRUE(GetJobA(keep, bad, 1, buffer.data(), DWORD(buffer.size()), &needed)) << GetLastError();
    const auto* job = reinterpret_cast<const JOB_INFO_1A*>(buffer.data());
    EXPECT_EQ(job->Status & (JOB_STATUS_PAUSED | JOB_STATUS_ERROR), DWORD(JOB_STATUS_PAUSED | JOB_STATUS_ERROR));
    ASSERT_NE(job->pStatus, nullptr);
    EXPECT_EQ(std::string(job->pStatus), "put aside: the spooler stopped twice while printing it");
    const Outcome listed = qvrlp("list");
    EXPECT_NE(listed.output.find("job " + std::to_string(bad) + "  paused,error         14 bytes  Bad (put aside: the "
                                 "spooler stopped twice while printing it)"),
              std::string::npos)
        << listed.output;

    // Resumed, it is taken up again.
    set_monitor("LPT1:", "CrashOnData", 0);
    ASSERT_TRUE(SetJobA(keep, bad, 0, nullptr, JOB_CONTROL_RESUME));
    ASSERT_TRUE(wait_for_line("EndDocPort LPT1: " + std::to_string(bad)));
    EXPECT_EQ(port_output("LPT1:"), "fineCRASH and burn");
    ClosePrinter(keep);
}

} // namespace
} // namespace qvr::spooler::testing
