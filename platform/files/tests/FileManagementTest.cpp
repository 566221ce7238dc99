// File management with the platform's semantics: read-only files, finds with
// wildcards that never follow a link, renames that replace in one step,
// short names, OpenFile's share modes and the paths that stay on a drive.

#include "platform/files/FileManagement.h"
#include "platform/files/Files.h"
#include "platform/files/WindowsPath.h"
#include "platform/files/tests/ChildProcess.h"
#include "platform/machine/Machine.h"
#include "platform/testing/TestMachine.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace qvr::files {
namespace {

namespace fs = std::filesystem;
using FileManagement = qvr::testing::MachineTest;

// The path goes through to_host_path, so an existing folder is found without regard to case, and a
// missing one is created with the case given here. A file already there is truncated.
void write(const std::string& windows_path, const std::string& text = "x") {
    const fs::path host = *to_host_path(windows_path);
    fs::create_directories(host.parent_path());
    std::ofstream(host) << text;
}

// A directory comes back with a trailing backslash, which tells the folder "sub\" from "link", a
// link reported as a file. When the first find fails, the set is empty and the last error is left
// for the caller to check.
std::set<std::string> find_all(const std::string& pattern) {
    std::set<std::string> out;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE)
        return out;
    // FindFirstFileA has already filled in the first match, so it is recorded before FindNextFileA
    // overwrites the data.
    do
        out.insert(std::string(data.cFileName) + ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "\\" : ""));
    while (FindNextFileA(h, &data));
    // Checked before FindClose, which could change the last error; another code would mean that
    // the listing broke off early.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    return out;
}

