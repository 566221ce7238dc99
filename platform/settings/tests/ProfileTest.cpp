/*
 * Drives the profile calls against INI files on the test machine and checks both what readers
 * return and what the files then hold. Before each test the fixture writes kQvrIo to qvrio.ini in
 * the Windows directory, so expected results are tied to the wording, order and blanks of that
 * text. Reads go through helpers that also check the returned length and terminator. The later
 * tests run a helper process, to see that concurrent writers lose nothing and that a writer killed
 * part way leaves a readable file.
 */
#include "platform/settings/Profile.h"

#include "platform/files/tests/ChildProcess.h"
#include "platform/files/Files.h"
#include "platform/files/Names.h"
#include "platform/machine/Machine.h"
#include "platform/files/StoreFile.h"
#include "platform/testing/TestMachine.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using qvr::files::testing::ChildProcess;

namespace {

// Entries are chosen so that each parsing rule has a line of its own: blanks around names, paired
// and unpaired quotes, a repeated key, a line with no equals sign, and a second section differing
// only in case. Several tests list the sections and keys in this order, so an added line changes
// their expected lists too.
constexpr const char* kQvrIo =
    "; settings of the channel manager\r\n"
    "[QVRCHAN]\r\n"
    "  ReplyTimeout = 5000  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Empty=\r\n"
    "Hex=0x1F\r\n"
    "Negative=-3\r\n"
    "Junk=12abc\r\n"
    "ReplyTimeout=second copy\r\n"
    "no equals sign\r\n"
    "; a comment=not a key\r\n"
    "\r\n"
    "[ status ]\r\n"
    "LPT1:=1\r\n"
    "[qvrchan]\r\n"
    "Later=shadowed\r\n";

class ProfileTest : public qvr::testing::MachineTest {
protected:
    // Binary mode keeps each \r\n as written, which the byte comparisons need. The temporary
    // stream closes at the end of the statement, so the text is on disk before the test body reads
    // it.
    void SetUp() override { std::ofstream(qvr::machine::windows_dir() / "qvrio.ini", std::ios::binary) << kQvrIo; }

