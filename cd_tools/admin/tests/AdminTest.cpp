// admin in the presentation host: the CD's path recorded at installation,
// and the values SetKey writes and refuses.

#include "cd_tools/admin/Admin.h"

#include "host/presentation/PresentationHost.h"
#include "platform/files/Drives.h"
#include "platform/machine/Machine.h"
#include "platform/modules/Modules.h"
#include "platform/settings/Registry.h"
#include "platform/testing/TestMachine.h"
#include "platform/user/MessageBoxScript.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace qvr::cd_tools::admin {
namespace {

class AdminTest : public testing::MachineTest {
protected:
    // Loaded by name before each test, so calls go through the host's method lookup and not
    // straight to AdminXtraCall.
    void SetUp() override { ASSERT_TRUE(host.load("admin")); }
    // Stands in for the installer. It is kept out of SetUp because the missing key is a case of
    // its own in the tests below.
    void make_key() {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kCompanionKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        const char dir[] = "D:\\";
        RegSetValueExA(key, "RemoteDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir), sizeof dir);
        RegCloseKey(key);
    }
    // Reads the registry directly, past the plug-in, and gives different words for a missing key
    // and a missing value. `size` receives the stored byte count, which shows the padding SetKey
    // writes; it stays untouched when the key is missing.
    std::string value(const char* name, DWORD* size = nullptr) {
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCompanionKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return "<no key>";
        // Larger than the 256 bytes SetKey stores, so the read has room for the whole value.
        char text[300] = {};
        DWORD n = sizeof text, type = 0;
        const LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &n);
        RegCloseKey(key);
        if (size)
            *size = n;
        return r == ERROR_SUCCESS ? std::string(text) : "<none>";
    }
    std::string last_box() {
        const auto log = user::MessageBoxScript::log();
        return log.empty() ? "" : log.back().caption + ": " + log.back().text;
    }
    // Passes the arguments as string values and turns the answer back into text. A call the host
    // reports as failed gives "<failed>"; a method that sets no result gives "<Void>".
    std::string call(const std::string& method, const std::vector<std::string>& arguments) {
        std::vector<XtraValue> values;
        for (const std::string& a : arguments)
            values.push_back(host.string_value(a));
        auto result = host.call(method, values);
        return result ? host.text_of(*result) : "<failed>";
    }
    // Must stay declared before the host: members are initialised in order of declaration, and the
    // host is constructed from this stream.
    std::FILE* out = std::tmpfile();
    presentation::Host host{out};
};

TEST_F(AdminTest, CDRomPathAnswersTheRecordedPathOrNothing) {
    EXPECT_EQ(call("CDRomPath", {}), "<Void>"); // no installation
    make_key();
    EXPECT_EQ(call("CDRomPath", {}), "D:\\"); // as the installer gave it, trailing backslash and all
}

TEST_F(AdminTest, CDRomPathAnswersWhatTheInstallationRecorded) {
    // The installer's road: QVRSTAGE loaded by name copies the CD's files
    // from D: and records the source it was given.
    const auto disc = machine_root() / "disc";
    std::filesystem::create_directories(disc);
    // Drive D: has to point at the folder before the install runs, since that is the source it is
    // given.
    ASSERT_TRUE(files::set_cdrom_folder('D', disc));
    std::ofstream(disc / "file.lst") << "README.TXT,$cd\\,$dest\\,5\n";
    std::ofstream(disc / "README.TXT") << "hello";
    std::filesystem::create_directories(qvr::machine::drive_c() / "LUMORA");
    HMODULE stage = LoadLibraryA("QVRSTAGE.DLL");
    ASSERT_NE(stage, nullptr);
    using Install = int (*)(const char*, const char*, char*, void (*)(int32_t));
    // The exported name carries the stdcall decoration: 16 is the byte count of four 32-bit
    // arguments, matching the four parameters of Install.
    auto install = reinterpret_cast<Install>(reinterpret_cast<void (*)()>(GetProcAddress(stage, "_InstallFiles@16")));
    ASSERT_NE(install, nullptr);
    ASSERT_EQ(install("D:\\", "C:\\LUMORA\\", nullptr, nullptr), 0);
    FreeLibrary(stage);
    EXPECT_EQ(call("CDRomPath", {}), "D:\\");
}

TEST_F(AdminTest, SetKeyWritesUnderTheInstallationsKeyAndRefusesWhatItMayNotTouch) {
    // A missing key shows neither a box nor a failure to the caller, so the registry itself has to
    // be looked at.
    EXPECT_EQ(call("SetKey", {"Shown", "1"}), "<Void>");
    EXPECT_EQ(value("Shown"), "<no key>"); // no key is made
    make_key();
    DWORD size = 0;
    call("SetKey", {"Shown", "1"});
    EXPECT_EQ(value("Shown", &size), "1");
    EXPECT_EQ(size, 256u); // the text and zeros to 256 bytes

    struct Case {
        std::vector<std::string> arguments;
        const char* box;
    };
    // The first four cases stop at the argument count or an empty text; the last four reach
    // may_set, which refuses RemoteDir in either case and names with either separator.
    const Case refused[] = {
        {{"Shown"}, "Error: Admin function SetKey() needs key and value."},
        {{"", "2"}, "Error: Admin function SetKey() needs key and value."},
        {{"Shown", ""}, "Error: Admin function SetKey() needs key and value."},
        {{"Shown", "2", "3"}, "Error: Admin function SetKey() needs key and value."},
        {{"RemoteDir", "C:\\ELSEWHERE\\"}, "Error: Admin function SetKey() may not change that key."},
        {{"remotedir", "X"}, "Error: Admin function SetKey() may not change that key."},
        {{"..\\Other", "X"}, "Error: Admin function SetKey() may not change that key."},
        {{"a/b", "X"}, "Error: Admin function SetKey() may not change that key."},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.box);
        call("SetKey", c.arguments);
        EXPECT_EQ(last_box(), c.box);
    }
    // Both values still hold what they had before the loop, so no refused call wrote before its
    // box.
    EXPECT_EQ(value("Shown"), "1");
    EXPECT_EQ(value("RemoteDir"), "D:\\");
}

} // namespace
} // namespace qvr::cd_tools::admin
