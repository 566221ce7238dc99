/*
 * Checks how Windows paths turn into host paths and back, and how the Win32 directory and drive
 * calls report the same places. The fixture puts a few files with known names on the machine's C:
 * drive. Tables of paths then go through to_host_path, and either the host path or the error code
 * is compared. The current directory and the CD-ROM folder are state that one call sets and later
 * ones read, so the order of the statements inside a test matters.
 */
#include "platform/files/WindowsPath.h"

#include "platform/base/WinTypes.h"
#include "platform/files/Drives.h"
#include "platform/files/Files.h"
#include "platform/machine/Machine.h"
#include "platform/testing/TestMachine.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace qvr::files;
using qvr::Result;

namespace {

class WindowsPathTest : public qvr::testing::MachineTest {
protected:
    void SetUp() override {
        fs::create_directories(qvr::machine::drive_c() / "Program Files" / "VH Lumora");
        // Each stream is a temporary, closed at the end of its statement, so the file is on disk
        // before a test looks for it. The tests ask for the two files below as QVRMON.DLL and
        // QVRDESK.EXE.
        std::ofstream(qvr::machine::windows_dir() / "qvrio.ini") << "[status]\n";
        std::ofstream(qvr::machine::system_dir() / "qvrmon.so") << "x";
        std::ofstream(qvr::machine::system_dir() / "qvrdesk") << "x";
    }
};

TEST_F(WindowsPathTest, MapsWindowsPathsIntoTheMachine) {
    const fs::path c = qvr::machine::drive_c();
    // The cases without a drive and root, such as "qvrio.ini" and the bare "C:", are resolved from
    // this directory.
    ASSERT_TRUE(set_current_directory("C:\\WINDOWS"));
    struct Case {
        const char* windows;
        fs::path host;
    } cases[] = {
        {"C:\\WINDOWS\\QVRIO.INI", c / "WINDOWS" / "qvrio.ini"},  // case-insensitive lookup
        {"c:/windows/Qvrio.ini", c / "WINDOWS" / "qvrio.ini"},    // forward slashes, lower-case drive
        {"C:\\WINDOWS\\SYSTEM\\..\\qvrio.ini", c / "WINDOWS" / "qvrio.ini"}, // ".." that stays inside
        {"C:\\.\\program files\\vh lumora\\.\\", c / "Program Files" / "VH Lumora"},
        {"C:\\WINDOWS\\New.INI", c / "WINDOWS" / "New.INI"},       // a new name keeps its case
        {"C:\\NEWDIR\\Sub\\f.txt", c / "NEWDIR" / "Sub" / "f.txt"},
        {"qvrio.ini", c / "WINDOWS" / "qvrio.ini"},               // relative to the current directory
        {"SYSTEM\\..\\SYSTEM\\QVRMON.DLL", c / "WINDOWS" / "SYSTEM" / "qvrmon.so"}, // built library name
        {"\\WINDOWS\\SYSTEM\\QVRDESK.EXE", c / "WINDOWS" / "SYSTEM" / "qvrdesk"},   // drive-relative root
        {"C:", c / "WINDOWS"},                                    // drive alone: its current directory
        {"C:\\", c},
    };
    for (const Case& k : cases) {
        Result<fs::path> host = to_host_path(k.windows);
        ASSERT_TRUE(host) << k.windows << ": " << host.error().describe();
        // Normalizing removes differences of spelling only. A trailing separator survives it, so
        // the case ending in ".\" also demands a result without one.
        EXPECT_EQ(host->lexically_normal(), k.host.lexically_normal()) << k.windows;
    }
}

TEST_F(WindowsPathTest, RefusesPathsThatLeaveTheDriveOrAreMalformed) {
    // The link itself lies on the drive. Only following it shows that "C:\outside\passwd" ends up
    // in /etc.
    fs::create_symlink("/etc", qvr::machine::drive_c() / "outside");
    struct Case {
        const char* windows;
        long code;
    } cases[] = {
        {"C:\\..", ERROR_ACCESS_DENIED},
        {"C:\\WINDOWS\\..\\..\\etc\\passwd", ERROR_ACCESS_DENIED},
        {"..\\..\\..\\..", ERROR_ACCESS_DENIED},
        {"C:/windows/../../x", ERROR_ACCESS_DENIED},
        {"C:\\outside\\passwd", ERROR_ACCESS_DENIED}, // a link that leads out
        {"C:\\a<b", ERROR_INVALID_NAME},
        {"C:\\a\\b:c", ERROR_INVALID_NAME},
        {"\\\\server\\share\\x", ERROR_INVALID_NAME},
        {"Q:\\x", ERROR_PATH_NOT_FOUND},               // no such drive
        {"", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& k : cases) {
        Result<fs::path> host = to_host_path(k.windows);
        // The streamed text is evaluated only when the assertion fails, so the path is read only
        // from a result that has one.
        ASSERT_FALSE(host) << k.windows << " gave " << host->string();
        EXPECT_EQ(host.error().code, k.code) << k.windows;
    }
}

// A link that leads out of the machine to a file that does not exist yet is
// refused as a link to an existing file is: opening it with OPEN_ALWAYS made
// the file outside. Links to nothing that stay inside still work.
TEST_F(WindowsPathTest, DanglingLinksThatLeadOutAreRefused) {
    const fs::path c = qvr::machine::drive_c();
    // A sibling of the machine's root: a root /tmp/m gives /tmp/m-outside. Its name begins with
    // the root's whole text although it does not lie below it, so comparing leading characters
    // would not tell the two apart.
    const fs::path outside = machine_root().parent_path() / (machine_root().filename().string() + "-outside");
    // Only the folder is made. made.txt and no-dir stay missing, which leaves the links to them
    // dangling.
    fs::create_directories(outside);
    fs::create_symlink(outside / "made.txt", c / "escape.txt");
    fs::create_symlink(outside / "no-dir", c / "escape-dir");
    // Two hops: the relative target counts from the link's own folder, so this leads to
    // C:\escape.txt and from there out of the machine.
    fs::create_symlink("../escape.txt", c / "WINDOWS" / "up.txt");
    fs::create_symlink("inside-new.txt", c / "inside.txt");
    // The two links name each other and never reach a file. The lookup has to end with a refusal
    // instead of following them forever.
    fs::create_symlink(c / "loop-b", c / "loop-a");
    fs::create_symlink(c / "loop-a", c / "loop-b");
    for (const char* path : {"C:\\escape.txt", "C:\\ESCAPE.TXT", "C:\\escape-dir\\f.txt", "C:\\WINDOWS\\up.txt",
                             "C:\\loop-a"}) {
        Result<fs::path> host = to_host_path(path);
        ASSERT_FALSE(host) << path << " gave " << host->string();
        EXPECT_EQ(host.error().code, ERROR_ACCESS_DENIED) << path;
    }
    // The same refusal seen through the API. OPEN_ALWAYS creates a missing file, so a link
    // followed here would leave made.txt behind in the outside folder.
    HANDLE h = CreateFileA("C:\\escape.txt", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    EXPECT_FALSE(fs::exists(outside / "made.txt"));
    ASSERT_TRUE(to_host_path("C:\\inside.txt"));
    h = CreateFileA("C:\\inside.txt", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // The new file carries the name the link points to, which shows that the open went through the
    // link and did not replace it.
    EXPECT_TRUE(fs::exists(c / "inside-new.txt"));
    fs::remove_all(outside);
}

TEST_F(WindowsPathTest, HostPathsMapBackToWindowsPaths) {
    // The way back keeps the name found on disk: qvrmon.so is not turned into QVRMON.DLL, though
    // that name finds it in the other direction.
    EXPECT_EQ(*to_windows_path(qvr::machine::system_dir() / "qvrmon.so"), "C:\\WINDOWS\\SYSTEM\\qvrmon.so");
    EXPECT_EQ(*to_windows_path(qvr::machine::drive_c()), "C:\\");
    EXPECT_FALSE(to_windows_path("/usr/bin"));
}

TEST_F(WindowsPathTest, CurrentDirectoryIsPerProcessAndMustExist) {
    char buf[64];
    ASSERT_TRUE(SetCurrentDirectoryA("c:\\program files\\vh lumora"));
    // On success the count leaves out the terminator, here 26. With too small a buffer, as in the
    // call with 5 below, it is the size needed with the terminator, 27.
    EXPECT_EQ(GetCurrentDirectoryA(sizeof buf, buf), std::strlen("C:\\Program Files\\VH Lumora"));
    EXPECT_STREQ(buf, "C:\\Program Files\\VH Lumora");
    EXPECT_EQ(GetCurrentDirectoryA(5, buf), std::strlen("C:\\Program Files\\VH Lumora") + 1);
    // A refused change must leave the current directory as it was. The last check of this test
    // relies on that: "..\x" still counts from C:\Program Files\VH Lumora.
    EXPECT_FALSE(SetCurrentDirectoryA("C:\\Missing"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(SetCurrentDirectoryA("C:\\WINDOWS\\qvrio.ini")); // a file is no directory
    EXPECT_EQ(*to_host_path("..\\x"), qvr::machine::drive_c() / "Program Files" / "x");
}

TEST_F(WindowsPathTest, WindowsAndSystemDirectories) {
    char buf[32];
    EXPECT_EQ(GetWindowsDirectoryA(buf, sizeof buf), 10u);
    EXPECT_STREQ(buf, "C:\\WINDOWS");
    EXPECT_EQ(GetSystemDirectoryA(buf, sizeof buf), 17u);
    EXPECT_STREQ(buf, "C:\\WINDOWS\\SYSTEM");
    // The path has 17 characters, so 17 bytes leave no room for the terminator. The next line
    // reads buf again and so also expects the earlier text to be still there.
    EXPECT_EQ(GetSystemDirectoryA(buf, 17), 18u) << "too small: the size needed";
    EXPECT_EQ(*to_host_path(std::string(buf)), qvr::machine::system_dir());
}

TEST_F(WindowsPathTest, DriveStringsListEveryRootWithADoubleTerminator) {
    char buf[100];
    // Filled with a visible character, so that a terminator the call fails to write shows up in
    // the comparison.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(GetLogicalDriveStringsA(sizeof buf, buf), 4u);
    // The length is given because a string built from the literal alone would end at its first
    // null. The 5 bytes are the 4 counted ones and the closing null.
    EXPECT_EQ(std::string(buf, 5), std::string("C:\\\0\0", 5));
    ASSERT_TRUE(set_cdrom_folder('F', machine_root()));
    EXPECT_EQ(GetLogicalDriveStringsA(sizeof buf, buf), 8u);
    EXPECT_EQ(std::string(buf, 9), std::string("C:\\\0F:\\\0\0", 9));
    // Too small (the last terminator counts): the size needed, nothing copied.
    std::memset(buf, 'x', sizeof buf);
    // Two roots take 4 bytes each and the closing null one more. 8 bytes are therefore one short,
    // and the answer is 9.
    EXPECT_EQ(GetLogicalDriveStringsA(8, buf), 9u);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(GetLogicalDriveStringsA(0, nullptr), 9u);
}

TEST_F(WindowsPathTest, CdRomDriveShowsTheFolderItIsSetTo) {
    const fs::path disc = machine_root() / "disc";
    fs::create_directories(disc / "Setup");
    std::ofstream(disc / "Setup" / "file.lst") << "x";
    // Bit 0 stands for A:, so C: is bit 2 and D:, once it has a folder, bit 3.
    EXPECT_EQ(GetLogicalDrives(), 1u << 2);
    EXPECT_EQ(GetDriveTypeA("D:\\"), DRIVE_NO_ROOT_DIR);
    ASSERT_TRUE(set_cdrom_folder('d', disc));
    EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3));
    // "D:\Setup" is an existing folder, yet it gets DRIVE_NO_ROOT_DIR because only a drive's root
    // has a type.
    struct Case {
        const char* root;
        UINT type;
    } types[] = {{"C:\\", DRIVE_FIXED}, {"c:", DRIVE_FIXED},         {"D:\\", DRIVE_CDROM},
                 {"d:/", DRIVE_CDROM},  {"E:\\", DRIVE_NO_ROOT_DIR}, {"D:\\Setup", DRIVE_NO_ROOT_DIR}};
    for (const Case& t : types)
        EXPECT_EQ(GetDriveTypeA(t.root), t.type) << t.root;
    EXPECT_EQ(*to_host_path("D:\\SETUP\\FILE.LST"), disc / "Setup" / "file.lst");
    // The folder above the disc is still inside the machine. The path is refused all the same,
    // since each drive's own root is the limit.
    EXPECT_EQ(to_host_path("D:\\..\\x").error().code, ERROR_ACCESS_DENIED);
    EXPECT_EQ(*to_windows_path(disc / "Setup"), "D:\\Setup");
    // Pointing the drive elsewhere changes what it shows.
    fs::create_directories(machine_root() / "disc2" / "Other");
    ASSERT_TRUE(set_cdrom_folder('D', machine_root() / "disc2"));
    EXPECT_EQ(*to_host_path("D:\\other"), machine_root() / "disc2" / "Other");
    EXPECT_FALSE(set_cdrom_folder('C', disc)) << "C: is the fixed disk";
}

} // namespace
