// The removal primitives against a machine: the in-use check and the help
// viewer, processes ended by name (the machine's only), OEM setup files, the
// printers of the driver, the reminder's Load entry and the key deleted
// only when its default is the printer.

#include "uninstaller/FixedItems.h"
#include "uninstaller/Removal.h"
#include "uninstaller/tests/UninstallFixture.h"

#include "platform/files/tests/ChildProcess.h"
#include "platform/kernel/Process.h"
#include "platform/machine/Machine.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace qvr::uninstaller::testing {
namespace {

using Removal = UninstallTest;
using files::testing::ChildProcess;
using files::testing::wait_for_file;
namespace fs = std::filesystem;

// The files tests' helper program, copied under another name.
fs::path copy_helper(const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(fs::path(*machine::build_output_dir()) / "files_helper", to, fs::copy_options::overwrite_existing);
    return to;
}

// A running program of the machine (started through the kernel, so it is
// one of the machine's processes) that creates `ready` once it runs.
kernel::StartedProcess start_machine_program(const fs::path& program, const fs::path& ready) {
    std::vector<std::string> args{"run", ready.string()};
    Result<kernel::StartedProcess> started = kernel::start_process(program.string(), args);
    EXPECT_TRUE(started) << started.error().what;
    EXPECT_TRUE(wait_for_file(ready.string()));
    return *started;
}

bool ended_within(kernel::Handle process, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        Result<uint32_t> code = kernel::process_exit_code(process);
        if (code && *code != kernel::kStillActive)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(Removal, TheComponentsAreInUseWhenOneIsMissingOrRunningElseTheHelpViewerIsEnded) {
    const fs::path system = machine::system_dir();
    EXPECT_TRUE(ComponentsInUse()); // neither file is there
    write_file("C:\\WINDOWS\\SYSTEM\\QVRRAVL.DRV", "driver");
    EXPECT_TRUE(ComponentsInUse()); // QVRDESK.EXE is missing
    copy_helper(system / "qvrdesk");
    ASSERT_TRUE(LoadToolHelp());
    kernel::StartedProcess viewer = start_machine_program(copy_helper(system / "winhlp32"), machine_root() / "viewer");
    {
        kernel::StartedProcess toolbox = start_machine_program(system / "qvrdesk", machine_root() / "toolbox");
        EXPECT_TRUE(ComponentsInUse()); // the toolbox runs: its program cannot be opened exclusively
        ASSERT_TRUE(kernel::terminate_process(toolbox.id));
        ASSERT_TRUE(ended_within(toolbox.handle, std::chrono::seconds(20)));
    }
    {
        // The driver's file held open by another process, sharing it.
        const std::string ready = (machine_root() / "held").string();
        ChildProcess holder((fs::path(*machine::build_output_dir()) / "files_helper").string(),
                            {"hold", "C:\\WINDOWS\\SYSTEM\\QVRRAVL.DRV", "0x80000000", "3", ready});
        ASSERT_TRUE(wait_for_file(ready));
        EXPECT_TRUE(ComponentsInUse());
    }
    EXPECT_TRUE(kernel::is_process_alive(viewer.id)); // nothing is ended while in use
    EXPECT_FALSE(ComponentsInUse());
    EXPECT_TRUE(ended_within(viewer.handle, std::chrono::seconds(20)));
    EXPECT_EQ(*kernel::process_exit_code(viewer.handle), 128u + 9);
}

TEST_F(Removal, ProcessesAreEndedByBaseNameAmongTheMachinesOnly) {
    const fs::path outside_dir = machine_root().parent_path() / (machine_root().filename().string() + "-outside");
    const fs::path outside_program = copy_helper(outside_dir / "remind32");
    ChildProcess outsider(outside_program.string(), {"run", (outside_dir / "ready").string()});
    ASSERT_TRUE(wait_for_file((outside_dir / "ready").string()));
    kernel::StartedProcess inside =
        start_machine_program(copy_helper(machine::drive_c() / "Program Files" / "REMIND32.EXE"), machine_root() / "r");
    EXPECT_FALSE(KillProcessesNamed("remind32")); // nothing is ended before LoadToolHelp
    EXPECT_TRUE(kernel::is_process_alive(inside.id));
    ASSERT_TRUE(LoadToolHelp());
    EXPECT_FALSE(KillProcessesNamed("remind"));
    EXPECT_TRUE(KillProcessesNamed("Remind32"));
    EXPECT_TRUE(ended_within(inside.handle, std::chrono::seconds(20)));
    EXPECT_EQ(::kill(outsider.pid(), 0), 0); // another program of the user is never reached
    outsider.kill_now();
    fs::remove_all(outside_dir);
}

TEST_F(Removal, OemFilesOfTheDriverGoUntilTheFirstMissingNumber) {
    const std::string ours = "[QVRRAVL.DRV]\r\nCopyFiles=QVRRAVL.Copy\r\n";
    write_file("C:\\WINDOWS\\INF\\OEM0.INF", ours);
    write_file("C:\\WINDOWS\\INF\\OEM1.INF", "[Other.DRV]\r\nCopyFiles=Other\r\n");
    write_file("C:\\WINDOWS\\INF\\OEM2.INF", ours);
    write_file("C:\\WINDOWS\\INF\\OEM4.INF", ours); // after the gap: never reached
    RemoveOemInfFiles();
    EXPECT_FALSE(exists("C:\\WINDOWS\\INF\\OEM0.INF"));
    EXPECT_TRUE(exists("C:\\WINDOWS\\INF\\OEM1.INF"));
    EXPECT_FALSE(exists("C:\\WINDOWS\\INF\\OEM2.INF"));
    EXPECT_TRUE(exists("C:\\WINDOWS\\INF\\OEM4.INF"));

    write_file("C:\\WINDOWS\\INF\\OEM1.INF", ours);
    std::filesystem::remove(host("C:\\WINDOWS\\INF\\OEM1.INF").parent_path() / "OEM0.INF");
    RemoveOemInfFiles(); // a missing number 0 ends the step at once
    EXPECT_TRUE(exists("C:\\WINDOWS\\INF\\OEM1.INF"));
}

TEST_F(Removal, ThePrintersOfTheDriverAreFoundByTheirWholeDriverName) {
    set_win_ini("devices", "VH Lumora Photo Printer", "QVRRAVL,LPT1:");
    set_win_ini("devices", "Second Lumora", "qvrravl,LPT2:");
    set_win_ini("devices", "Look-alike", "QVRRAVL2,LPT3:");
    set_win_ini("devices", "Other", "OTHER,LPT1:");
    for (int i = 0; i < 60; ++i) // more names than the key list's first buffer holds
        set_win_ini("devices", ("Printer number " + std::to_string(i) + " with a long name").c_str(),
                    i == 59 ? "QVRRAVL,FILE:" : "OTHER,FILE:");
    const std::vector<std::string> found = FindDriverPrinters();
    EXPECT_EQ(found, (std::vector<std::string>{"VH Lumora Photo Printer", "Second Lumora",
                                               "Printer number 59 with a long name"}));
}

TEST_F(Removal, TheRemindersShortPathLeavesLoadAndEveryOtherPartStays) {
    make_key(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
             "C:\\Program Files");
    write_file("C:\\Program Files\\VH Lumora\\Photo Printer\\VozIdari\\remind32", "x");
    char short_path[MAX_PATH];
    ASSERT_GT(GetShortPathNameA("C:\\Program Files\\VH Lumora\\Photo Printer\\VozIdari\\remind32", short_path,
                                sizeof short_path),
              0u);
    EXPECT_STREQ(short_path, "C:\\PROGRA~1\\VHLUMO~1\\PHOTOP~1\\VOZIDARI\\REMIND32");
    set_win_ini("windows", "Load", (std::string("a.exe\t") + short_path + ",b.exe " + short_path + "x").c_str());
    RemoveReminder();
    EXPECT_EQ(win_ini("windows", "Load"), std::string("a.exe b.exe ") + short_path + "x");
}

TEST_F(Removal, AKeyGoesByItsDefaultOnlyWhenThatIsTheExpectedText) {
    const std::string printers = "Config\\0001\\System\\CurrentControlSet\\Control\\Print\\Printers";
    make_key(HKEY_LOCAL_MACHINE, printers + "\\Default", "", "Other Printer");
    DeleteKeyIfDefault(HKEY_LOCAL_MACHINE, printers, "Default", "VH Lumora Photo Printer");
    EXPECT_TRUE(has_key(HKEY_LOCAL_MACHINE, printers + "\\Default"));
    make_key(HKEY_LOCAL_MACHINE, printers + "\\Default", "", "VH LUMORA PHOTO PRINTER");
    DeleteKeyIfDefault(HKEY_LOCAL_MACHINE, printers, "Default", "VH Lumora Photo Printer");
    EXPECT_FALSE(has_key(HKEY_LOCAL_MACHINE, printers + "\\Default"));
    EXPECT_TRUE(logged("Deleted '" + printers + "' from Registry"));
    DeleteKeyIfDefault(HKEY_LOCAL_MACHINE, "No\\Such\\Key", "Default", "x");
    EXPECT_TRUE(logged("Registry did not contain 'No\\Such\\Key'"));
}

} // namespace
} // namespace qvr::uninstaller::testing

