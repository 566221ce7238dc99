// The whole uninstall on a machine that the install step set up as
// ./qvr install does (qvraddprinter, then qvrinstallproduct, and the script
// beside the programs), with another program's printer, group and settings
// beside the product's: afterwards the product is gone and nothing else was
// touched.

#include "uninstaller/tests/UninstallFixture.h"

#include "platform/files/Files.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/machine/Machine.h"
#include "platform/shell/progman/ProgmanStore.h"
#include "platform/spooler/Spooler.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"
#include "platform/user/Message.h"
#include "platform/user/Window.h"

#include <chrono>

#include <gtest/gtest.h>

namespace qvr::uninstaller::testing {
namespace {

namespace fs = std::filesystem;
namespace progman = shell::progman;

// The spooler structures take LPSTR even for input. The cast is for literals that are only read;
// writing through the result would be undefined.
LPSTR s(const char* text) { return const_cast<LPSTR>(text); }

class InstalledMachine : public spooler::testing::SpoolerTest, public MachineProbe {
protected:
    // The log starts once the spooler fixture has set up its machine, and TearDown goes the other
    // way round.
    void SetUp() override {
        SpoolerTest::SetUp();
        start_log();
        ::setenv("QVR_PROGMAN_IDLE_MS", "5000", 1);
    }
    // The Program Manager service is a process of its own, so it is ended, and the log stopped,
    // before the base fixture takes the machine down.
    void TearDown() override {
        end_progman_service();
        stop_log();
        SpoolerTest::TearDown();
    }

    // Runs a program to its end, for at most a minute. A failed ASSERT leaves only this function,
    // not the test that called it, so the tests check the state of the machine afterwards as well.
    static void run_program(const char* name) {
        Result<kernel::StartedProcess> p = kernel::start_process(name);
        ASSERT_TRUE(p) << name;
        ASSERT_TRUE(kernel::wait_for_single(p->handle, 60000)) << name;
        EXPECT_EQ(*kernel::process_exit_code(p->handle), 0u) << name;
        (void)kernel::close_handle(p->handle);
    }

    // What stands beside the product: another program's printer, group,
    // win.ini and SYSTEM.INI entries, registry keys and files.
    static void add_other_software() {
        // The driver is added first because the printer below refers to it by name.
        DRIVER_INFO_3A driver{};
        driver.cVersion = 0x400;
        driver.pName = s("Other Driver");
        driver.pDriverPath = s("OTHER.DRV");
        driver.pDefaultDataType = s("RAW");
        ASSERT_TRUE(AddPrinterDriverA(nullptr, 3, reinterpret_cast<LPBYTE>(&driver))) << GetLastError();
        PRINTER_INFO_2A info{};
        info.pPrinterName = s("Other Printer");
        info.pPortName = s("LPT2:");
        info.pDriverName = s("Other Driver");
        // AddPrinter returns an open handle. ClosePrinter gives back the handle only; the printer
        // stays installed.
        HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
        ASSERT_NE(h, nullptr) << GetLastError();
        ClosePrinter(h);
        progman::add_item("Accessories", "\"Notepad\",\"C:\\WINDOWS\\NOTEPAD.EXE\",,,0,0,0,0,0");
        // Load already holds a program, so the install has to add to the value and the uninstall
        // has to edit it; deleting the whole value would show up as a lost other.exe.
        set_win_ini("windows", "Load", "other.exe");
        set_win_ini("Other Program", "Setting", "1");
        // The default printer is the other program's, so the uninstall must not clear it.
        set_win_ini("windows", "device", "Other Printer,OTHER,LPT2:");
        write_file("C:\\WINDOWS\\SYSTEM.INI", "[386Enh]\r\ndevice=other.386\r\n");
        make_key(HKEY_CLASSES_ROOT, "Other.Class\\shell", nullptr);
        make_key(HKEY_LOCAL_MACHINE, "Software\\Other Maker\\Other Program", "Path", "C:\\OTHER");
        write_file("C:\\Program Files\\Other\\other.exe", "x");
        write_file("C:\\WINDOWS\\SYSTEM\\other.dll", "x");
    }