TEST_F(FileManagement, AReadOnlyFileCannotBeDeletedOrReplacedUntilTheAttributeIsCleared) {
    write("C:\\WINDOWS\\ro.txt", "old");
    write("C:\\WINDOWS\\new.txt", "new");
    ASSERT_TRUE(SetFileAttributesA("c:\\windows\\RO.TXT", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesA("C:\\WINDOWS\\ro.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_FALSE(DeleteFileA("C:\\WINDOWS\\ro.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // The target's attribute blocks the move even with the flag that allows replacement.
    EXPECT_FALSE(MoveFileExA("C:\\WINDOWS\\new.txt", "C:\\WINDOWS\\ro.txt", MOVEFILE_REPLACE_EXISTING));
    OFSTRUCT of{};
    EXPECT_EQ(OpenFile("C:\\WINDOWS\\ro.txt", &of, OF_WRITE), HFILE_ERROR);
    ASSERT_TRUE(SetFileAttributesA("C:\\WINDOWS\\ro.txt", FILE_ATTRIBUTE_NORMAL));
    // With the attribute cleared, the plain move still fails, now because the target exists.
    EXPECT_FALSE(MoveFileA("C:\\WINDOWS\\new.txt", "C:\\WINDOWS\\ro.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    ASSERT_TRUE(MoveFileExA("C:\\WINDOWS\\new.txt", "C:\\WINDOWS\\ro.txt", MOVEFILE_REPLACE_EXISTING));
    std::ifstream in(*to_host_path("C:\\WINDOWS\\ro.txt"));
    std::string text;
    in >> text;
    EXPECT_EQ(text, "new");
    EXPECT_TRUE(DeleteFileA("C:\\WINDOWS\\ro.txt"));
    EXPECT_FALSE(DeleteFileA("C:\\WINDOWS\\ro.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileManagement, FindsMatchWildcardsWithoutCaseAndReportALinkAsAFile) {
    write("C:\\Data\\a.txt");
    write("C:\\Data\\B.TXT");
    write("C:\\Data\\noext");
    write("C:\\Data\\sub\\deep.txt");
    write("C:\\Elsewhere\\secret.txt");
    // Both ends lie on drive C:, so to_host_place does not refuse a path through this link.
    fs::create_directory_symlink(*to_host_path("C:\\Elsewhere"), *to_host_path("C:\\Data") / "link");
    // "*.*" also matches "noext", which has no dot, while deep.txt is absent because a find lists
    // a single folder.
    EXPECT_EQ(find_all("C:\\Data\\*.*"),
              (std::set<std::string>{".\\", "..\\", "a.txt", "B.TXT", "noext", "sub\\", "link"}));
    EXPECT_EQ(find_all("C:\\Data\\*.txt"), (std::set<std::string>{"a.txt", "B.TXT"}));
    EXPECT_EQ(find_all("C:\\Data\\?.TXT"), (std::set<std::string>{"a.txt", "B.TXT"}));
    EXPECT_TRUE(find_all("C:\\Data\\*.doc").empty());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // Deleting the link removes the link, never what it leads to.
    EXPECT_FALSE(RemoveDirectoryA("C:\\Data\\link"));
    EXPECT_TRUE(DeleteFileA("C:\\Data\\link"));
    EXPECT_TRUE(fs::exists(*to_host_path("C:\\Elsewhere\\secret.txt")));
    EXPECT_FALSE(RemoveDirectoryA("C:\\Data\\sub"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIR_NOT_EMPTY));
    // split_absolute refuses the first ".." because no name has been collected yet that it could
    // drop.
    EXPECT_FALSE(DeleteFileA("C:\\..\\..\\etc\\hostname"));
    EXPECT_FALSE(DeleteFileA("C:\\"));
}

TEST_F(FileManagement, ShortNamesAreCapitalsWithNumbersAmongSiblings) {
    write("C:\\Program Files\\VH Lumora\\Photo Printer\\remind32");
    write("C:\\Program Files\\VH Lumora\\Photo Printer Two\\x");
    write("C:\\Program Files\\Readme Later.text");
    struct Case {
        const char* path;
        const char* short_form;
    } cases[] = {
        {"C:\\Program Files\\VH Lumora\\Photo Printer\\remind32", "C:\\PROGRA~1\\VHLUMO~1\\PHOTOP~1\\REMIND32"},
        {"C:\\Program Files\\VH Lumora\\Photo Printer Two", "C:\\PROGRA~1\\VHLUMO~1\\PHOTOP~2"},
        {"c:\\program files\\readme later.text", "C:\\PROGRA~1\\README~1.TEX"},
        {"C:\\WINDOWS\\SYSTEM", "C:\\WINDOWS\\SYSTEM"},
    };
    // Spaces are dropped and a long name keeps six letters before its number: "VH Lumora" gives
    // VHLUMO~1. The two Photo Printer folders share PHOTOP and differ by number, "text" is cut to
    // TEX, and "remind32" fits in eight characters, so it is only capitalised.
    for (const Case& c : cases) {
        char out[MAX_PATH];
        ASSERT_GT(GetShortPathNameA(c.path, out, sizeof out), 0u) << c.path;
        EXPECT_STREQ(out, c.short_form);
    }
    char tiny[4];
    // A buffer that is too small yields the size needed: 17 characters of the path plus the
    // terminator.
    EXPECT_EQ(GetShortPathNameA("C:\\WINDOWS\\SYSTEM", tiny, sizeof tiny), 18u);
    EXPECT_EQ(GetShortPathNameA("C:\\No Such Folder", tiny, sizeof tiny), 0u);
}

TEST_F(FileManagement, AnExclusiveOpenOfARunningProgramIsInUse) {
    const fs::path program = machine::system_dir() / "qvrdesk";
    // The copy has no extension; find_entry reaches it from QVRDESK.EXE by lowering the case and
    // cutting ".exe".
    fs::copy_file(fs::path(*machine::build_output_dir()) / "files_helper", program);
    OFSTRUCT of{};
    HFILE f = OpenFile("C:\\WINDOWS\\SYSTEM\\QVRDESK.EXE", &of, OF_READ | OF_SHARE_EXCLUSIVE);
    ASSERT_NE(f, HFILE_ERROR);
    // Left open, this exclusive handle would itself cause the violation expected below from the
    // running program.
    EXPECT_TRUE(CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(f))));
    {
        const std::string ready = (machine::root() / "ready").string();
        testing::ChildProcess running(program.string(), {"run", ready});
        // The helper creates the ready file from its own main, so its image is mapped once the
        // file exists.
        ASSERT_TRUE(testing::wait_for_file(ready));
        EXPECT_EQ(OpenFile("C:\\WINDOWS\\SYSTEM\\QVRDESK.EXE", &of, OF_READ | OF_SHARE_EXCLUSIVE), HFILE_ERROR);
        EXPECT_EQ(of.nErrCode, ERROR_SHARING_VIOLATION);
        EXPECT_FALSE(DeleteFileA("C:\\WINDOWS\\SYSTEM\\QVRDESK.EXE"));
        EXPECT_NE(OpenFile("C:\\WINDOWS\\SYSTEM\\QVRDESK.EXE", &of, OF_EXIST), HFILE_ERROR);
    }
    // The child was killed and reaped at the end of the block; a missing program reports that it
    // is missing, not that it is in use.
    EXPECT_EQ(OpenFile("C:\\WINDOWS\\SYSTEM\\NOSUCH.EXE", &of, OF_READ | OF_SHARE_EXCLUSIVE), HFILE_ERROR);
    EXPECT_EQ(of.nErrCode, ERROR_FILE_NOT_FOUND);
}

} // namespace
} // namespace qvr::files