namespace qvr::uninstaller::testing {
namespace {

TEST_F(Removal, EmptyFolderValuesRemoveNothingAtTheDrivesRootOrTheWindowsDirectory) {
    // The folders' values are there but empty: nothing may stand in for them.
    make_key(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", "");
    make_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnholt\\DVN\\Lumora\\Install", "TempDir", "");
    make_key(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Desktop", "");
    for (const char* kept : {"C:\\VH Lumora\\Photo Printer\\keep.txt", "C:\\qvrstage.dll", "C:\\vhilog.txt",
                             "C:\\WINDOWS\\qvrstage.dll", "C:\\WINDOWS\\VH Lumora\\Photo Printer\\keep.txt",
                             "C:\\VH Photo Printer Toolbox.lnk", "C:\\WINDOWS\\VH Photo Printer Toolbox.lnk"})
        write_file(kept, "x");
    write_file("C:\\WINDOWS\\qvrio.ini", "[status]\r\n");
    RemoveFixedItems(run);
    for (const char* kept : {"C:\\VH Lumora\\Photo Printer\\keep.txt", "C:\\qvrstage.dll", "C:\\vhilog.txt",
                             "C:\\WINDOWS\\qvrstage.dll", "C:\\WINDOWS\\VH Lumora\\Photo Printer\\keep.txt",
                             "C:\\VH Photo Printer Toolbox.lnk", "C:\\WINDOWS\\VH Photo Printer Toolbox.lnk"})
        EXPECT_TRUE(exists(kept)) << kept;
    EXPECT_FALSE(exists("C:\\WINDOWS\\qvrio.ini")); // what the list names in a folder it knows still goes
    EXPECT_FALSE(has_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnholt\\DVN"));
}

} // namespace
} // namespace qvr::uninstaller::testing
