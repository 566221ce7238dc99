// qvrlp, the person's view of the queue, run as the program it is.

#include "platform/machine/Machine.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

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

} // namespace
} // namespace qvr::spooler::testing