    // The default "-" occurs as no value in kQvrIo, so it tells a missing key from an empty one.
    // The file name is upper case while SetUp creates it in lower case, so each call by default
    // also relies on file names matching without case.
    std::string get(const char* section, const char* key, const char* def = "-", const char* file = "QVRIO.INI") {
        char buf[256];
        DWORD n = GetPrivateProfileStringA(section, key, def, buf, sizeof buf, file);
        EXPECT_EQ(n, std::strlen(buf));
        return buf;
    }
    // A NUL-separated list as a vector; checks the terminating empty entry.
    static std::vector<std::string> split(const char* buf, DWORD n) {
        // Each step skips the entry just added and its NUL. For "a\0bc\0" with n = 5, i goes 0, 2,
        // 5 and the result is "a", "bc". With n = 0 the body does not run, so back() is not called
        // on an empty vector.
        std::vector<std::string> out;
        for (DWORD i = 0; i < n; i += static_cast<DWORD>(out.back().size()) + 1)
            out.emplace_back(buf + i);
        // The count leaves out the final NUL of the list, which therefore sits at buf[n].
        EXPECT_EQ(buf[n], '\0');
        return out;
    }
    // Reads the raw bytes past the profile calls, so that a test sees what was stored and not what
    // the reader makes of it.
    std::string file_text(const char* name = "qvrio.ini") {
        return *qvr::files::read_whole_file(qvr::machine::windows_dir() / name);
    }
};

TEST_F(ProfileTest, ReadsValuesAsThePlatformTrimsThem) {
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        std::string expected;
    } cases[] = {
        {"QVRCHAN", "ReplyTimeout", "-", "5000"},       // blanks around key and value go
        {"qvrchan", "REPLYTIMEOUT", "-", "5000"},       // case of section and key does not matter
        {"QVRCHAN", "Quoted", "-", "  spaced  "},       // matching quotes go, what is inside stays
        {"QVRCHAN", "Single", "-", "x"},
        {"QVRCHAN", "Half", "-", "\"open"},             // an unmatched quote stays
        {"QVRCHAN", "Empty", "-", ""},                  // an empty value is not the default
        {"QVRCHAN", "Missing", "dflt  ", "dflt"},       // the default loses its trailing blanks
        {"QVRCHAN", "Missing", nullptr, ""},
        {"QVRCHAN", "Later", "-", "-"},                 // a second section of the same name is not read
        {"QVRCHAN", "; a comment", "-", "-"},
        {"status", "LPT1:", "-", "1"},                  // blanks inside the brackets go
        {"Nowhere", "x", "dflt", "dflt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(get(c.section, c.key, c.def), c.expected) << c.section << "/" << c.key;
}

TEST_F(ProfileTest, ReadsIntegers) {
    // A value that is present but has no leading number gives 0 and not the default: "Empty" and
    // "Quoted" give 0 where "Missing" gives 7. "Junk" stops at the first letter, so 12abc is 12.
    // Negative numbers come back wrapped into UINT, -3 as 4294967293.
    struct Case {
        const char* key;
        INT def;
        UINT expected;
    } cases[] = {{"ReplyTimeout", 7, 5000}, {"Hex", 7, 31},   {"Negative", 7, static_cast<UINT>(-3)},
                 {"Junk", 7, 12},           {"Empty", 7, 0},  {"Quoted", 7, 0},
                 {"Missing", 7, 7},         {"Missing", -1, static_cast<UINT>(-1)}};
    for (const Case& c : cases)
        EXPECT_EQ(GetPrivateProfileIntA("QVRCHAN", c.key, c.def, "qvrio.ini"), c.expected) << c.key;
    // A missing file acts like a missing key.
    EXPECT_EQ(GetPrivateProfileIntA("QVRCHAN", "ReplyTimeout", 7, "missing.ini"), 7u);
}

TEST_F(ProfileTest, ListsSectionsKeysAndWholeSections) {
    char buf[512];
    // A null section asks for the section names; a section with a null key asks for its key names.
    DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, "qvrio.ini");
    // Both spellings of the section are listed, although lookups by name stop at the first.
    EXPECT_EQ(split(buf, n), (std::vector<std::string>{"QVRCHAN", "status", "qvrchan"}));
    n = GetPrivateProfileStringA("QVRCHAN", nullptr, "", buf, sizeof buf, "qvrio.ini");
    // A repeated key is listed twice. The line without an equals sign and the comment that
    // contains one are left out.
    EXPECT_EQ(split(buf, n), (std::vector<std::string>{"ReplyTimeout", "Quoted", "Single", "Half", "Empty", "Hex",
                                                       "Negative", "Junk", "ReplyTimeout"}));
    n = GetPrivateProfileSectionA("status", buf, sizeof buf, "qvrio.ini");
    EXPECT_EQ(split(buf, n), (std::vector<std::string>{"LPT1:=1"}));
    n = GetPrivateProfileSectionA("QVRCHAN", buf, sizeof buf, "qvrio.ini");
    // Whole-section reads trim the ends of the line but keep the blanks around the equals sign,
    // unlike a read of the single value.
    EXPECT_EQ(split(buf, n).front(), "ReplyTimeout = 5000");
    EXPECT_EQ(GetPrivateProfileSectionA("Nowhere", buf, sizeof buf, "qvrio.ini"), 0u);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, "missing.ini"), 0u);
}

TEST_F(ProfileTest, BuffersCutWhatDoesNotFit) {
    char buf[16];
    // The filler shows whether a call wrote beyond the size it was given.
    std::memset(buf, 'z', sizeof buf);
    // A value: cut to size - 1 and terminated.
    EXPECT_EQ(GetPrivateProfileStringA("QVRCHAN", "ReplyTimeout", "", buf, 3, "qvrio.ini"), 2u);
    EXPECT_STREQ(buf, "50");
    // The default is cut by the same rule as a stored value: 4 bytes hold "def" and the NUL.
    EXPECT_EQ(GetPrivateProfileStringA("QVRCHAN", "Missing", "default", buf, 4, "qvrio.ini"), 3u);
    EXPECT_STREQ(buf, "def");
    EXPECT_EQ(GetPrivateProfileStringA("QVRCHAN", "ReplyTimeout", "", buf, 0, "qvrio.ini"), 0u);
    // A list: cut, ended by two NULs, size - 2.
    std::memset(buf, 'z', sizeof buf);
    // The full list starts "QVRCHAN\0status\0". With 11 bytes, two go to the closing NULs and 9
    // remain: the 7 letters, their NUL and the "s" of status.
    EXPECT_EQ(GetPrivateProfileStringA(nullptr, nullptr, "", buf, 11, "qvrio.ini"), 9u);
    // The length is passed because the text holds NULs, at which a plain literal would end.
    EXPECT_EQ(std::string(buf, 11), std::string("QVRCHAN\0s\0\0", 11));
    EXPECT_EQ(buf[11], 'z');
    // A list that fits exactly: all of it and the final NUL.
    EXPECT_EQ(GetPrivateProfileSectionA("status", buf, 9, "qvrio.ini"), 8u);
    EXPECT_EQ(std::string(buf, 9), std::string("LPT1:=1\0\0", 9));
    // One byte less than the exact fit costs two characters of text, because a cut list needs both
    // closing NULs: 8 - 2 leaves "LPT1:=".
    EXPECT_EQ(GetPrivateProfileSectionA("status", buf, 8, "qvrio.ini"), 6u);
    EXPECT_EQ(std::string(buf, 8), std::string("LPT1:=\0\0", 8));
}