    static std::vector<std::string> printers() {
        DWORD needed = 0, count = 0;
        // The first call has no buffer and only reports the size needed in bytes; the second one
        // fills the buffer.
        EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 1, nullptr, 0, &needed, &count);
        // One byte more than needed keeps the vector from being empty, so data() points to real
        // storage even when there are no printers.
        std::vector<BYTE> buffer(needed + 1);
        std::vector<std::string> out;
        // A failed call gives an empty list, the same as a machine without printers.
        if (!EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 1, buffer.data(), needed, &needed, &count))
            return out;
        // The records and the names they point to lie in this one buffer, so the names are copied
        // into strings before it goes.
        auto* info = reinterpret_cast<PRINTER_INFO_1A*>(buffer.data());
        for (DWORD i = 0; i < count; ++i)
            out.emplace_back(info[i].pName);
        return out;
    }
    static std::vector<std::string> monitors() {
        DWORD needed = 0, count = 0;
        // Asked in two steps like the printers: size first, then the records.
        EnumMonitorsA(nullptr, 1, nullptr, 0, &needed, &count);
        std::vector<BYTE> buffer(needed + 1);
        std::vector<std::string> out;
        if (!EnumMonitorsA(nullptr, 1, buffer.data(), needed, &needed, &count))
            return out;
        auto* info = reinterpret_cast<MONITOR_INFO_1A*>(buffer.data());
        for (DWORD i = 0; i < count; ++i)
            out.emplace_back(info[i].pName);
        return out;
    }
    static std::vector<std::string> group_names() {
        std::vector<std::string> out;
        // Names keep the order of read_groups. The tests compare whole vectors, so that order
        // counts.
        for (const progman::Group& g : progman::read_groups())
            out.push_back(g.name);
        return out;
    }
};

// Ends in a backslash so that a driver's name can be appended directly.
const std::string kDrivers = "System\\CurrentControlSet\\Control\\Print\\Environments\\Windows 4.0\\Drivers\\";

