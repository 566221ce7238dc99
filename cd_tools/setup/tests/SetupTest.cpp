// setup: the language it chooses from the machine and the CD's settings, what
// it records, the systems it refuses and the presentation it starts (seen in
// the machine's process log). In this process setup's own folder is the
// System directory (the test program lies outside the machine's drives);
// one test runs the real program from drive D:.

#include "cd_tools/setup/Setup.h"

#include "platform/files/Drives.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/machine/Machine.h"
#include "platform/settings/Profile.h"
#include "platform/settings/Registry.h"
#include "platform/testing/TestMachine.h"
#include "platform/user/MessageBoxScript.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace qvr::cd_tools {
namespace {

namespace fs = std::filesystem;

// Creates the key when it is missing. ASSERT_EQ returns from this helper only: a failure is
// recorded, but the calling test runs on.
void set_string(HKEY root, const char* key, const char* name, const char* text) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), DWORD(std::strlen(text) + 1));
    RegCloseKey(k);
}

// The length passed leaves the last zero of the buffer untouched, so the text is terminated
// however the value was stored.
std::string install_value(const char* name) {
    char text[300] = {};
    return RegReadValue(nullptr, kInstallKey, name, text, sizeof text - 1) ? std::string(text) : "<none>";
}

// The presentation's starts since the log was cleared: "<program> <args>".
std::vector<std::string> started() {
    std::vector<std::string> lines;
    // A missing log yields an empty list, which is how a launch that started nothing is seen.
    std::ifstream in(kernel::process_log_path());
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
}

// Replaces the modal dialog with a preset answer and counts the questions, so Launch runs
// unattended and a test can tell whether the dialog would have appeared.
class TestSetupApp : public CSetupApp {
public:
    int ChooseLanguage() override {
        ++asked;
        return answer;
    }
    int answer = IDCANCEL;
    int asked = 0;
};

class SetupTest : public testing::MachineTest {
protected:
    void SetUp() override {
        folder = machine::system_dir();
        for (const char* lang : {"eng", "deu", "ENG", "fra", "esp"})
            fs::create_directories(folder / lang);
        // The installer made the product's key; setup writes beneath it.
        set_string(HKEY_LOCAL_MACHINE, kInstallKeyParent, "Made", "by the installer");
    }
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // Launch reads it. Each call replaces the whole file.
    void settings(const std::string& text) { std::ofstream(folder / "qvrset32.ini") << text; }
    void language(const char* code) { WriteProfileStringA("Intl", "sLanguage", code); }
    // Clears the log first, so started() reports this launch alone. The error_code overload keeps
    // a log that does not exist yet from throwing.
    void launch(bool print = false) {
        std::error_code ec;
        fs::remove(kernel::process_log_path(), ec);
        app.Launch(print);
    }
    std::string program(const char* lang) { return (folder / lang / "autorun.exe").string(); }

    fs::path folder;
    TestSetupApp app;
};

constexpr const char* kTwoLanguages = "[Setup]\nOS=2\n[Languages]\nCDType=US\nCount=2\n1=eng\n2=deu\n";

TEST_F(SetupTest, TheLanguageFollowsTheSystemsAbbreviationAndThePresentationStarts) {
    // /bin/true ends at once with success. The copy has no extension: Launch asks for
    // "autorun.exe" and the log shows "autorun".
    for (const char* lang : {"eng", "deu"})
        fs::copy_file("/bin/true", folder / lang / "autorun");
    settings(kTwoLanguages);
    struct Case {
        const char* system_language;
        const char* chosen;
    };
    // "des" fails against "eng", then matches entry 2 on its first two letters; "DEU" shows that
    // case is ignored.
    for (Case c : {Case{"enu", "eng"}, Case{"des", "deu"}, Case{"DEU", "deu"}}) {
        SCOPED_TRACE(c.system_language);
        language(c.system_language);
        launch(true);
        EXPECT_EQ(install_value("Lang"), c.chosen);
        EXPECT_EQ(install_value("CDType"), "US");
        const auto starts = started();
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0], (folder / c.chosen / "autorun").string() + " \"-p\"");
    }
    // A matching entry must keep the dialog from being asked for.
    EXPECT_EQ(app.asked, 0);
}

