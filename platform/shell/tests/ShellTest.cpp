// COM and the shell link's shortcut files (read back by the shortcut reader
// of Debian's liblnk-utils), the system's version from the machine's
// registry, wide strings and debug output.

#include "platform/shell/Shell.h"

#include "platform/files/Files.h"
#include "platform/files/StoreFile.h"
#include "platform/machine/Machine.h"
#include "platform/settings/Registry.h"
#include "platform/testing/TestMachine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using qvr::testing::MachineTest;

// Runs the command through the shell and returns what it wrote to standard output. The exit status
// is dropped, and a pipe that cannot be opened gives an empty string, so a caller notices a
// failure only by looking for expected text.
std::string run(const std::string& command) {
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[512];
        // A line longer than the buffer arrives in several pieces, which the appends join again.
        while (std::fgets(buffer, sizeof buffer, p))
            out += buffer;
        ::pclose(p);
    }
    return out;
}

// The string's size counts the terminator: "ab" gives three elements. The length of -1 makes the
// conversion write that terminator too, so the returned count must equal the whole size.
std::basic_string<WCHAR> wide(const char* text) {
    std::basic_string<WCHAR> w(std::strlen(text) + 1, 0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, w.data(), int(w.size())), int(w.size()));
    return w;
}

class ShellTest : public MachineTest {};

TEST_F(ShellTest, ComCountsItsUsersOnEachThread) {
    IUnknown* unknown = nullptr;
    // Before the thread's first CoInitialize the same request that later succeeds must be turned
    // down.
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&unknown)),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE); // already initialised: still counted
    CoUninitialize();
    // One of two users has left, so COM is still up and this call raises the count from one to two
    // again. The two calls below bring it to zero, which the next S_OK proves.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK); // the last user left
    // Another class, or an interface the link lacks, gives nothing.
    EXPECT_EQ(CoCreateInstance(IID_IPersistFile, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&unknown)),
              REGDB_E_CLASSNOTREG);
    // The class is right here and only the interface is wrong, so the error must differ from that
    // of the unknown class above.
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory,
                               reinterpret_cast<void**>(&unknown)),
              E_NOINTERFACE);
    // No failed creation may leave a pointer behind; this covers all three attempts, since the
    // variable is never reset between them.
    EXPECT_EQ(unknown, nullptr);
    CoUninitialize();
}

TEST_F(ShellTest, AShortcutSavedByTheLinkObjectIsReadByAShortcutReader) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IShellLinkA* link = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                               reinterpret_cast<void**>(&link)),
              S_OK);
    EXPECT_EQ(link->SetPath("C:\\Program Files\\Lumora CD\\start.exe"), S_OK);
    EXPECT_EQ(link->SetDescription("Photo Printer CD"), S_OK);
    IPersistFile* file = nullptr;
    // Both pointers belong to one object with one reference count. Creation counts one and this
    // query a second, so releasing the file interface leaves 1 and releasing the link leaves 0.
    ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
    // The converted path is a temporary that lives until the end of the full expression, long
    // enough for Save to read it.
    EXPECT_EQ(file->Save(wide("C:\\Photo Printer CD.LNK").c_str(), TRUE), S_OK);
    // A folder that does not exist: the save fails with the file's error.
    EXPECT_EQ(file->Save(wide("C:\\no such folder\\x.LNK").c_str(), TRUE), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(file->Release(), 1u);
    EXPECT_EQ(link->Release(), 0u);
    CoUninitialize();

    // The save went to a path on drive C:, so the file is looked for in the host directory that
    // stands for that drive.
    const std::string saved = (qvr::machine::drive_c() / "Photo Printer CD.LNK").string();
    // The single quotes keep the spaces of the file name together in the shell. Error output is
    // joined in, so a failed check prints the reader's own complaint.
    const std::string info = run("lnkinfo '" + saved + "' 2>&1");
    EXPECT_NE(info.find("Local path"), std::string::npos) << info;
    EXPECT_NE(info.find("C:\\Program Files\\Lumora CD\\start.exe"), std::string::npos) << info;
    EXPECT_NE(info.find("Description"), std::string::npos) << info;
    EXPECT_NE(info.find("Photo Printer CD"), std::string::npos) << info;
}

// The answer packs the major version in the lowest byte and the minor in the next. For NT the high
// word is the build: 4.0.1381 gives 0x0565, then 0x0004. The other platforms set the top bit and
// show no build here: 4.10 gives 0x80000A04, as 10 is 0x0A.
TEST_F(ShellTest, TheVersionIsTheMachinesSystem) {
    // No setting: Windows 95.
    EXPECT_EQ(GetVersion(), 0x80000004u);
    struct Case {
        const char* platform;
        const char* version;
        DWORD answer;
        DWORD platform_id;
    };
    const Case cases[] = {
        {"Windows", "4.10.1998", 0x80000A04u, VER_PLATFORM_WIN32_WINDOWS},
        {"NT", "4.0.1381", 0x05650004u, VER_PLATFORM_WIN32_NT},
        {"Win32s", "3.10.0", 0x80000A03u, VER_PLATFORM_WIN32s},
        {"Windows", "garbage", 0x80000004u, VER_PLATFORM_WIN32_WINDOWS},
    };
    // The key stays in the registry from one case to the next, and each case overwrites both
    // values. The last one shows that an unreadable version gives the same answer as no setting at
    // all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform + std::string(" ") + c.version);
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\Platform", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, "Platform", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.platform),
                       DWORD(std::strlen(c.platform) + 1));
        RegSetValueExA(key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.version),
                       DWORD(std::strlen(c.version) + 1));
        RegCloseKey(key);
        EXPECT_EQ(GetVersion(), c.answer);
        OSVERSIONINFOA info{};
        EXPECT_FALSE(GetVersionExA(&info)); // the size field is not set
        info.dwOSVersionInfoSize = sizeof info;
        ASSERT_TRUE(GetVersionExA(&info));
        EXPECT_EQ(info.dwPlatformId, c.platform_id);
        // Both functions must agree on the major version: 0x05650004 masked with 0xFF leaves 4.
        EXPECT_EQ(info.dwMajorVersion, c.answer & 0xFF);
    }
}

TEST_F(ShellTest, WideStringsAndDebugOutput) {
    WCHAR out[4];
    // Without a buffer the call only measures: three characters and the terminator make 4. The
    // next string needs 5 and is given room for 4, so it fails instead of being cut short.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", -1, out, 4), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // With an explicit length no terminator is added, so three bytes give exactly three
    // characters. The byte 0xE9 must widen to 0x00E9 and not be sign-extended.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xE9t\xE9", 3, out, 4), 3);
    EXPECT_EQ(out[0], 0xE9);

    OutputDebugStringA("Failed\n");
    OutputDebugStringA("and again");
    // The two messages must stand in the log in call order with nothing put between or after them;
    // the only line break is the one the first message brought.
    auto log = qvr::files::read_whole_file(qvr::machine::root() / "debug" / "output.log");
    ASSERT_TRUE(log);
    EXPECT_EQ(*log, "Failed\nand again");
}

} // namespace