// The other software comes first, so that the install works on a machine in use, and the script is
// copied last. RunUninstall is called inside the test process here; the qvrsweep program itself is
// run by the last test.
TEST_F(InstalledMachine, RunUninstallRemovesTheProductAndLeavesEverythingElse) {
    add_other_software();
    run_program("qvraddprinter");
    run_program("qvrinstallproduct");
    fs::copy_file(QVRSWEEP_INF, host(kScript));

    // Before: the product stands beside the other software.
    ASSERT_EQ(printers(), (std::vector<std::string>{"Other Printer", "VH Lumora Photo Printer"}));
    // These checks before the uninstall are nearly all ASSERTs: if something was never installed,
    // finding it absent afterwards would prove nothing.
    ASSERT_EQ(monitors(), std::vector<std::string>{"VH Lumora Photo Printer Language Monitor"});
    ASSERT_TRUE(has_key(HKEY_LOCAL_MACHINE, kDrivers + "VH Lumora Photo Printer"));
    ASSERT_EQ(group_names(), (std::vector<std::string>{"Accessories", "VH Lumora"}));
    ASSERT_NE(win_ini("VH Lumora Photo Printer,LPT1", "Resolution"), "(none)");
    ASSERT_NE(win_ini("windows", "Load").find("REMIND32"), std::string::npos);
    // The install put its own device line above the existing one. Afterwards the file must equal
    // what add_other_software wrote, byte for byte.
    ASSERT_EQ(read_file("C:\\WINDOWS\\SYSTEM.INI"), "[386Enh]\r\ndevice=qvrportk.vxd\r\ndevice=other.386\r\n");
    ASSERT_TRUE(has_value(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                          "VH Photo Printer Toolbox"));
    {
        // The toolbox's last printer: its port as the number the toolbox reads (1 = LPT1).
        HKEY profile = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Varnholt\\QVRDESK\\VH Photo Printer Toolbox", 0,
                                KEY_READ, &profile),
                  ERROR_SUCCESS);
        DWORD type = 0, port = 0, size = sizeof port;
        EXPECT_EQ(RegQueryValueExA(profile, "LastLPTx", nullptr, &type, reinterpret_cast<LPBYTE>(&port), &size),
                  ERROR_SUCCESS);
        // REG_DWORD is cast so that both sides of the comparison have the same unsigned type.
        EXPECT_EQ(type, DWORD(REG_DWORD));
        EXPECT_EQ(port, 1u);
        RegCloseKey(profile);
    }
    for (const char* file : {"C:\\WINDOWS\\SYSTEM\\QVRRAVL.DRV", "C:\\WINDOWS\\SYSTEM\\QVRDESK.EXE",
                             "C:\\Program Files\\VH Lumora\\Photo Printer\\README.TXT",
                             "C:\\WINDOWS\\TEMP\\VHINSTAL\\vhilog.txt"})
        ASSERT_TRUE(exists(file)) << file;

    EXPECT_EQ(RunUninstall(run), 0);

    // After: the product is gone ...
    EXPECT_EQ(printers(), std::vector<std::string>{"Other Printer"});
    EXPECT_TRUE(monitors().empty());
    EXPECT_FALSE(has_key(HKEY_LOCAL_MACHINE, kDrivers + "VH Lumora Photo Printer"));
    EXPECT_EQ(group_names(), std::vector<std::string>{"Accessories"});
    EXPECT_EQ(win_ini("VH Lumora Photo Printer,LPT1", "Resolution"), "(none)");
    EXPECT_EQ(win_ini("spooler", "ZP.LPT1"), "(none)");
    EXPECT_EQ(win_ini("devices", "VH Lumora Photo Printer"), "(none)");
    // Before, the value held REMIND32 beside other.exe; just the product's program may go.
    EXPECT_EQ(win_ini("windows", "Load"), "other.exe");
    EXPECT_EQ(read_file("C:\\WINDOWS\\SYSTEM.INI"), "[386Enh]\r\ndevice=other.386\r\n");
    // Pairs of root and key, from the user's settings, the machine's and the file classes. The
    // last one is the printer's own key below the shared Printers branch.
    for (const auto& [root, key] : std::vector<std::pair<HKEY, std::string>>{
             {HKEY_CURRENT_USER, "Software\\Varnholt\\QVRDESK"},
             {HKEY_CURRENT_USER, "Software\\Varnholt\\VH Lumora"},
             {HKEY_LOCAL_MACHINE, "Software\\Varnholt\\VH Lumora Photo Printer"},
             {HKEY_LOCAL_MACHINE, "Software\\Varnholt\\DVN"},
             {HKEY_LOCAL_MACHINE, "Enum\\LPTENUM\\VARNHOLTLUMORA7B0"},
             {HKEY_CLASSES_ROOT, "VHLumora.Photo"},
             {HKEY_CLASSES_ROOT, ".vhp"},
             {HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Print\\Printers\\VH Lumora Photo Printer"}})
        EXPECT_FALSE(has_key(root, key)) << key;
    EXPECT_FALSE(has_value(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                           "VH Photo Printer Toolbox"));
    // The script is on this list too: the uninstall reads its orders from it and must delete it in
    // the end. The last entry is the folder of the product's group.
    for (const char* file : {"C:\\WINDOWS\\SYSTEM\\QVRRAVL.DRV", "C:\\WINDOWS\\SYSTEM\\QVRDESK.EXE", kScript,
                             "C:\\Program Files\\VH Lumora", "C:\\WINDOWS\\TEMP\\VHINSTAL\\vhilog.txt",
                             "C:\\WINDOWS\\Start Menu\\Programs\\VH Lumora"})
        EXPECT_FALSE(exists(file)) << file;
    EXPECT_TRUE(logged("Finished with uninstall.")) << log_text();

    // ... and nothing else was touched.
    EXPECT_EQ(win_ini("Other Program", "Setting"), "1");
    EXPECT_EQ(win_ini("windows", "device"), "Other Printer,OTHER,LPT2:");
    EXPECT_EQ(win_ini("devices", "Other Printer"), "OTHER,LPT2:");
    // The drivers share one branch, so the product's driver has to go without its neighbour.
    EXPECT_TRUE(has_key(HKEY_LOCAL_MACHINE, kDrivers + "Other Driver"));
    EXPECT_TRUE(has_key(HKEY_CLASSES_ROOT, "Other.Class\\shell"));
    EXPECT_TRUE(has_key(HKEY_LOCAL_MACHINE, "Software\\Other Maker\\Other Program"));
    // Desktop and StartUp are folders of the system: StartUp lies in the same Programs folder from
    // which the product's group was removed.
    for (const char* file : {"C:\\Program Files\\Other\\other.exe", "C:\\WINDOWS\\SYSTEM\\other.dll",
                             "C:\\WINDOWS\\Desktop", "C:\\WINDOWS\\Start Menu\\Programs\\StartUp"})
        EXPECT_TRUE(exists(file)) << file;
}

} // namespace
} // namespace qvr::uninstaller::testing

