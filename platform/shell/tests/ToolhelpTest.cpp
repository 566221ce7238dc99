// The process snapshot functions, found by name in "KERNEL32.DLL" as the
// programs look them up, over the machine's processes only; and the
// machine's shell folders.

#include "platform/shell/ShellFolders.h"
#include "platform/shell/Toolhelp.h"

#include "platform/files/FileManagement.h"
#include "platform/files/Files.h"
#include "platform/kernel/Process.h"
#include "platform/modules/Modules.h"
#include "platform/testing/HelperProcess.h"
#include "platform/testing/TestMachine.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared outside the namespaces so that it names the C library's variable; posix_spawnp below
// passes it on as the child's environment.
extern char** environ;

namespace qvr::shell {
namespace {

using Toolhelp = qvr::testing::MachineTest;

struct Seen {
    bool found = false;
    PROCESSENTRY32 entry{};
};

// Takes a fresh snapshot on each call, so the answer reflects the processes at that moment. A
// process that is not listed gives a Seen whose found is false.
Seen find_in_snapshot(DWORD pid) {
    Seen seen;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32 e{};
    // The size must be set before the first call, since an entry with another size is refused.
    e.dwSize = sizeof e;
    for (BOOL more = Process32First(snapshot, &e); more; more = Process32Next(snapshot, &e))
        if (e.th32ProcessID == pid) {
            // The walk goes on after a match, because only running off the end sets the
            // ERROR_NO_MORE_FILES checked below.
            seen = {true, e};
        }
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(CloseHandle(snapshot));
    // The first close has used up the handle, so a second one must fail.
    EXPECT_FALSE(CloseHandle(snapshot));
    return seen;
}

TEST_F(Toolhelp, TheSevenFunctionsAreFoundByNameInKernel32) {
    HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    ASSERT_NE(kernel, nullptr);
    for (const char* name : {"CreateToolhelp32Snapshot", "Module32First", "Module32Next", "Process32First",
                             "Process32Next", "Thread32First", "Thread32Next"})
        EXPECT_NE(GetProcAddress(kernel, name), nullptr) << name;
    // The size is part of what callers pass in dwSize: nine 32-bit fields make 36 bytes and the
    // 260-byte name brings it to 296. A change of layout stops the build here.
    static_assert(sizeof(PROCESSENTRY32) == 296);
}

TEST_F(Toolhelp, ASnapshotListsTheMachinesProcessesOnlyAndTheyEndWithTerminateAccess) {
    auto helper = qvr::testing::HelperProcess::start({"barrier up", "hold"});
    // The snapshot may only be taken once the helper has come this far; without the wait it could
    // be missed while still starting.
    ASSERT_TRUE(helper.reached("up"));
    // A program of the user that never used the machine's kernel.
    pid_t stranger = 0;
    // The argument vector wants writable char pointers, so the words are arrays and not string
    // literals.
    char sleep_arg[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleep_arg, seconds, nullptr};
    ASSERT_EQ(::posix_spawnp(&stranger, "sleep", nullptr, nullptr, argv, environ), 0);

    const Seen self = find_in_snapshot(static_cast<DWORD>(::getpid()));
    EXPECT_TRUE(self.found);
    const Seen child = find_in_snapshot(helper.pid());
    ASSERT_TRUE(child.found);
    EXPECT_EQ(child.entry.th32ParentProcessID, static_cast<DWORD>(::getpid()));
    EXPECT_TRUE(std::string(child.entry.szExeFile).ends_with("qvrtesthelper")) << child.entry.szExeFile;
    // The stranger is a child of this test just as the helper is, so being a child is not what
    // puts a process in the list. Opening it by its id must fail as well.
    EXPECT_FALSE(find_in_snapshot(static_cast<DWORD>(stranger)).found);
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(stranger)), nullptr);

    HANDLE look = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, helper.pid());
    ASSERT_NE(look, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(look, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // This handle was opened for queries only. The refusal must come from the handle's access
    // rights, as the same process is ended through the second handle below.
    EXPECT_FALSE(TerminateProcess(look, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    HANDLE end = OpenProcess(PROCESS_TERMINATE, FALSE, helper.pid());
    ASSERT_TRUE(TerminateProcess(end, STILL_ACTIVE));
    // The code handed to TerminateProcess does not come through here: the helper is seen to end by
    // signal 9, reported as 128 + 9 = 137.
    EXPECT_EQ(helper.wait_exit(), std::optional<uint32_t>(128 + 9));
    CloseHandle(look);
    CloseHandle(end);
    ::kill(stranger, SIGKILL);
    ::waitpid(stranger, nullptr, 0);
}

TEST_F(Toolhelp, EntriesOfTheWrongSizeAreRefused) {
    // One snapshot can hold several kinds of entry, so the refused process entry does not keep the
    // thread list from being read.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD, 0);
    PROCESSENTRY32 e{};
    e.dwSize = 100;
    EXPECT_FALSE(Process32First(snapshot, &e));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    THREADENTRY32 t{};
    t.dwSize = sizeof t;
    ASSERT_TRUE(Thread32First(snapshot, &t));
    EXPECT_NE(t.th32OwnerProcessID, 0u);
    CloseHandle(snapshot);
    // Process id 0 stands for the caller, as the entry's owner shows. The list holds a single
    // module, so the step to a second one fails.
    HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    MODULEENTRY32 m{};
    m.dwSize = sizeof m;
    ASSERT_TRUE(Module32First(modules, &m));
    EXPECT_EQ(m.th32ProcessID, static_cast<DWORD>(::getpid()));
    EXPECT_FALSE(Module32Next(modules, &m));
    CloseHandle(modules);
    // A snapshot of nothing is refused, and with INVALID_HANDLE_VALUE, not null.
    EXPECT_EQ(CreateToolhelp32Snapshot(0, 0), INVALID_HANDLE_VALUE);
}

TEST_F(Toolhelp, ShellFoldersAreMadeWithTheirFoldersAndKeptWhenSet) {
    ASSERT_TRUE(ensure_shell_folders());
    EXPECT_EQ(shell_folder("Desktop"), "C:\\WINDOWS\\Desktop");
    EXPECT_EQ(shell_folder("ProgramFilesDir"), "C:\\Program Files");
    // The names must lead to real directories, not just to registry values. The mask picks the
    // directory bit out of whatever other attributes are set.
    for (const char* name : {"Desktop", "Programs", "Startup", "ProgramFilesDir"})
        EXPECT_EQ(GetFileAttributesA(shell_folder(name).c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY)
            << name;
    // A second run over existing folders must succeed too and leave the paths readable.
    EXPECT_TRUE(ensure_shell_folders());
    EXPECT_EQ(shell_folder("Startup"), "C:\\WINDOWS\\Start Menu\\Programs\\StartUp");
}

} // namespace
} // namespace qvr::shell
