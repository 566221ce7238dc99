/*
 * Exercises file opens through CreateFileA and CloseHandle, first for sharing between processes
 * and within one, then for creation modes and for links that lead off the drive. The helper
 * program acts as the other process: it opens a file or just runs, creates a ready file, and waits
 * to be killed. Tests wait for that ready file before they probe, and reap the child before they
 * expect its marks to be gone. The last two tests put a folder beside the machine root and check
 * that no open reaches into it, once by calling SharedFile::open_beneath directly and once while a
 * thread keeps swapping a link.
 */
#include "platform/files/Files.h"

#include "platform/files/tests/ChildProcess.h"
#include "platform/kernel/Event.h"
#include "platform/machine/Machine.h"
#include "platform/testing/TestMachine.h"

#include "platform/files/SharedFile.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using qvr::files::testing::ChildProcess;
using qvr::files::testing::wait_for_file;

namespace {

// R and W state what an open does; SR and SW below state what it lets others do, so a share of 0
// refuses both.
constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Each test starts with an existing qvrio.ini, stored in lower case, so opens of QVRIO.INI also
// depend on the lookup without case.
class SharedFileTest : public qvr::testing::MachineTest {
protected:
    void SetUp() override { std::ofstream(qvr::machine::windows_dir() / "qvrio.ini") << "[status]\n"; }