namespace qvr::uninstaller::testing {
namespace {

// A window of the test process that takes the uninstaller's notifications.
class CallerWindow {
public:
    // Lies above WM_USER (0x400), in the range open to private messages.
    static constexpr UINT kMessage = 0x4C1;
    CallerWindow() {
        WNDCLASS wc{};
        wc.lpszClassName = "SweepCaller";
        // Without captures the lambda converts to a plain function pointer. It cannot reach the
        // CallerWindow object, so it stores the codes in the static vector.
        wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (m == kMessage) {
                // The result code of the uninstaller arrives in WPARAM.
                codes().push_back(w);
                return 0;
            }
            return DefWindowProc(h, m, w, l);
        };
        RegisterClass(&wc);
        m_window = CreateWindowEx(0, "SweepCaller", "", WS_POPUP, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
        // The vector outlives the window, so codes received by an earlier CallerWindow are dropped
        // here.
        codes().clear();
    }
    ~CallerWindow() { DestroyWindow(m_window); }
    std::string option() const {
        char text[48];
        // Window and message are written in hexadecimal: a window 1A gives WindowMsg:1A,4C1.
        std::snprintf(text, sizeof text, "WindowMsg:%X,%X", m_window, kMessage);
        return text;
    }
    static std::vector<WPARAM>& codes() {
        static std::vector<WPARAM> c;
        return c;
    }
    // Runs qvrsweep with the options, pumping this thread until it ends and
    // its notification came; its exit code.
    uint32_t run(std::vector<std::string> options) {
        // The list was passed by value, so the added option does not reach the caller's copy.
        options.push_back(option());
        Result<kernel::StartedProcess> p = kernel::start_process("qvrsweep", options);
        EXPECT_TRUE(p);
        if (!p)
            return 255;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        uint32_t code = kernel::kStillActive;
        while (std::chrono::steady_clock::now() < until) {
            MSG msg;
            // The window belongs to this thread, so its messages are delivered only while this
            // thread pumps; without the loop the notification would never reach the window
            // procedure.
            while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
                DispatchMessage(&msg);
            // The loop ends when both things have happened, in either order: the process has an
            // exit code and a notification came. An exit code that cannot be read counts as still
            // running.
            if (code == kernel::kStillActive)
                code = kernel::process_exit_code(p->handle).value_or(kernel::kStillActive);
            else if (!codes().empty())
                break;
            // The wait is short because the end of the process posts no message here; its exit
            // code has to be polled.
            WaitMessageTimeout(20);
        }
        (void)kernel::close_handle(p->handle);
        // After a timeout this is kStillActive, or the real code if just the notification is
        // missing; the tests compare codes() as well and so notice the second case.
        return code;
    }

private:
    HWND m_window = 0;
};

// Two runs on one machine: the first removes the script along with the product, which is what
// makes the second one fail.
TEST_F(InstalledMachine, QvrsweepWithoutWindowsRemovesTheProductThenFindsNoScript) {
    run_program("qvraddprinter");
    run_program("qvrinstallproduct");
    fs::copy_file(QVRSWEEP_INF, host(kScript));
    ASSERT_EQ(printers(), std::vector<std::string>{"VH Lumora Photo Printer"});
    {
        CallerWindow caller;
        EXPECT_EQ(caller.run({"UI:0"}), 0u);
        EXPECT_EQ(CallerWindow::codes(), std::vector<WPARAM>{0});
    }
    EXPECT_TRUE(printers().empty());
    EXPECT_TRUE(monitors().empty());
    EXPECT_EQ(group_names(), std::vector<std::string>{});
    EXPECT_FALSE(exists(kScript));
    EXPECT_FALSE(exists("C:\\Program Files\\VH Lumora"));
    {
        // A new window starts with no codes, so the list below holds the second run's code alone.
        CallerWindow caller;
        // The option is also taken with a slash and in small letters. Without a script the exit
        // code is 1, while the window is told 3: the two numbers are separate.
        EXPECT_EQ(caller.run({"/ui:0"}), 1u);
        EXPECT_EQ(CallerWindow::codes(), std::vector<WPARAM>{3});
    }
}

} // namespace
} // namespace qvr::uninstaller::testing