TEST_F(SetupTest, AFarEasternSystemFontGivesItsLanguage) {
    settings("[Setup]\nOS=2\n[Languages]\nCount=2\n1=eng\n2=jap\n");
    // Code page 932 is Japanese Shift-JIS, from which the system font takes its character set.
    set_string(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP", "932");
    // "eng" would match entry 1, so the "jap" recorded below can only come from the font
    // overriding it.
    language("eng");
    launch();
    EXPECT_EQ(install_value("Lang"), "jap");
    std::string code = "eng";
    CSetupApp::FarEastLanguage(code);
    EXPECT_EQ(code, "jap");
}

// The system font is made once a process, so each code page is a test of its own.
TEST_F(SetupTest, AKoreanSystemFontGivesKor) {
    settings("[Setup]\nOS=2\n[Languages]\nCount=2\n1=eng\n2=kor\n");
    // Code page 949 is Korean; as in the Japanese test, the system language alone would have
    // chosen "eng".
    set_string(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP", "949");
    language("enu");
    launch();
    EXPECT_EQ(install_value("Lang"), "kor");
}

TEST_F(SetupTest, WithoutAMatchTheInstallTypeDecides) {
    struct Case {
        const char* type;     // nullptr: no "Type" value
        const char* cd_type;
        int answer;           // the language dialog's
        const char* chosen;
        int asked;
    };
    // Capitals matter in the expected language: "ENG" is the fixed answer for a type C install of
    // another edition, while "eng" comes from the dialog or from entry 1.
    const Case cases[] = {
        {"C", "Europe", IDCANCEL, "eng", 1},   // Escape
        {"c", "EUROPE", kDeutsch, "deu", 1},
        {"C", "Eu", kFrancais, "fra", 1},
        {"C", "Europe", kEspanol, "esp", 1},
        {"C", "US", kDeutsch, "ENG", 0},       // not a European edition
        {"Cx", "Europe", kDeutsch, "eng", 0},  // "C" and nothing after it only: entry 1
        {nullptr, "Europe", kDeutsch, "eng", 0},
    };
    // Matches neither "eng" nor "deu", so all the cases reach the choice made without a match.
    language("ita");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type ? c.type : "(none)") + " " + c.cd_type);
        HKEY key;
        // The registry lasts through the loop, so the Type of the case before has to go or the
        // nullptr case would inherit it. On the first pass the key may not exist yet, and the
        // failed open is simply skipped.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kInstallKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            RegDeleteValueA(key, "Type");
            RegCloseKey(key);
        }
        if (c.type)
            set_string(HKEY_LOCAL_MACHINE, kInstallKey, "Type", c.type);
        settings(std::string("[Setup]\nOS=2\n[Languages]\nCDType=") + c.cd_type + "\nCount=2\n1=eng\n2=deu\n");
        app.answer = c.answer;
        // Reset for each case, because the same app object serves them all.
        app.asked = 0;
        launch();
        EXPECT_EQ(install_value("Lang"), c.chosen);
        EXPECT_EQ(install_value("CDType"), c.cd_type); // the whole word
        EXPECT_EQ(app.asked, c.asked);
    }
}

TEST_F(SetupTest, TheOptionAndTheSettingsFilesOtherForms) {
    EXPECT_TRUE(command_line_asks_print("-p"));
    EXPECT_TRUE(command_line_asks_print("/print"));
    EXPECT_TRUE(command_line_asks_print("- p"));
    EXPECT_TRUE(command_line_asks_print("/x -p"));
    // Only a small p counts, and only after a separator, so the three lines from here on are
    // refusals.
    EXPECT_FALSE(command_line_asks_print("-P"));
    EXPECT_FALSE(command_line_asks_print("p"));
    EXPECT_FALSE(command_line_asks_print(""));

    // OS 1: the presentation beside setup, without the option, nothing recorded.
    fs::copy_file("/bin/true", folder / "autorun");
    settings("[Setup]\nOS=1\n");
    launch(true);
    ASSERT_EQ(started().size(), 1u);
    EXPECT_EQ(started()[0], (folder / "autorun").string());
    EXPECT_EQ(install_value("Lang"), "<none>");

    // Any OS value other than 1 and 2 ends in the message box before a language is looked for.
    settings("[Setup]\nOS=3\n");
    launch();
    EXPECT_TRUE(started().empty());
    ASSERT_FALSE(user::MessageBoxScript::log().empty());
    EXPECT_EQ(user::MessageBoxScript::log().back().text, "Error: Missing O/S entry in 'qvrset32.ini'.");
    EXPECT_EQ(user::MessageBoxScript::log().back().caption, "setup.exe");
}