TEST_F(ProfileTest, WritesKeepEveryOtherLine) {
    // Three kinds of write in turn: replacing a key, adding a key to an existing section, and
    // adding a section.
    ASSERT_TRUE(WritePrivateProfileStringA("qvrchan", "replytimeout", "100", "qvrio.ini"));
    ASSERT_TRUE(WritePrivateProfileStringA("status", "LPT2:", "0", "qvrio.ini"));
    ASSERT_TRUE(WritePrivateProfileStringA("STATS", "StartToEndMS", "1234", "qvrio.ini"));
    std::string expected = kQvrIo;
    // The replaced line is 23 characters with its blanks. The key keeps the spelling of the file,
    // not that of the call, and the later copy of ReplyTimeout stays as it was.
    expected.replace(expected.find("  ReplyTimeout = 5000  "), 23, "ReplyTimeout=100");
    // A new key goes to the end of its section, which here is just before the next header.
    expected.insert(expected.find("[qvrchan]"), "LPT2:=0\r\n");
    expected += "\r\n[STATS]\r\nStartToEndMS=1234\r\n";
    EXPECT_EQ(file_text(), expected);
    EXPECT_EQ(get("QVRCHAN", "ReplyTimeout"), "100");
}

TEST_F(ProfileTest, DeletesKeysAndSections) {
    // A null value deletes the key, and a null key deletes the section. Deleting a key that is
    // absent still succeeds.
    ASSERT_TRUE(WritePrivateProfileStringA("QVRCHAN", "hex", nullptr, "qvrio.ini"));
    EXPECT_EQ(get("QVRCHAN", "Hex"), "-");
    ASSERT_TRUE(WritePrivateProfileStringA("QVRCHAN", "absent", nullptr, "qvrio.ini"));
    ASSERT_TRUE(WritePrivateProfileStringA("STATUS", nullptr, nullptr, "qvrio.ini"));
    char buf[128];
    DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, "qvrio.ini");
    EXPECT_EQ(split(buf, n), (std::vector<std::string>{"QVRCHAN", "qvrchan"}));
    // Looks at the raw text because the section list alone would not show entries left behind
    // without their header.
    EXPECT_EQ(file_text().find("LPT1:"), std::string::npos);
    // Deleting from a file that does not exist makes no file.
    ASSERT_TRUE(WritePrivateProfileStringA("x", nullptr, nullptr, "none.ini"));
    EXPECT_FALSE(fs::exists(qvr::machine::windows_dir() / "none.ini"));
}