    HANDLE open(const char* path, DWORD access, DWORD share, DWORD creation = OPEN_EXISTING) {
        return CreateFileA(path, access, share, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // The last error of an open that must fail, or 0 when it opened.
    DWORD open_error(const char* path, DWORD access, DWORD share) {
        HANDLE h = open(path, access, share);
        if (h == INVALID_HANDLE_VALUE)
            return GetLastError();
        // The probe must not stay open, or its own marks would affect the next probe in this
        // process.
        EXPECT_TRUE(CloseHandle(h));
        return 0;
    }
    // A host path, as the helper creates this file with a plain stream and not through the Windows
    // path mapping.
    std::string ready_file(const char* name) { return (machine_root() / name).string(); }
};

// Each row gives the holder's access and share, then those of the second open and its expected
// error. In the last row the holder shares writing only, so a reader is refused although it shares
// everything itself. A holder with access 0 and share 0 still refuses others.
TEST_F(SharedFileTest, OpensOfAnotherProcessDecideBySharing) {
    struct Case {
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
        // Every case needs a fresh name: ready files stay behind, and an old one would end the
        // wait before the new holder has opened anything.
        const std::string ready = ready_file(("ready" + std::to_string(n++)).c_str());
        // The numbers travel in decimal, which the helper's strtoul with base 0 accepts.
        ChildProcess holder("files_helper", {"hold", "C:\\WINDOWS\\QVRIO.INI", std::to_string(c.held_access),
                                             std::to_string(c.held_share), ready});
        ASSERT_TRUE(wait_for_file(ready)) << "the holder did not open the file";
        // Lower case and forward slashes must lead to the same file that the holder opened by
        // another spelling.
        EXPECT_EQ(open_error("c:/windows/qvrio.ini", c.access, c.share), c.error);
        // The holder's marks go with its process.
        holder.kill_now();
        // A child ended by a signal gives -1. Waiting also ensures the process is gone before the
        // next open looks for its marks.
        EXPECT_EQ(holder.wait(), -1);
        // Reading and writing with share 0 conflicts with any mark left over, so success shows
        // that none remain.
        EXPECT_EQ(open_error("C:\\WINDOWS\\QVRIO.INI", RW, 0), 0u);
    }
}

// This works because the marks belong to the open file description; locks owned by the process
// would not conflict between its own handles.
TEST_F(SharedFileTest, SharingAppliesWithinOneProcessToo) {
    HANDLE a = open("C:\\WINDOWS\\QVRIO.INI", R, SR);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open_error("C:\\WINDOWS\\QVRIO.INI", R, SR), 0u);
    EXPECT_EQ(open_error("C:\\WINDOWS\\QVRIO.INI", RW, SRW), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(CloseHandle(a));
    EXPECT_EQ(open_error("C:\\WINDOWS\\QVRIO.INI", RW, 0), 0u);
    EXPECT_FALSE(CloseHandle(a)) << "a closed handle is gone";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(SharedFileTest, ARunningProgramIsInUse) {
    // Install the helper as the toolbox's program and run it from there.
    const fs::path image = qvr::machine::system_dir() / "qvrdesk";
    // The helper is built beside the test binary, whose own location comes from /proc/self/exe.
    fs::copy_file(fs::read_symlink("/proc/self/exe").parent_path() / "files_helper", image);
    const std::string ready = ready_file("running");
    {
        ChildProcess running(image.string(), {"run", ready});
        ASSERT_TRUE(wait_for_file(ready));
        // A running image counts as a reader that refuses writes. Share 0 clashes with its
        // reading, and the write access in the next check clashes with its refusal, whatever that
        // open shares.
        EXPECT_EQ(open_error("C:\\WINDOWS\\SYSTEM\\QVRDESK.EXE", R, 0), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(open_error("C:\\WINDOWS\\SYSTEM\\QVRDESK.EXE", RW, SRW), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(open_error("C:\\WINDOWS\\SYSTEM\\QVRDESK.EXE", R, SR), 0u) << "reading it is fine";
        running.kill_now();
        EXPECT_EQ(running.wait(), -1);
    }
    EXPECT_EQ(open_error("C:\\WINDOWS\\SYSTEM\\QVRDESK.EXE", R, 0), 0u);
}

TEST_F(SharedFileTest, CreationDispositionsAndData) {
    EXPECT_EQ(open("C:\\WINDOWS\\new.txt", R, SR), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A missing folder is told apart from a missing file by its own error code.
    EXPECT_EQ(open("C:\\NoDir\\new.txt", R, SR), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    HANDLE h = open("C:\\WINDOWS\\new.txt", RW, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello", 5, &n, nullptr));
    EXPECT_EQ(n, 5u);
    // Preset to a nonzero value so that the zero expected below proves GetFileSize wrote the high
    // half.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(h, &high), 5u);
    EXPECT_EQ(high, 0u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(open("C:\\WINDOWS\\NEW.TXT", RW, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    h = open("C:\\WINDOWS\\NEW.TXT", R, SR, OPEN_ALWAYS);
    // OPEN_ALWAYS succeeds on an existing file but still sets this code, so it has to be read
    // before another call changes it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    char buf[8] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "hello");
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr)) << "opened for reading only";
    EXPECT_TRUE(CloseHandle(h));
    h = open("C:\\WINDOWS\\new.txt", W, 0, CREATE_ALWAYS);
    EXPECT_EQ(GetFileSize(h, nullptr), 0u) << "CREATE_ALWAYS truncates";
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(open("C:\\WINDOWS", R, SRW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(SharedFileTest, CloseHandleClosesKernelObjectsToo) {
    auto event = qvr::kernel::create_event("", qvr::kernel::Reset::Manual, qvr::kernel::InitialState::Clear);
    ASSERT_TRUE(event) << event.error().describe();
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(event->handle));
    HANDLE file = open("C:\\WINDOWS\\QVRIO.INI", R, SRW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Files and kernel objects are closed by the same call, so their handle values must not
    // coincide.
    EXPECT_NE(file, h);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(qvr::kernel::handle_kind(event->handle)) << "closed in the kernel's table";
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CloseHandle(file));
}

} // namespace

namespace {

using qvr::files::Creation;
using qvr::files::SharedFile;

// The outside folder is a sibling of the machine root and takes its name from it, so a relative
// link can reach it. TearDown removes it because it is not below the root.
class OpenBeneathTest : public SharedFileTest {
protected:
    void SetUp() override {
        SharedFileTest::SetUp();
        m_outside = machine_root().parent_path() / (machine_root().filename().string() + "-outside");
        fs::create_directories(m_outside);
        std::ofstream(m_outside / "secret.txt") << "outside";
        std::ofstream(qvr::machine::drive_c() / "inside.txt") << "inside";
    }
    void TearDown() override { fs::remove_all(m_outside); }
    fs::path m_outside;
};

// The open itself keeps to the drive, whatever was checked before it.
TEST_F(OpenBeneathTest, AnOpenBeneathTheDriveFollowsOnlyLinksThatStayBeneathIt) {
    const fs::path c = qvr::machine::drive_c();
    fs::create_symlink(m_outside / "secret.txt", c / "absolute-out.txt");
    // From drive_c, the first ".." gives the machine root and the second its parent, where the
    // outside folder lies.
    fs::create_symlink("../../" + machine_root().filename().string() + "-outside/secret.txt", c / "relative-out.txt");
    fs::create_symlink(m_outside, c / "dir-out");
    // The target does not exist, so an OpenAlways that followed this link would create it outside
    // the drive.
    fs::create_symlink(m_outside / "new.txt", c / "dangling-out.txt");
    fs::create_symlink(c / "inside.txt", c / "absolute-in.txt");
    fs::create_symlink("inside.txt", c / "relative-in.txt");
    struct Case {
        fs::path host;
        Creation creation;
        bool opens;
    } cases[] = {
        {c / "inside.txt", Creation::OpenExisting, true},
        {c / "relative-in.txt", Creation::OpenExisting, true},
        {c / "WINDOWS" / "new.txt", Creation::CreateNew, true},
        {c / "absolute-out.txt", Creation::OpenExisting, false},
        {c / "relative-out.txt", Creation::OpenExisting, false},
        {c / "dir-out" / "secret.txt", Creation::OpenExisting, false},
        {c / "dangling-out.txt", Creation::OpenAlways, false},
        {c / "absolute-in.txt", Creation::OpenExisting, false}, // an absolute link is not followed
        {c / ".." / "drive_c" / "inside.txt", Creation::OpenExisting, false},
    };
    for (const Case& k : cases) {
        // Called without to_host_path, so a refusal comes from the open itself and not from the
        // earlier check of the path. The last row is refused although it ends inside, because it
        // climbs above the drive's folder on the way.
        auto file = SharedFile::open_beneath(c, k.host, GENERIC_READ, SRW, k.creation);
        EXPECT_EQ(file.ok(), k.opens) << k.host;
        if (!file.ok() && !k.opens) {
            EXPECT_EQ(file.error().code, ERROR_ACCESS_DENIED) << k.host;
        }
    }
    EXPECT_FALSE(fs::exists(m_outside / "new.txt"));
}

// A link swapped between a file inside and one outside while the process
// opens it never lets a read reach the outside one.
TEST_F(OpenBeneathTest, ALinkSwappedInWhileAFileOpensNeverLeadsOutOfTheDrive) {
    const fs::path c = qvr::machine::drive_c();
    const fs::path link = c / "swap.txt";
    fs::create_symlink("inside.txt", link);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        // The link starts out pointing inside, so the first swap turns it outside. Errors are
        // ignored, as the next round tries again.
        for (bool out = true; !stop; out = !out) {
            const fs::path next = c / "swap.next";
            std::error_code ec;
            fs::remove(next, ec);
            fs::create_symlink(out ? m_outside / "secret.txt" : fs::path("inside.txt"), next, ec);
            // The rename replaces the link in one step, so swap.txt exists at every moment and
            // leads to one of the two targets.
            fs::rename(next, link, ec);
        }
    });
    size_t inside = 0, outside = 0;
    for (int i = 0; i < 3000; ++i) {
        HANDLE h = open("C:\\swap.txt", R, SRW);
        // A failed open is a valid outcome here, since the link may point outside at that moment.
        if (h == INVALID_HANDLE_VALUE)
            continue;
        char buffer[16] = {};
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
        const std::string text(buffer, read);
        inside += text == "inside";
        outside += text == "outside";
        CloseHandle(h);
    }
    // Set before the join, which would otherwise wait forever on the swapping loop.
    stop = true;
    swapper.join();
    EXPECT_EQ(outside, 0u);
    // Without this check the test would also pass if every open had failed.
    EXPECT_GT(inside, 0u);
}

} // namespace
