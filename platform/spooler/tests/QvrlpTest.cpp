// qvrlp, the person's view of the queue, run as the program it is.

#include "platform/files/Files.h"
#include "platform/machine/Machine.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"
#include "platform/vxd/Device.h"
#include "sim/ControlServer.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace qvr::spooler::testing {
namespace {

using Qvrlp = SpoolerTest;

// The code stays at -1 when the program could not be started or did not exit normally, which no
// expected exit code equals.
struct Outcome {
    int code = -1;
    std::string output;
};

// The command goes through the shell, so callers quote paths and titles themselves. Error output
// is merged into the result, which lets a failed check print it.
Outcome qvrlp(const std::string& arguments) {
    const auto program = machine::build_output_dir().value_or(machine::system_dir()) / "qvrlp";
    Outcome run;
    std::FILE* p = ::popen((program.string() + " " + arguments + " 2>&1").c_str(), "r");
    if (!p)
        return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p))
        run.output += buffer;
    // pclose waits for the program and returns a wait status, not the exit code; the macros take
    // the code out of it.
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
    // Makes sure the first job occupies the port. The second then stays queued and can be paused,
    // resumed and cancelled without a race.
    ASSERT_TRUE(wait_for_line("WritePort LPT1: blocked"));
    printed = qvrlp("print P1 '" + file.string() + "' 'Second page'");
    ASSERT_EQ(printed.code, 0) << printed.output;
    // Cuts the number out of the first output line by skipping four characters. For "job 7" the
    // line break is at index 5, so one character, "7", is taken.
    const std::string second = printed.output.substr(4, printed.output.find('\n') - 4);

    EXPECT_EQ(qvrlp("pause P1 " + second).code, 0);
    Outcome listed = qvrlp("list");
    EXPECT_EQ(listed.code, 0);
    EXPECT_NE(listed.output.find("P1 on LPT1: (driver VH Lumora Photo Printer), 2 job(s)"), std::string::npos)
        << listed.output;
    EXPECT_NE(listed.output.find("printing"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("job " + second + "  paused"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("Second page"), std::string::npos) << listed.output;
    // The first job was given no title, so it is listed under its file name.
    EXPECT_NE(listed.output.find("page.prn"), std::string::npos) << listed.output;
    EXPECT_EQ(qvrlp("resume P1 " + second).code, 0);
    EXPECT_EQ(qvrlp("cancel P1 " + second).code, 0);
    listed = qvrlp("list");
    EXPECT_EQ(listed.output.find("Second page"), std::string::npos) << listed.output;

    // Exit code 1 stands for a request that cannot be carried out, such as a job already gone or
    // an unknown printer; 2 stands for a command line that makes no sense.
    EXPECT_EQ(qvrlp("cancel P1 " + second).code, 1);
    EXPECT_EQ(qvrlp("print Nobody '" + file.string() + "'").code, 1);
    EXPECT_EQ(qvrlp("cancel P1 x").code, 2);
    EXPECT_EQ(qvrlp("frobnicate").code, 2);
    set_monitor("LPT1:", "BlockWrite", 0);
    open_gate("LPT1:");
    // Equality also proves that the cancelled second job sent nothing to the port.
    EXPECT_TRUE(eventually([&] { return port_output("LPT1:") == "page data"; }));
}

TEST_F(Qvrlp, AMachineWithoutPrintersListsNone) {
    const Outcome listed = qvrlp("");
    EXPECT_EQ(listed.code, 0) << listed.output;
    EXPECT_EQ(listed.output, "no printers\n");
}

// Whatever the states, the columns of the jobs stay aligned; the printer's
// conditions show beside it and in the state of the job it prints.
TEST_F(Qvrlp, ColumnsStayAlignedForEveryStateAndThePrinterConditionShows) {
    auto port = vxd::Device::open("LPT1"); // the machine's simulated printer runs
    ASSERT_TRUE(port.ok()) << port.error().describe();
    ASSERT_TRUE(sim::send_control_line("paper-out on").ok());
    add_printer("P1", "LPT1:");
    set_monitor("LPT1:", "BlockWrite", 1);
    const auto file = machine_root() / "page.prn";
    std::ofstream(file) << "page data";
    for (const char* name : {"First", "Second page", "Third"})
        ASSERT_EQ(qvrlp("print P1 '" + file.string() + "' '" + name + "'").code, 0);
    ASSERT_TRUE(wait_for_line("WritePort LPT1: blocked"));
    ASSERT_EQ(qvrlp("pause P1 2").code, 0);
    ASSERT_EQ(qvrlp("cancel P1 1").code, 0);
    const Outcome listed = qvrlp("list");
    ASSERT_EQ(listed.code, 0) << listed.output;
    EXPECT_NE(listed.output.find("P1 on LPT1: (driver VH Lumora Photo Printer), 3 job(s); printer: paper-out\n"),
              std::string::npos)
        << listed.output;
    std::istringstream lines(listed.output);
    std::vector<std::string> jobs;
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("  job "))
            jobs.push_back(line);
    ASSERT_EQ(jobs.size(), 3u) << listed.output;
    EXPECT_NE(jobs[0].find("deleting,printing (printer: paper-out)"), std::string::npos) << listed.output;
    EXPECT_NE(jobs[1].find("paused "), std::string::npos) << listed.output;
    EXPECT_NE(jobs[2].find("queued "), std::string::npos) << listed.output;
    for (const auto& line : jobs) // the sizes and the documents start in one column
        EXPECT_EQ(line.find(" bytes  "), jobs[0].find(" bytes  ")) << listed.output;
    set_monitor("LPT1:", "BlockWrite", 0);
    open_gate("LPT1:");
}

// A device, a folder, a pipe or a file that keeps growing is refused before it
// fills the spool; no job stays behind.
TEST_F(Qvrlp, PrintRefusesWhatIsNotAPlainFileOrKeepsGrowing) {
    add_printer("P1", "LPT1:");
    const auto fifo = machine_root() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, const char*> cases[] = {
        {"/dev/zero", "it is a device, not a file"},
        {machine_root().string(), "it is a folder, not a file"},
        {fifo.string(), "it is a pipe or a socket, not a file"},
        {"/proc/self/status", "it grows while it is read"}, // says 0 bytes, gives more
    };
    for (const auto& [path, why] : cases) {
        SCOPED_TRACE(path);
        const Outcome printed = qvrlp("print P1 '" + path + "'");
        EXPECT_EQ(printed.code, 1);
        EXPECT_NE(printed.output.find(why), std::string::npos) << printed.output;
        EXPECT_EQ(qvrlp("list").output, "P1 on LPT1: (driver VH Lumora Photo Printer), 0 job(s)\n");
    }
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
    EXPECT_NE(listed.output.find("job " + std::to_string(bad) + "  paused,error  14 bytes  Bad (put aside: the "
                                 "spooler stopped twice while printing it)\n"),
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
