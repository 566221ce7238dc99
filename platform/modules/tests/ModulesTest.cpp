/*
 * Exercises loading, attaching, export lookup and unloading of modules through the Win32 calls.
 * The test modules append a line to the file named by QVR_MODULE_LOG whenever they attach or
 * detach; the fixture sets that variable and hooks() reads the lines back. Child programs log to
 * the same file, so lines are told apart by process id. is_loaded asks the dynamic loader
 * directly, which shows whether a library is really gone and not merely forgotten by the platform.
 */
#include "platform/modules/Modules.h"

#include "platform/files/Files.h"
#include "platform/files/StoreFile.h"
#include "platform/files/tests/ChildProcess.h"
#include "platform/machine/Machine.h"
#include "platform/modules/ModuleHooks.h"
#include "platform/testing/TestMachine.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using qvr::files::testing::ChildProcess;

namespace {

class ModulesTest : public qvr::testing::MachineTest {
protected:
    // The modules look the variable up at each hook, so it has to be set before the first load of
    // a test and stay set until the last unload.
    void SetUp() override {
        m_log = (machine_root() / "modules.log").string();
        ::setenv("QVR_MODULE_LOG", m_log.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("QVR_MODULE_LOG"); }

    // The hook lines logged so far, without their process ids; `pid` keeps
    // only the lines of that process.
    std::vector<std::string> hooks(pid_t pid = ::getpid()) {
        std::vector<std::string> out;
        // A log that cannot be read counts as empty, so a test may ask before anything was logged.
        Result text = qvr::files::read_whole_file(m_log);
        std::istringstream in(text ? *text : std::string());
        std::string what, module;
        pid_t who;
        // Each line is three words: "attach modtestc 4242" becomes "attach modtestc" when 4242 is
        // the process asked for.
        while (in >> what >> module >> who)
            if (who == pid)
                out.push_back(what + " " + module);
        return out;
    }
    static bool is_loaded(const char* file) {
        // RTLD_NOLOAD gives a handle only if the library is already loaded, but that handle counts
        // as a reference. Without the dlclose below, the check itself would keep the library
        // loaded.
        void* h = ::dlopen((bin_dir() / file).c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (h)
            ::dlclose(h);
        return h != nullptr;
    }
    static fs::path bin_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

    // Lets the tests write `Result text = ...` and have the value type deduced from the call.
    template <typename T> using Result = qvr::Result<T>;
    std::string m_log;
};

using Lines = std::vector<std::string>;

TEST_F(ModulesTest, AChainAttachesDependenciesFirstAndDetachesThemLast) {
    HMODULE a = LoadLibraryA("MODTESTA.DLL");
    ASSERT_NE(a, nullptr) << GetLastError();
    EXPECT_EQ(hooks(), (Lines{"attach modtestc", "attach modtestb", "attach modtesta"}));
    // Once per process: another load counts a reference and attaches nothing.
    EXPECT_EQ(LoadLibraryA("modtesta"), a);
    EXPECT_EQ(GetModuleHandleA("ModTestA.dll"), a);
    EXPECT_TRUE(FreeLibrary(a));
    // Two loads hold two references, so the first FreeLibrary leaves the library attached and the
    // log at three lines; the second one detaches the chain.
    EXPECT_EQ(hooks().size(), 3u);
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_EQ(hooks(), (Lines{"attach modtestc", "attach modtestb", "attach modtesta", "detach modtesta",
                              "detach modtestb", "detach modtestc"}));
    EXPECT_FALSE(is_loaded("modtesta.so"));
    EXPECT_FALSE(is_loaded("modtestc.so"));
    // Loaded again, it attaches again.
    a = LoadLibraryA("MODTESTA.DLL");
    ASSERT_NE(a, nullptr);
    // Six lines from the first round and three new attaches make nine.
    EXPECT_EQ(hooks().size(), 9u);
    EXPECT_TRUE(FreeLibrary(a));
}

TEST_F(ModulesTest, ExportsAreFoundByPlainAndDecoratedNames) {
    HMODULE a = LoadLibraryA("MODTESTA.DLL");
    ASSERT_NE(a, nullptr);
    struct Case {
        const char* name;
        bool found;
    } cases[] = {
        {"chainA", true},      {"_chainA@0", true}, // decorated: the plain export
        {"chainB", false},                          // an export of a library it links
        {"_chainA@", false},   {"chainA@0", false}, {"Chaina", false}, {"missing", false},
    };
    for (const Case& c : cases) {
        FARPROC f = GetProcAddress(a, c.name);
        EXPECT_EQ(f != nullptr, c.found) << c.name;
        // Calling the function shows that the address is the real export; it has to happen before
        // FreeLibrary, while the code is still mapped.
        if (f)
            EXPECT_EQ(f(), 1) << c.name;
        else
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << c.name;
    }
    // In the Win32 call a very small pointer value stands for an ordinal instead of a name; here
    // it is ordinal 1.
    EXPECT_EQ(GetProcAddress(a, reinterpret_cast<LPCSTR>(uintptr_t{1})), nullptr) << "ordinals are not kept";
    EXPECT_TRUE(FreeLibrary(a));
}

TEST_F(ModulesTest, AFailedAttachFailsTheLoadAndUnloadsTheLibrary) {
    // The second attempt shows that a failed load leaves nothing behind: the library is opened and
    // its hooks run afresh, with the same error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(LoadLibraryA("MODTESTFAIL.DLL"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
        EXPECT_FALSE(is_loaded("modtestfail.so"));
        EXPECT_FALSE(is_loaded("modtestc.so"));
        EXPECT_EQ(GetModuleHandleA("modtestfail.dll"), nullptr);
    }
    // Its dependency was attached for it and detached as it went; the failed
    // module itself is never detached.
    const Lines once{"attach modtestc", "attach modtestfail", "detach modtestc"};
    Lines twice = once;
    // The lines come from `once`, since a vector may not insert a range of its own elements.
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(hooks(), twice);
}

TEST_F(ModulesTest, AProgramLinkedToAFailingLibraryDoesNotStart) {
    const std::string output = (machine_root() / "output.txt").string();
    ChildProcess program("modtest_linked_failing", {}, output);
    EXPECT_EQ(program.wait(), qvr::modules::kAttachFailedExitCode);
    Result text = qvr::files::read_whole_file(output);
    ASSERT_TRUE(text);
    // The error line is the whole output; without "main ran" in it, the program ended before main.
    EXPECT_EQ(*text, "modtest_linked_failing: modtestfail.so failed to initialise\n");
    EXPECT_EQ(hooks(program.pid()), (Lines{}));
}

TEST_F(ModulesTest, AProgramLinkedToAChainDetachesItAtExit) {
    const std::string output = (machine_root() / "output.txt").string();
    ChildProcess program("modtest_linked_chain", {}, output);
    const pid_t pid = program.pid();
    ASSERT_EQ(program.wait(), 0);
    EXPECT_EQ(*qvr::files::read_whole_file(output), "main ran 1\n");
    // The program never frees the library, so the detach lines come from its exit, after main has
    // returned.
    EXPECT_EQ(hooks(pid), (Lines{"attach modtestc", "attach modtestb", "attach modtesta", "detach modtesta",
                                 "detach modtestb", "detach modtestc"}));
}

TEST_F(ModulesTest, LibrariesAreFoundAlongTheSearchOrder) {
    EXPECT_EQ(LoadLibraryA("NOSUCH.DLL"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // A library only in the system directory, by bare name and by path.
    fs::copy_file(bin_dir() / "modtestres.so", qvr::machine::system_dir() / "onlysys.so");
    HMODULE h = LoadLibraryA("OnlySys.dll");
    ASSERT_NE(h, nullptr);
    // The full path gives the same handle as the bare name and adds a second reference, hence the
    // two FreeLibrary calls.
    EXPECT_EQ(LoadLibraryA("C:\\WINDOWS\\SYSTEM\\ONLYSYS.DLL"), h);
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_EQ(LoadLibraryA("C:\\WINDOWS\\ONLYSYS.DLL"), nullptr) << "a path is not searched";
    // The path climbs above the drive's root, which is refused with its own error and not reported
    // as a missing module.
    EXPECT_EQ(LoadLibraryA("C:\\..\\ONLYSYS.DLL"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(ModulesTest, PlatformLibraryNamesGiveTheRunningProgram) {
    HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(GetModuleHandleA(nullptr), kernel);
    EXPECT_NE(GetProcAddress(kernel, "GetLastError"), nullptr);
    // Loading the platform's own library gives the program's handle again, and freeing it succeeds
    // like any other.
    EXPECT_EQ(LoadLibraryA("kernel32"), kernel);
    EXPECT_TRUE(FreeLibrary(kernel));
}

} // namespace
