// A program's command line: its words, and the line itself carried to the
// program that was started with it, and to no other.

#include "platform/kernel/CommandLine.h"
#include "platform/kernel/Kernel.h"

#include "platform/testing/HelperProcess.h"
#include "platform/testing/TestMachine.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

using namespace qvr::kernel;
using qvr::testing::HelperProcess;

// Quotes keep blanks inside a word and are dropped from it, and text touching the closing quote
// belongs to the same word: "two words"x is the one word two wordsx. A pair of quotes with nothing
// inside still counts as an empty word. The text after the program is the raw rest instead, with
// its quotes and trailing blanks kept and just the blanks before it skipped.
TEST(CommandLineTest, WordsAreApartAtBlanksOutsideQuotesAndTheRestFollowsTheProgram) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
        const char* after_program;
    } cases[] = {
        {"qvrdesk.exe /st 2", {"qvrdesk.exe", "/st", "2"}, "/st 2"},
        {"QVRDESK.EXE  \t/p LPT1 /fn \"VH Lumora Photo Printer\" /st 2",
         {"QVRDESK.EXE", "/p", "LPT1", "/fn", "VH Lumora Photo Printer", "/st", "2"},
         "/p LPT1 /fn \"VH Lumora Photo Printer\" /st 2"},
        {"\"C:\\Program Files\\Tool.exe\" -p \"two words\"x ",
         {"C:\\Program Files\\Tool.exe", "-p", "two wordsx"}, "-p \"two words\"x "},
        {"  lone  ", {"lone"}, ""},
        {"\"\" after", {"", "after"}, "after"},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(split_command_line(c.line), c.words);
        EXPECT_EQ(command_line_after_program(c.line), c.after_program);
    }
}

// The variable is cleared first, so that a line inherited from the environment of the test run
// cannot take the place of the joined arguments. An empty argument must come out as a pair of
// quotes, or it would vanish between two blanks.
TEST(CommandLineTest, WithoutAGivenLineTheArgumentsAreJoinedWithTheirBlanksQuoted) {
    ::unsetenv(kCommandLineVariable);
    const char* argv[] = {"qvrdesk", "/fn", "VH Lumora Photo Printer", "", "/st", "2"};
    EXPECT_EQ(own_command_line(6, argv), "/fn \"VH Lumora Photo Printer\" \"\" /st 2");
    // The program's own name is not part of the line, so alone it gives an empty one.
    EXPECT_EQ(own_command_line(1, argv), "");
}

class CommandLineProcessTest : public qvr::testing::MachineTest {};

TEST_F(CommandLineProcessTest, TheLineReachesTheProgramStartedWithItQuotesKeptAndNoOther) {
    const std::string line = "/p LPT1 /fn \"VH Lumora Photo Printer\" /st 2";
    HelperProcess helper = HelperProcess::start_with_command_line({"cmdline", "start.cmdline grandchild"}, line);
    ASSERT_EQ(helper.wait_exit(), 0u) << helper.report();
    EXPECT_EQ(helper.outcomes(), (std::vector<std::string>{line, "signalled"}));
    // Its own child, started with arguments only, reads them and not the line.
    HelperProcess plain = HelperProcess::start({"cmdline", "exit 0"});
    ASSERT_EQ(plain.wait_exit(), 0u) << plain.report();
    std::ifstream grandchild(qvr::testing::helper_report_path("grandchild"));
    std::string report;
    std::getline(grandchild, report);
    EXPECT_EQ(report, "cmdline -> --tag grandchild cmdline");
    // Arguments with blanks come back in quotes.
    const auto outcomes = plain.outcomes();
    // An ASSERT, because the check after it reads outcomes[0].
    ASSERT_FALSE(outcomes.empty());
    EXPECT_TRUE(outcomes[0].ends_with(" cmdline \"exit 0\"")) << outcomes[0];
    // The length 3 is given because a view made from the bare literal would end at the zero byte,
    // and the character to be refused would not arrive.
    EXPECT_EQ(start_process_with_command_line("qvrtesthelper", {}, std::string_view("a\0b", 3)).error().code,
              EINVAL);
}
