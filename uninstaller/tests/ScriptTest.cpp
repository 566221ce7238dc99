// The script reader: the line rule, sections by prefix and first occurrence,
// the handler's stop, and the gathered tables.

#include "uninstaller/Script.h"

#include "platform/files/WindowsPath.h"
#include "platform/testing/TestMachine.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qvr::uninstaller {
namespace {

class Script : public testing::MachineTest {
protected:
    std::string write(const std::string& text) {
        const std::string path = "C:\\WINDOWS\\SYSTEM\\QVRSWEEP.INF";
        std::ofstream(*files::to_host_path(path), std::ios::binary) << text;
        return path;
    }
};

int collect(const char* entry, void* data) {
    static_cast<std::vector<std::string>*>(data)->push_back(entry);
    return 1;
}

std::vector<std::string> section(const std::string& path, const char* name) {
    std::vector<std::string> out;
    ForEachScriptLine(path, name, collect, &out);
    return out;
}

TEST_F(Script, LinesAreTrimmedAndALongLineIsCutWithoutItsRestBecomingALine) {
    const std::string long_entry(300, 'x');
    const std::string path = write("[system-files]\r\n"
                                   "  \t spaced.dll \t \r\n"
                                   "\r\n"
                                   "; a comment\r\n"
                                   "   ; an indented comment\r\n" +
                                   long_entry + "tail.dll\r\n"
                                                "last.dll");
    const std::vector<std::string> entries = section(path, "system-files");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], "spaced.dll");
    EXPECT_EQ(entries[1], std::string(255, 'x'));
    EXPECT_EQ(entries[2], "last.dll"); // the last line needs no line end
}

TEST_F(Script, ASectionOpensByPrefixWithoutCaseAndOnlyItsFirstOccurrenceIsRead) {
    const std::string path = write("[general]\ndevice=x\n"
                                   "[Registry-old]\nfirst\n"
                                   "[registry]\nsecond\n"
                                   "[windows-files]\na.txt\n[windows-directories]\nd\n");
    EXPECT_EQ(section(path, "registry"), std::vector<std::string>{"first"});
    // "windows-files" is not a prefix of "windows-directories" nor the reverse.
    EXPECT_EQ(section(path, "windows-files"), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(section(path, "windows-directories"), std::vector<std::string>{"d"});
    EXPECT_TRUE(section(path, "system.ini").empty());
    EXPECT_EQ(ForEachScriptLine("C:\\WINDOWS\\NOSUCH.INF", "registry", collect, nullptr), 0);
}

TEST_F(Script, AHeaderEndsTheSectionAndTheHandlerCanStop) {
    const std::string path = write("[a]\none\ntwo\nthree\n[b]\nfour\n");
    EXPECT_EQ(section(path, "a"), (std::vector<std::string>{"one", "two", "three"}));
    int seen = 0;
    auto stop_after_two = [](const char*, void* data) { return ++*static_cast<int*>(data) < 2 ? 1 : 0; };
    EXPECT_EQ(ForEachScriptLine(path, "a", stop_after_two, &seen), 2);
    EXPECT_EQ(seen, 2);
}

TEST_F(Script, ATableHoldsSixtyFourEntriesOfSixtyThreeCharacters) {
    std::string text = "[Program-Manager]\n";
    for (int i = 0; i < 70; ++i)
        text += "Group " + std::to_string(i) + (i == 0 ? std::string(80, 'g') : "") + "\n";
    const std::string path = write(text);
    ScriptLineTable table{};
    EXPECT_EQ(ForEachScriptLine(path, "Program-Manager", CollectScriptLine, &table), 65);
    EXPECT_EQ(table.count, 64u);
    EXPECT_EQ(std::string(table.lines[0]).size(), 63u);
    EXPECT_STREQ(table.lines[63], "Group 63");
}

} // namespace
} // namespace qvr::uninstaller