TEST_F(ProfileTest, NewFilesAndPathsOutsideTheWindowsDirectory) {
    ASSERT_TRUE(WritePrivateProfileStringA("YorvUi", "Activate", "1", "yorvui.ini"));
    // A new file starts directly with the header; the blank line put before an appended section is
    // not written here.
    EXPECT_EQ(file_text("yorvui.ini"), "[YorvUi]\r\nActivate=1\r\n");
    fs::create_directories(qvr::machine::drive_c() / "VH");
    // The directory is created as "VH" and named "vh" here, so the path must resolve to the
    // existing directory.
    ASSERT_TRUE(WritePrivateProfileStringA("Install", "Type", "Europe", "C:\\vh\\QVRSET32.INI"));
    EXPECT_TRUE(fs::exists(qvr::machine::drive_c() / "VH" / "QVRSET32.INI"));
    char buf[16];
    EXPECT_EQ(GetPrivateProfileStringA("install", "type", "", buf, sizeof buf, "c:/VH/qvrset32.ini"), 6u);
    // A write creates the file but not a missing directory.
    EXPECT_FALSE(WritePrivateProfileStringA("a", "b", "c", "C:\\NoDir\\x.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // A path that climbs above the drive root is refused, with a different error from that for a
    // missing directory.
    EXPECT_FALSE(WritePrivateProfileStringA("a", "b", "c", "C:\\..\\x.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "b", "c", "x.ini"));
}

TEST_F(ProfileTest, WritesThatWouldNotStayOneEntryAreRefused) {
    // Each case would read back as something else: a line break starts another entry, "=" in a key
    // moves the split, "]" ends the header early, and a leading "[" or ";" turns the key into a
    // header or comment. A blank key trims to nothing. The last case shows that deletes are
    // checked too.
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"status", "LPT1:", "1\r\napp32=other.exe"}, {"status", "LPT1:", "1\napp32=other.exe"},
        {"status", "app32=x", "1"},                 {"status", "a\nb", "1"},
        {"status]\r\n[x", "k", "1"},                {"st]atus", "k", "1"},
        {"status", "[QVRCHAN]", "1"},              {"status", ";k", "1"},
        {"status", "  ", "1"},                     {"status\n", nullptr, nullptr},
    };
    const std::string before = file_text();
    for (const Case& c : cases) {
        EXPECT_FALSE(WritePrivateProfileStringA(c.section, c.key, c.value, "qvrio.ini")) << c.section << "/" << c.key;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(get("status", "app32"), "-");
    EXPECT_TRUE(WritePrivateProfileStringA("status", "LPT1:", "a=b;c [d]", "qvrio.ini")) << "= ; [ ] in a value are fine";
    EXPECT_EQ(get("status", "LPT1:"), "a=b;c [d]");
}

TEST_F(ProfileTest, WinIniGoesThroughTheProfileForms) {
    ASSERT_TRUE(WriteProfileStringA("Devices", "VH Lumora Photo Printer", "QVRRAVL,LPT1:"));
    ASSERT_TRUE(WriteProfileStringA("Devices", "Other", "X,LPT2:"));
    char buf[2000];
    // 13 is the length of "QVRRAVL,LPT1:" without its NUL.
    EXPECT_EQ(GetProfileStringA("devices", "vh lumora photo printer", "", buf, sizeof buf), 13u);
    EXPECT_STREQ(buf, "QVRRAVL,LPT1:");
    DWORD n = GetProfileSectionA("Devices", buf, sizeof buf);
    EXPECT_EQ(split(buf, n), (std::vector<std::string>{"VH Lumora Photo Printer=QVRRAVL,LPT1:", "Other=X,LPT2:"}));
    EXPECT_EQ(GetProfileIntA("Devices", "Missing", 21), 21u);
    // Naming WIN.INI in the private form reaches the same file as the calls without a file name.
    EXPECT_EQ(GetPrivateProfileStringA("Devices", "Other", "", buf, sizeof buf, "WIN.INI"), 7u);
}

TEST_F(ProfileTest, ConcurrentWritersInTwoProcessesLoseNothing) {
    // The file does not exist yet, and the writers spell its name differently.
    constexpr int kEach = 150;
    ChildProcess a("settings_helper", {"ini-fill", "cable.ini", "Driver", "A", std::to_string(kEach)});
    ChildProcess b("settings_helper", {"ini-fill", "CABLE.INI", "driver", "B", std::to_string(kEach)});
    ASSERT_EQ(a.wait(), 0);
    ASSERT_EQ(b.wait(), 0);
    // The default -1 becomes 4294967295, which equals no index, so a lost entry cannot pass as a
    // stored one.
    for (const char* prefix : {"A", "B"})
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(GetPrivateProfileIntA("DRIVER", (prefix + std::to_string(i)).c_str(), -1, "Cable.ini"),
                      static_cast<UINT>(i))
                << prefix << i;
    char buf[64];
    DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, "cable.ini");
    EXPECT_EQ(split(buf, n).size(), 1u) << "one section, not one per writer";
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(qvr::machine::windows_dir()))
        files += qvr::files::names_equal(e.path().filename().string(), "cable.ini");
    EXPECT_EQ(files, 1u);
}

TEST_F(ProfileTest, WriterKilledMidWriteLeavesAReadableFile) {
    for (int round = 0; round < 12; ++round) {
        ChildProcess churn("settings_helper", {"ini-churn", "qvrio.ini", "status", "3000000"});
        // The delay grows from 5 to 82 ms over the rounds, so that kills land at different points
        // of the write.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
        churn.kill_now();
        EXPECT_EQ(churn.wait(), -1);
        ASSERT_EQ(get("QVRCHAN", "ReplyTimeout"), "5000") << "round " << round;
        std::string churned(3000001, '\0');
        DWORD n = GetPrivateProfileStringA("status", "Churn", "", churned.data(), 3000001, "qvrio.ini");
        // Either the key is absent or the full 3,000,000 characters are there; the buffer has one
        // more byte for the NUL.
        ASSERT_TRUE(n == 0 || n == 3000000u) << n;
        churned.resize(n);
        // One repeated character throughout means that no two writes were mixed.
        EXPECT_EQ(std::count(churned.begin(), churned.end(), churned.empty() ? 'a' : churned[0]),
                  static_cast<long>(n));
    }
    // Succeeds only if the killed writers left nothing behind that blocks a new write.
    EXPECT_TRUE(WritePrivateProfileStringA("status", "After", "1", "qvrio.ini"));
}

} // namespace
