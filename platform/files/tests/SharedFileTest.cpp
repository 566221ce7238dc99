/*
 * Checks how opens through the Windows file calls share a file, between processes and within one,
 * and what the calls report about creation, sizes and closed handles. For the cases with two
 * processes, a helper opens the file or runs as a program, creates a ready file and sleeps until
 * it is killed, while the test probes the same file. Probes go through open_error, which closes a
 * handle that did open, so that one probe cannot disturb the next.
 */
#include "platform/files/Files.h"

#include "platform/files/tests/ChildProcess.h"
#include "platform/kernel/Event.h"
#include "platform/machine/Machine.h"
#include "platform/testing/TestMachine.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace fs = std::filesystem;
using qvr::files::testing::ChildProcess;
using qvr::files::testing::wait_for_file;

namespace {

constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = GENERIC_READ | GENERIC_WRITE;
// A share of 0, used as it stands in the tests, admits no other open.
constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

class SharedFileTest : public qvr::testing::MachineTest {
protected:
    // The name is stored in lower case while the tests ask for QVRIO.INI, so their opens also
    // depend on the lookup that ignores case.
    void SetUp() override { std::ofstream(qvr::machine::windows_dir() / "qvrio.ini") << "[status]\n"; }

    // The caller owns the handle and must close it, or its sharing marks affect later opens.
    HANDLE open(const char* path, DWORD access, DWORD share, DWORD creation = OPEN_EXISTING) {
        return CreateFileA(path, access, share, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // The last error of an open that must fail, or 0 when it opened.
    DWORD open_error(const char* path, DWORD access, DWORD share) {
        HANDLE h = open(path, access, share);
        // The error is read at once, before another call can replace it.
        if (h == INVALID_HANDLE_VALUE)
            return GetLastError();
        EXPECT_TRUE(CloseHandle(h));
        return 0;
    }
    // This is a host path, because the helper creates the file with ofstream and not through a
    // Windows path.
    std::string ready_file(const char* name) { return (machine_root() / name).string(); }
};

// Sharing is tested both ways: the holder's share must admit the new access, and the new share
// must admit the access already held. With {W, SRW, R, SR} the holder admits readers, but the
// newcomer admits no writer while the holder writes, so the open fails. With {RW, SW, W, SRW} both
// directions fit and the result is 0.
TEST_F(SharedFileTest, OpensOfAnotherProcessDecideBySharing) {
    struct Case {
        // The held pair is what the child opens with; the other pair is what this process then
        // tries.
        DWORD held_access, held_share, access, share;
        DWORD error;
    } cases[] = {
        {R, SR, R, SR, 0},
        {R, SR, W, SRW, ERROR_SHARING_VIOLATION},  // the holder refuses writers
        {R, SRW, W, SRW, 0},
        {R, SRW, R, 0, ERROR_SHARING_VIOLATION},   // exclusive while someone reads
        {W, SRW, R, SR, ERROR_SHARING_VIOLATION},  // refusing writers while someone writes
        {W, SRW, RW, SRW, 0},
        {R, 0, R, SRW, ERROR_SHARING_VIOLATION},   // the holder is exclusive
        {0, 0, R, SRW, ERROR_SHARING_VIOLATION},
        {RW, SW, W, SRW, 0},
        {RW, SW, R, SRW, ERROR_SHARING_VIOLATION},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(n));
        // A fresh name is needed for each case: a ready file left from the case before would end
        // the wait before the new holder has opened anything.
        const std::string ready = ready_file(("ready" + std::to_string(n++)).c_str());
        // The flags travel as decimal text, which the helper turns back into numbers with strtoul.
        ChildProcess holder("files_helper", {"hold", "C:\\WINDOWS\\QVRIO.INI", std::to_string(c.held_access),
                                             std::to_string(c.held_share), ready});
        // The helper creates the ready file only after its open succeeded, so from here on the
        // file is known to be held.
        ASSERT_TRUE(wait_for_file(ready)) << "the holder did not open the file";
        // The spelling differs from the holder's on purpose: both must lead to the marks of the
        // same file.
        EXPECT_EQ(open_error("c:/windows/qvrio.ini", c.access, c.share), c.error);
        // The holder's marks go with its process.
        holder.kill_now();
        // The -1 stands for an end by signal. The wait also makes sure that the process is gone
        // before the next open is tried.
        EXPECT_EQ(holder.wait(), -1);
        // Read and write with a share of 0 is the strictest request, so it succeeds only if no
        // mark of the holder remains.
        EXPECT_EQ(open_error("C:\\WINDOWS\\QVRIO.INI", RW, 0), 0u);
    }
}

TEST_F(SharedFileTest, SharingAppliesWithinOneProcessToo) {
    HANDLE a = open("C:\\WINDOWS\\QVRIO.INI", R, SR);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    // Two readers that both share reading fit together; the second handle is closed again inside
    // open_error.
    EXPECT_EQ(open_error("C:\\WINDOWS\\QVRIO.INI", R, SR), 0u);
    // The share offered is wide enough, but `a` admits only readers, so the request to write
    // fails.
    EXPECT_EQ(open_error("C:\\WINDOWS\\QVRIO.INI", RW, SRW), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(CloseHandle(a));
    EXPECT_EQ(open_error("C:\\WINDOWS\\QVRIO.INI", RW, 0), 0u);
    EXPECT_FALSE(CloseHandle(a)) << "a closed handle is gone";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A running image behaves like a file held by a reader that shares reading only.
TEST_F(SharedFileTest, ARunningProgramIsInUse) {
    // Install the helper as the toolbox's program and run it from there.
    const fs::path image = qvr::machine::system_dir() / "qvrdesk";
    // The copy has no ".exe" in its name; the opens below reach it because the lookup of
    // QVRDESK.EXE falls back to qvrdesk.
    fs::copy_file(fs::read_symlink("/proc/self/exe").parent_path() / "files_helper", image);
    const std::string ready = ready_file("running");
    {
        // The path is absolute, so ChildProcess runs this copy and not the helper beside the test
        // binary.
        ChildProcess running(image.string(), {"run", ready});
        ASSERT_TRUE(wait_for_file(ready));
        // This fails because a share of 0 does not admit the running reader; the next one fails
        // because it asks to write.
        EXPECT_EQ(open_error("C:\\WINDOWS\\SYSTEM\\QVRDESK.EXE", R, 0), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(open_error("C:\\WINDOWS\\SYSTEM\\QVRDESK.EXE", RW, SRW), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(open_error("C:\\WINDOWS\\SYSTEM\\QVRDESK.EXE", R, SR), 0u) << "reading it is fine";
        running.kill_now();
        EXPECT_EQ(running.wait(), -1);
    }
    // The same request that failed above now works, since the process has been reaped.
    EXPECT_EQ(open_error("C:\\WINDOWS\\SYSTEM\\QVRDESK.EXE", R, 0), 0u);
}

TEST_F(SharedFileTest, CreationDispositionsAndData) {
    // A missing file in an existing folder and a missing folder give different error codes.
    EXPECT_EQ(open("C:\\WINDOWS\\new.txt", R, SR), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(open("C:\\NoDir\\new.txt", R, SR), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    HANDLE h = open("C:\\WINDOWS\\new.txt", RW, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello", 5, &n, nullptr));
    EXPECT_EQ(n, 5u);
    // The 7 is there to be overwritten: a high part of 0 then proves that the call stored it.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(h, &high), 5u);
    EXPECT_EQ(high, 0u);
    EXPECT_TRUE(CloseHandle(h));
    // NEW.TXT finds the existing new.txt, so CREATE_NEW must fail instead of making a second file
    // that differs only in case.
    EXPECT_EQ(open("C:\\WINDOWS\\NEW.TXT", RW, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    // The open succeeds and still sets a last error, which is how a caller learns that the file
    // was there before.
    h = open("C:\\WINDOWS\\NEW.TXT", R, SR, OPEN_ALWAYS);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    char buf[8] = {};
    // Eight bytes are asked for and five exist: a short read at the end of the file is a success,
    // and `n` gives the true count.
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "hello");
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr)) << "opened for reading only";
    EXPECT_TRUE(CloseHandle(h));
    h = open("C:\\WINDOWS\\new.txt", W, 0, CREATE_ALWAYS);
    EXPECT_EQ(GetFileSize(h, nullptr), 0u) << "CREATE_ALWAYS truncates";
    EXPECT_TRUE(CloseHandle(h));
    // A folder exists but cannot be opened as a file, so the code is access denied and not "not
    // found".
    EXPECT_EQ(open("C:\\WINDOWS", R, SRW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// CloseHandle serves file handles and kernel handles alike, so it has to tell from the value which
// kind it was given.
TEST_F(SharedFileTest, CloseHandleClosesKernelObjectsToo) {
    auto event = qvr::kernel::create_event("", qvr::kernel::Reset::Manual, qvr::kernel::InitialState::Clear);
    ASSERT_TRUE(event) << event.error().describe();
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(event->handle));
    HANDLE file = open("C:\\WINDOWS\\QVRIO.INI", R, SRW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // If the two kinds could share a value, closing one might close the other.
    EXPECT_NE(file, h);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(qvr::kernel::handle_kind(event->handle)) << "closed in the kernel's table";
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CloseHandle(file));
}

} // namespace