TEST_F(SetupTest, OtherSystemsAreRefusedAfterTheValuesAreRecorded) {
    settings(kTwoLanguages);
    language("enu");
    // The two platforms fail for different reasons: NT reports a version with the top bit clear,
    // Win32s has it set but a major version of 3, below 4.
    for (const char* platform : {"NT", "Win32s"}) {
        SCOPED_TRACE(platform);
        set_string(HKEY_LOCAL_MACHINE, "System\\Platform", "Platform", platform);
        set_string(HKEY_LOCAL_MACHINE, "System\\Platform", "Version", platform == std::string("NT") ? "4.0.1381" : "3.10.0");
        launch();
        EXPECT_TRUE(started().empty());
        EXPECT_EQ(user::MessageBoxScript::log().back().text, "Error: Incompatible Operating System");
        EXPECT_EQ(install_value("Lang"), "eng");
    }
}

TEST_F(SetupTest, AnEntryThatIsNoPlainFolderNameStartsNothing) {
    // The language entries choose a folder beside setup, never a program
    // elsewhere or words of a command line.
    fs::create_directories(folder / "x y");
    fs::copy_file("/bin/true", folder / "x y" / "autorun");
    // All four entries reach the folder name check by one of two ways. "en y" and "en\..\.." match
    // "enu" on two letters; the other two match nothing, but with no Type recorded the fallback
    // takes entry 1, which is the same text.
    for (const char* entry : {"..\\..\\WINDOWS", "en y", "en\\..\\..", "C:\\WINDOWS"}) {
        SCOPED_TRACE(entry);
        settings(std::string("[Setup]\nOS=2\n[Languages]\nCount=1\n1=") + entry + "\n");
        language("enu");
        launch();
        EXPECT_TRUE(started().empty());
        const std::string text = user::MessageBoxScript::log().back().text;
        // rfind with position 0 tests for a prefix; the path that follows differs from entry to
        // entry.
        EXPECT_EQ(text.rfind("Error: Could not execute '", 0), 0u) << text;
    }
    EXPECT_FALSE(is_plain_folder_name("x y"));
    EXPECT_TRUE(is_plain_folder_name("eng"));
}

// Runs the built setup as a process of its own, so its folder is the disc and not the System
// directory. Without the fixture, the machine and the product's key are set up here.
TEST(SetupProgramTest, SetupOnTheCdStartsThePresentationOfItsLanguage) {
    testing::TestMachine machine;
    // The disc's folder lies beside the build's programs, so that setup's
    // copy on it finds the platform's libraries as an installed one does.
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path cd = bin.parent_path() / ("disc-" + machine.root().filename().string());
    // Its destructor clears the disc folder on every return, including the early one of a failed
    // ASSERT.
    struct Removed {
        fs::path path;
        ~Removed() { fs::remove_all(path); }
    } removed{cd};
    fs::create_directories(cd / "eng");
    ASSERT_TRUE(files::set_cdrom_folder('D', cd));
    std::ofstream(cd / "qvrset32.ini") << kTwoLanguages;
    fs::copy_file("/bin/true", cd / "eng" / "autorun");
    fs::copy_file(bin / "setup", cd / "setup");
    set_string(HKEY_LOCAL_MACHINE, kInstallKeyParent, "Made", "by the installer");
    // Type "C" does not force the print option, so the "-p" expected below can only come from the
    // "/p" given to setup.
    set_string(HKEY_LOCAL_MACHINE, kInstallKey, "Type", "C");

    auto run = kernel::start_process((cd / "setup").string(), std::vector<std::string>{"/p"});
    ASSERT_TRUE(run) << run.error().describe();
    auto ended = kernel::wait_for_single(run->handle, 20000); // machine time: the watchdog
    ASSERT_TRUE(ended);
    ASSERT_EQ(ended->status, kernel::WaitStatus::Signalled);
    EXPECT_EQ(kernel::process_exit_code(run->handle).value(), 0u);
    const auto starts = started();
    // The log was not cleared after setup's own start, so entry 0 is setup and entry 1 the
    // presentation it started.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1], (cd / "eng" / "autorun").string() + " \"-p\"");
    EXPECT_EQ(install_value("Lang"), "eng");
}

} // namespace
} // namespace qvr::cd_tools
