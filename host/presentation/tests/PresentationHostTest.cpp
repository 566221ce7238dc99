// The presentation host on its own, with a plug-in of the tests: message
// tables, calls with their arguments and results, the host's services and
// their references, the script's lines, and the program itself.

#include "host/presentation/PresentationHost.h"
#include "host/presentation/tests/HostOutput.h"

#include "platform/testing/TestMachine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace qvr::presentation {
namespace {

class PresentationHostTest : public qvr::testing::MachineTest {
protected:
    // What the host put out, read back from its file.
    std::string output() { return testing::written(out); }
    std::FILE* out = std::tmpfile();
};

TEST(MessageTableTest, MethodsAreNumberedAfterNew) {
    auto methods = parse_message_table("xtra Admin\nnew object me\n-- AdminXtra --\n"
                                       "* CDRomPath -- global method\n"
                                       "* SetKey string KeyName, string KeyValue  -- two blanks\n");
    ASSERT_TRUE(methods);
    ASSERT_EQ(methods->size(), 2u);
    EXPECT_EQ((*methods)[0].name, "CDRomPath");
    EXPECT_EQ((*methods)[0].selector, 1);
    EXPECT_EQ((*methods)[1].name, "SetKey");
    EXPECT_EQ((*methods)[1].selector, 2);
    EXPECT_FALSE(parse_message_table("new object me\n* X\n"));
    EXPECT_FALSE(parse_message_table(""));
}

TEST_F(PresentationHostTest, CallsReachTheirMethodsWithTheirArgumentsAndResults) {
    {
        Host host(out);
        ASSERT_TRUE(host.load("qvrtestxtra"));
        ASSERT_TRUE(host.load("QVRTESTXTRA")); // once only
        auto echoed = host.call("echo", {host.string_value("D:\\eng\\sample.prn")});
        ASSERT_TRUE(echoed);
        EXPECT_EQ(host.text_of(*echoed), "D:\\eng\\sample.prn");
        auto sum = host.call("Add", {{kXtraInteger, 40}, {kXtraInteger, 2}});
        ASSERT_TRUE(sum);
        EXPECT_EQ(host.text_of(*sum), "42");
        EXPECT_EQ(host.text_of(*host.call("Add", {{kXtraInteger, 1}})), "<Void>"); // left void
        EXPECT_FALSE(host.call("NoSuchMethod", {}));
        EXPECT_FALSE(host.call("Count", std::vector<XtraValue>(17)));
        EXPECT_FALSE(host.load("no_such_plugin"));
        // The instance holds the host and its value service; each service
        // asked for during a call is given back.
        EXPECT_EQ(host.references_held(), 2u);
        host.set_cancel_at(50);
        EXPECT_EQ(host.text_of(*host.call("Progress", {})), "1");
        host.set_cancel_at(51);
        EXPECT_EQ(host.text_of(*host.call("Progress", {})), "0");
        EXPECT_EQ(host.references_held(), 2u);
        host.unload_all();
        EXPECT_EQ(host.references_held(), 0u);
    }
    const std::string text = output();
    EXPECT_NE(text.find("[progress] caption: Testing...\n[progress] progress: 50 of 100\n[progress] Cancel pressed\n"
                        "[debug] cancelled = 1\n[progress] progress box hidden\n"),
              std::string::npos)
        << text;
}

TEST_F(PresentationHostTest, AScriptPutsItsResultsAndNamesTheLinesItCannotRun) {
    Host host(out);
    const int failed = run_script(host,
                                  "-- a presentation of the tests\n"
                                  "xtra qvrtestxtra\n"
                                  "\n"
                                  "put Echo \"two words, one comma\"\n"
                                  "put Add(2, -5)\n"
                                  "Count 1, 2, 3\n"
                                  "put Count()\n"
                                  "put Echo(\"unterminated)\n"
                                  "Nothing 1\n"
                                  "xtra missing_plugin\n",
                                  out);
    EXPECT_EQ(failed, 3);
    const std::string text = output();
    EXPECT_NE(text.find("two words, one comma\n-3\n0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("line 8: cannot read"), std::string::npos) << text;
    EXPECT_NE(text.find("line 9: no method Nothing"), std::string::npos) << text;
    EXPECT_NE(text.find("line 10: cannot load the plug-in missing_plugin"), std::string::npos) << text;
}

TEST_F(PresentationHostTest, TheProgramRunsTheScriptBesideIt) {
    const auto bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    const auto script = machine_root() / "presentation.txt";
    std::ofstream(script) << "xtra qvrtestxtra\nput Add 1, 1\n";
    const std::string command = (bin / "qvrpresent").string() + " -p " + script.string() + " 2>&1";
    std::string text;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p))
            text += buffer;
        EXPECT_EQ(::pclose(p), 0) << text;
    }
    EXPECT_EQ(text, "VH Lumora CD presentation (-p)\n2\n");
}

} // namespace
} // namespace qvr::presentation
