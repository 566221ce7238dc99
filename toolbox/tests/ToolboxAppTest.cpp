// The application object in one process: the command line, the printer
// lookup in [Devices], the quit policy, the options record and the printer's
// settings, with a recording controller and a printer that is always there.

#include "toolbox/ToolboxApp.h"
#include "toolbox/tests/RecordingAppController.h"

#include "platform/files/Files.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Wait.h"
#include "platform/settings/Profile.h"
#include "platform/settings/Registry.h"
#include "platform/user/Message.h"
#include "platform/user/MessageBoxScript.h"
#include "platform/user/tests/Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kSection = CToolboxApp::kProfileSection;
constexpr const char* kLumora = "VH Lumora Photo Printer";
constexpr int NoPort = CToolboxApp::NoPort;

// Passing a null key deletes the whole [Devices] section first, so a test sees its own entries
// only, and an empty list leaves no section. Entries are written in the order given, which the
// "first on the port" lookups depend on. A failed ASSERT here leaves this helper alone, not the
// calling test.
void set_devices(const std::vector<std::string>& entries) {
    WriteProfileStringA("Devices", nullptr, nullptr);
    for (const auto& entry : entries) {
        // Splits at the first "=": "A=QVRRAVL,LPT1:" becomes key "A" with value "QVRRAVL,LPT1:".
        // An entry must contain one, or the whole text would serve as both key and value.
        const size_t equals = entry.find('=');
        ASSERT_TRUE(WriteProfileStringA("Devices", entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str()))
            << entry;
    }
}

// The default "<absent>" tells a missing key from an empty value. Values longer than 63 characters
// come back cut.
std::string win_ini(const std::string& section, const char* key) {
    char value[64];
    GetProfileStringA(section.c_str(), key, "<absent>", value, sizeof value);
    return value;
}

// Walks a list of zero-terminated items that ends with an empty one: "First on LPT1\0Second on
// LPT2\0\0" gives two items. Without that closing empty item the walk would run past the buffer.
std::vector<std::string> items_of(const char* list) {
    std::vector<std::string> items;
    for (const char* at = list; *at; at += std::strlen(at) + 1)
        items.emplace_back(at);
    return items;
}

// Counts over the whole log, which is not cleared here, so callers compare running totals: 2 after
// two refusals, and still 2 after a write that goes through.
int refusals() {
    const auto log = qvr::user::MessageBoxScript::log();
    return static_cast<int>(std::count_if(log.begin(), log.end(), [](const auto& box) {
        return box.text.find("may be set to print to file") != std::string::npos && box.caption == "VH Lumora Toolbox";
    }));
}

// Whether the thread's queue holds a quit message (taking what it holds).
bool quit_posted() {
    MSG msg;
    bool quit = false;
    // Goes on past a WM_QUIT until the queue is empty, so a later call reports only what was
    // posted since. The removed messages are not dispatched.
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
        quit = quit || msg.message == WM_QUIT;
    return quit;
}

// Builds the application from factories that hand over ownership of the recording parts and keep
// plain pointers to them. Both pointers are null until InitInstance has made the parts, so tests
// that never call init must not use them.
class ToolboxAppTest : public qvr::user::testing::UserTest {
protected:
    RecordingAppController* controller = nullptr;
    AlwaysThere* printer = nullptr;
    CToolboxApp app{ToolboxParts{
        [this] {
            auto made = std::make_unique<AlwaysThere>();
            printer = made.get();
            return std::unique_ptr<CMonitorPrinter>(std::move(made));
        },
        [this] {
            auto made = std::make_unique<RecordingAppController>();
            // Copied when the factory runs, so a test has to set sheet_fails before init; a later
            // change does not reach the controller.
            made->sheet_fails = sheet_fails;
            controller = made.get();
            return std::unique_ptr<CAppController>(std::move(made));
        },
    }};
    bool sheet_fails = false;

    // Done here because several tests read and write settings without calling init. Another
    // CToolboxApp given the same two names shares these values, which the test with a second
    // application relies on.
    void SetUp() override { app.SetRegistryKey("Varnholt", "QVRDESK"); }
    BOOL init(const char* commandLine) {
        app.m_lpCmdLine = commandLine;
        return app.InitInstance();
    }
    // A missing LastLPTx reads as 0, which is no valid port, so the lookup rows use 0 for "no last
    // printer".
    int last_port() { return static_cast<int>(app.GetProfileInt(kSection, "LastLPTx", 0)); }
    std::string last_name() { return app.GetProfileString(kSection, "LastFN", "<absent>"); }
};

// The port and name parsers work on the text alone. ParseCommandLine gives the start mode, the
// request and the show command, and along the way looks up the printer in the profile.
TEST_F(ToolboxAppTest, TheCommandLineGrammar) {
    struct Case {
        const char* line;
        int port;
        const char* name;
        int start_mode;
        int request;
        int show;
    };
    // Without /st the mode is 1, and without /mt the request is 0. A number without digits gives
    // 0, and one too large stops at INT_MAX or INT_MIN. Only mode 2 shows minimised, and options
    // match in lower case only. For the name "Photo/Printer" in quotes, the cut leaves the opening
    // quote and Photo; dropping the first and last characters then gives Phot. A single character
    // such as X is kept.
    const Case cases[] = {
        {"/p LPT1 /fn \"VH Lumora Photo Printer\" /st 2", 1, kLumora, 2, 0, SW_SHOWMINIMIZED},
        {"/st 3   /p \t LPT2", 2, "", 3, 0, SW_SHOWNORMAL},
        {"/mt 22", NoPort, "", 1, 22, SW_SHOWNORMAL},
        {"/st 2/mt 14", NoPort, "", 2, 14, SW_SHOWMINIMIZED},
        {"/mt -3 /st x", NoPort, "", 0, -3, SW_SHOWNORMAL},
        {"/st 99999999999 /mt -99999999999", NoPort, "", INT_MAX, INT_MIN, SW_SHOWNORMAL},
        {"/ST 2 /P LPT1", NoPort, "", 1, 0, SW_SHOWNORMAL},
        // Ports outside LPT1 to LPT3 are refused: the lookup goes on without one.
        {"/p LPT0", NoPort, "", 1, 0, SW_SHOWNORMAL},
        {"/p LPT7", NoPort, "", 1, 0, SW_SHOWNORMAL},
        {"/p LPTx", NoPort, "", 1, 0, SW_SHOWNORMAL},
        {"/p LPT", NoPort, "", 1, 0, SW_SHOWNORMAL},
        {"/p COM1", NoPort, "", 1, 0, SW_SHOWNORMAL},
        // The name is cut at a "/", then its first and last characters go.
        {"/fn \"Photo/Printer\"", NoPort, "Phot", 1, 0, SW_SHOWNORMAL},
        {"/fn X", NoPort, "X", 1, 0, SW_SHOWNORMAL},
        {"/fn   'ab'  /st 1", NoPort, "ab", 1, 0, SW_SHOWNORMAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CToolboxApp::ParsePortOption(c.line), c.port);
        EXPECT_EQ(CToolboxApp::ParseNameOption(c.line), c.name);
        // No row expects -1, so an output that ParseCommandLine leaves unwritten fails the
        // comparison.
        int start = -1, request = -1, show = -1;
        app.ParseCommandLine(c.line, &start, &request, &show);
        EXPECT_EQ(start, c.start_mode);
        EXPECT_EQ(request, c.request);
        EXPECT_EQ(show, c.show);
    }
}

// The rows walk down the fallbacks in order: the name and port of the command line, the first
// matching printer on that port, the stored last printer, the first matching printer on any LPT
// port, and then failure. Entries of another driver, on FILE: or on a port outside 1 to 3 are
// passed over.
TEST_F(ToolboxAppTest, ThePrinterLookupInDevices) {
    // An entry that pads [Devices] past its 2000 bytes.
    const std::string padding = "Padding=" + std::string(1990, 'x');
    struct Case {
        const char* what;
        std::vector<std::string> devices;
        int last_port;
        const char* last_name;
        const char* line;
        bool found;
        int port;
        const char* name;
    };
    // In the 2000-byte row, "Padding=" and its value take 8 + 1990 = 1998 bytes, 1999 with the
    // terminator, so the entry after it has no room and is not found.
    const Case cases[] = {
        {"exact name", {"A=QVRRAVL,LPT1:", "VH Lumora Photo Printer=QVRRAVL,LPT1:"}, 0, "",
         "/p LPT1 /fn \"VH Lumora Photo Printer\" /st 2", true, 1, kLumora},
        {"first on the port", {"Other=QVRRAVL,LPT1:", "B=QVRRAVL,LPT2:", "C=QVRRAVL,LPT2:"}, 0, "", "/p LPT2", true,
         2, "B"},
        {"LastLPTx and LastFN", {"Other=QVRRAVL,LPT1:", "B=QVRRAVL,LPT2:", "C=QVRRAVL,LPT2:"}, 2, "C", "/p LPT3", true,
         2, "C"},
        {"first anywhere", {"X=OTHER,LPT3:", "Other=QVRRAVL,LPT1:", "B=QVRRAVL,LPT2:"}, 0, "", "/p LPT3", true, 1,
         "Other"},
        {"a LastLPTx out of range", {"Other=QVRRAVL,LPT1:", "B=QVRRAVL,LPT2:"}, 9, "B", "", true, 1, "Other"},
        {"FILE:", {"F=QVRRAVL,FILE:", "X=OTHER,LPT1:"}, 0, "", "/p LPT1", false, 0, ""},
        {"LPT inside a name", {"LPT Deluxe=QVRRAVL,LPT2:"}, 0, "", "/p LPT2 /fn \"LPT Deluxe\"", true, 2, "LPT Deluxe"},
        {"a port out of range", {"Bad=QVRRAVL,LPT7:", "Zero=QVRRAVL,LPT0:", "Good=QVRRAVL,LPT3:"}, 0, "", "/p LPT7",
         true, 3, "Good"},
        {"the 2000-byte cut", {padding, "Late=QVRRAVL,LPT1:"}, 0, "", "/p LPT1", false, 0, ""},
        {"empty", {}, 0, "", "/p LPT1", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_devices(c.devices);
        // Set again for each row, because a successful lookup stores its result here and would
        // otherwise steer the next row's fallback.
        app.WriteProfileInt(kSection, "LastLPTx", c.last_port);
        app.WriteProfileString(kSection, "LastFN", c.last_name);
        int port = -1;
        std::string name = "<unchanged>";
        EXPECT_EQ(app.ResolvePrinter(c.line, &port, &name), c.found);
        if (c.found) {
            EXPECT_EQ(port, c.port);
            EXPECT_EQ(name, c.name);
            // A printer found by any of the steps becomes the stored last printer, even when the
            // command line asked for another port.
            EXPECT_EQ(last_port(), c.port);
            EXPECT_EQ(last_name(), c.name);
        } else {
            // A failed lookup must leave the caller's name and the stored port as they were. The
            // port output is not compared in this case.
            EXPECT_EQ(name, "<unchanged>");
            EXPECT_EQ(last_port(), c.last_port);
        }
    }
}

TEST_F(ToolboxAppTest, TheLanguageMonitorsStartMonitorsThePrinterWithTheSheetMinimised) {
    set_devices({"A=QVRRAVL,LPT2:", std::string(kLumora) + "=QVRRAVL,LPT1:"});
    ASSERT_TRUE(init("/p LPT1 /fn \"VH Lumora Photo Printer\" /st 2"));
    EXPECT_TRUE(app.is_first_instance());
    EXPECT_TRUE(app.monitoring_started());
    EXPECT_EQ(last_port(), 1);
    EXPECT_EQ(last_name(), kLumora);
    // The whole log is compared, so a second connect during the start would fail here.
    EXPECT_EQ(printer->log, Log{"connect 0"});
    // A reference, not a copy: the check after OnHelp sees the call that was added since.
    const Log& calls = controller->calls;
    // The first three calls are checked by position. The later page and caption calls need only be
    // present, since their place is not part of what is tested, and SoundsOn must come last.
    EXPECT_EQ(calls[0], "SetInterfaces");
    EXPECT_EQ(calls[1], "CreateSheet 2");
    EXPECT_EQ(calls[2], "SelectPage 0");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SelectPage 3"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetCaption 0 VH Lumora Photo Printer"), calls.end());
    EXPECT_EQ(calls.back(), "SoundsOn");
    EXPECT_EQ(app.GetFirstRun(), 0);
    // The thread id is stored as decimal text. A second start needs it to post its requests to
    // this thread.
    EXPECT_EQ(app.GetProfileString(kSection, "FirstInstance", ""), std::to_string(qvr::kernel::current_thread_id()));
    // The help command opens the toolbox's topic.
    app.OnHelp();
    EXPECT_EQ(calls.back(), "LaunchHelp h20");
    EXPECT_EQ(app.ExitInstance(), 0);
}

TEST_F(ToolboxAppTest, WhileItRunsRelativeNamesAreInTheSystemDirectory) {
    char before[260], during[260], system[260], after[260];
    ASSERT_TRUE(GetCurrentDirectoryA(sizeof before, before));
    ASSERT_TRUE(init("/st 1"));
    ASSERT_TRUE(GetCurrentDirectoryA(sizeof during, during));
    ASSERT_TRUE(GetSystemDirectoryA(system, sizeof system));
    // Case is ignored, as Windows paths do not distinguish it. The directory restored at the end
    // must match the earlier text exactly.
    EXPECT_STRCASEEQ(during, system);
    EXPECT_EQ(app.ExitInstance(), 0);
    ASSERT_TRUE(GetCurrentDirectoryA(sizeof after, after));
    EXPECT_STREQ(after, before);
}

TEST_F(ToolboxAppTest, AFirstInstanceWithoutItsSheetEndsAndFreesTheInstanceMutex) {
    // Must come before init, since the controller takes the flag when it is made.
    sheet_fails = true;
    EXPECT_FALSE(init("/st 2"));
    // The exit code is 1 after a start that failed, where the other tests get 0.
    EXPECT_EQ(app.ExitInstance(), 1);
    // Another process (here a thread, as mutexes are per thread) becomes the first instance.
    bool claimed = false;
    // The thread that owns a mutex can take it again, so a check from the test's own thread would
    // succeed even if the mutex were still held. The join comes before claimed is read.
    std::thread([&] {
        auto running = qvr::kernel::create_mutex("Is_Yorvane_Running", qvr::kernel::InitialOwner::No);
        ASSERT_TRUE(running);
        // A timeout of 0 does not block: the wait either takes the mutex or reports TimedOut. A
        // wait that fails outright leaves claimed false as well.
        auto taken = qvr::kernel::wait_for_single(running->handle, 0);
        claimed = taken && taken->status != qvr::kernel::WaitStatus::TimedOut;
        (void)qvr::kernel::release_mutex(running->handle);
    }).join();
    EXPECT_TRUE(claimed);
}

TEST_F(ToolboxAppTest, MaintenanceRequestsOnTheCommandLine) {
    set_devices({std::string(kLumora) + "=QVRRAVL,LPT1:"});
    struct Case {
        const char* line;
        bool quits;
    };
    // 22 quits whatever the dry time gave; 14 runs the cable test (here a
    // program the machine does not have) and stays.
    for (const Case c : {Case{"/mt 22", true}, Case{"/mt 14", false}, Case{"/mt 5", false}}) {
        SCOPED_TRACE(c.line);
        // The controller factory needs the application, which is still being constructed when the
        // lambda is written. It runs only inside InitInstance, after made has been set.
        CToolboxApp* made = nullptr;
        RecordingAppController* recorder = nullptr;
        CToolboxApp one{ToolboxParts{[] { return std::unique_ptr<CMonitorPrinter>(new AlwaysThere); },
                                     [&] {
                                         // The factory is the one moment where the monitor exists
                                         // already but the /mt request has not run yet. Set after
                                         // InitInstance, the program name would come too late for
                                         // "/mt 14".
                                         made->monitor()->SetCableTestProgram("qvrnowire.exe");
                                         // Ownership passes to the returned pointer; recorder only
                                         // looks on, and is read before ExitInstance.
                                         recorder = new RecordingAppController;
                                         return std::unique_ptr<CAppController>(recorder);
                                     }}};
        made = &one;
        one.m_lpCmdLine = c.line;
        ASSERT_TRUE(one.InitInstance());
        EXPECT_EQ(quit_posted(), c.quits);
        // Of the three requests only 22 opens the dry-time dialog and only 22 quits, so the quits
        // column serves for both checks.
        const bool dry_time = std::find(recorder->calls.begin(), recorder->calls.end(), "RunDryTimeDialog 1") !=
                              recorder->calls.end();
        EXPECT_EQ(dry_time, c.quits);
        EXPECT_EQ(one.ExitInstance(), 0);
    }
}

// The return value and the posted quit are separate columns because they can differ: type 2
// answers 1 yet posts no quit. A minimised sheet lets type 1 quit only if the start mode was 2 and
// ActivateAlways is 0.
TEST_F(ToolboxAppTest, TheQuitPolicy) {
    struct Case {
        const char* what;
        int type;
        bool visible;
        bool minimized;
        int activate_always;
        int start_mode;
        bool busy;
        int result;
        bool quits;
    };
    const Case cases[] = {
        {"0 idle", 0, true, false, 0, 1, false, 1, true},
        {"0 with a procedure running hides the sheet", 0, true, false, 0, 1, true, 0, false},
        {"1 sheet shown", 1, true, false, 0, 2, false, 0, false},
        {"1 sheet hidden", 1, false, false, 0, 1, false, 1, true},
        {"1 hidden but busy", 1, false, false, 0, 1, true, 0, false},
        {"1 minimised, started for a job", 1, true, true, 0, 2, false, 1, true},
        {"1 minimised, log-on start after Always", 1, true, true, 1, 2, false, 0, false},
        {"1 minimised, started by the user", 1, true, true, 0, 1, false, 0, false},
        {"2 stops without quitting", 2, true, false, 0, 2, false, 1, false},
        {"3 quits even when busy", 3, true, false, 0, 2, true, 1, true},
        {"4 without Always", 4, true, false, 0, 2, false, 1, true},
        {"4 with Always", 4, true, false, 1, 2, false, 0, false},
        {"5 sheet hidden", 5, false, false, 0, 2, false, 1, true},
        {"5 sheet shown", 5, true, false, 0, 2, false, 0, false},
        {"other", 6, false, false, 0, 2, false, 0, false},
    };
    set_devices({std::string(kLumora) + "=QVRRAVL,LPT1:"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new application for each row, since the start mode reaches it only through the command
        // line that InitInstance reads.
        CToolboxApp one{ToolboxParts{[] { return std::unique_ptr<CMonitorPrinter>(new AlwaysThere); },
                                     [] { return std::unique_ptr<CAppController>(new RecordingAppController); }}};
        // Held in a local so that the text stays alive through InitInstance and the rest of the
        // pass.
        const std::string line = "/st " + std::to_string(c.start_mode);
        one.m_lpCmdLine = line.c_str();
        ASSERT_TRUE(one.InitInstance());
        // Written for each row because settings outlast the application object. The policy reads
        // the value when it is asked, so writing it after InitInstance still counts.
        one.WriteProfileInt(kSection, "ActivateAlways", c.activate_always);
        auto* seam = static_cast<RecordingAppController*>(one.controller());
        seam->visible = c.visible;
        seam->minimized = c.minimized;
        one.monitor()->SetProcedure(c.busy ? MaintenanceClean : MaintenanceNone);
        (void)quit_posted();
        // Drops the calls made during the start, as quit_posted above drops its messages, so what
        // follows comes from QuitPolicy alone.
        seam->calls.clear();
        EXPECT_EQ(one.QuitPolicy(c.type), c.result);
        EXPECT_EQ(quit_posted(), c.quits);
        // 0 is SW_HIDE. Only type 0 with a procedure running hides the sheet; the other refusals
        // leave it untouched.
        const bool hidden = std::find(seam->calls.begin(), seam->calls.end(), "ShowSheet 0") != seam->calls.end();
        EXPECT_EQ(hidden, c.type == 0 && c.busy);
        if (c.type == 2) {
            // Type 2 ends the monitoring while the program itself stays.
            EXPECT_FALSE(one.monitoring_started());
        }
        one.monitor()->SetProcedure(MaintenanceNone);
        EXPECT_EQ(one.ExitInstance(), 0);
    }
}

TEST_F(ToolboxAppTest, TheOptionsListPreselectsTheLastPrinterAndAChoiceMovesTheMonitor) {
    // The entry of the other driver is left out of the list and takes no index, so "Second" is
    // item 1 and not 2.
    set_devices({"First=QVRRAVL,LPT1:", "X=OTHER,LPT2:", "Second=QVRRAVL,LPT2:"});
    ASSERT_TRUE(init("/p LPT2 /fn \"Second\" /st 2"));
    char* list = nullptr;
    int selection = -1, sounds = -1, always = -1, media = -1;
    ASSERT_EQ(app.GetOptions(&list, &selection, &sounds, &always, &media), 1);
    EXPECT_EQ(items_of(list), (std::vector<std::string>{"First on LPT1", "Second on LPT2"}));
    EXPECT_EQ(selection, 1);
    EXPECT_EQ(sounds, 1);
    EXPECT_EQ(always, 0);
    EXPECT_EQ(media, 1);
    // OK without a change starts nothing.
    printer->log.clear();
    ASSERT_EQ(app.EndOptions(0, &list, &selection, &sounds, &always, &media), 1);
    EXPECT_TRUE(printer->log.empty());
    // Choosing the first moves the monitor to it, and the reminder off is written.
    ASSERT_EQ(app.GetOptions(&list, &selection, &sounds, &always, &media), 1);
    // An index into the list just fetched: 0 is "First on LPT1", while the monitor is on "Second".
    selection = 0;
    media = 0;
    ASSERT_EQ(app.EndOptions(0, &list, &selection, &sounds, &always, &media), 1);
    EXPECT_EQ(printer->log, Log{"connect 0"});
    EXPECT_EQ(last_port(), 1);
    EXPECT_EQ(last_name(), "First");
    // The stored key is the inverse of the option, so media 0 writes "1". It goes into the section
    // of the newly chosen printer, not the one monitored before.
    EXPECT_EQ(win_ini("First,LPT1:", "DisableMediaWindow"), "1");
    EXPECT_EQ(app.ExitInstance(), 0);
}

TEST_F(ToolboxAppTest, TheOptionsListStaysWithinItsBuffer) {
    // Items longer than their entries ("QVRRAVLnnn=LPT1" gives
    // "QVRRAVLnnn on LPT1"), more than the list holds.
    std::vector<std::string> devices;
    // Counting from 100 keeps the names equally long. An entry such as "QVRRAVL100=LPT1" takes 16
    // bytes with its terminator and its list item 19, so the list outgrows the text it is made
    // from. The 140 entries come to 2240 bytes, more than the 2000 read. The driver text stands in
    // the name here, and the entries are accepted all the same.
    for (int i = 0; i < 140; ++i)
        devices.push_back("QVRRAVL" + std::to_string(100 + i) + "=LPT1");
    set_devices(devices);
    char* list = nullptr;
    int selection, sounds, always, media;
    ASSERT_EQ(app.GetOptions(&list, &selection, &sounds, &always, &media), 1);
    // The list with its closing empty item ends inside the buffer.
    const auto items = items_of(list);
    // Starts at 1 for the closing empty item; the loop adds each item with its terminator.
    size_t used = 1;
    for (const auto& item : items)
        used += item.size() + 1;
    EXPECT_LE(used, CToolboxApp::kPortListSize);
    // Guards against passing with a nearly empty list: 91 items already take 91 * 19 + 1 = 1730
    // bytes.
    ASSERT_GT(items.size(), 90u);
    EXPECT_EQ(items.front(), "QVRRAVL100 on LPT1");
    // Tests that the last item begins with the driver text, so the list does not end in a piece
    // from the middle of an entry.
    EXPECT_EQ(items.back().rfind("QVRRAVL", 0), 0u);
    EXPECT_EQ(app.EndOptions(1, &list, &selection, &sounds, &always, &media), 1);
}

TEST_F(ToolboxAppTest, AlwaysWritesTheRunValueAndOnlyWhenPrintingRemovesIt) {
    set_devices({"First=QVRRAVL,LPT1:"});
    // Gives different texts for a missing key and a missing value, so a failure shows which one it
    // was. A value of a type other than REG_SZ counts as absent.
    auto run_value = [] {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_READ, &key) !=
            ERROR_SUCCESS)
            return std::string("<no key>");
        // Zeroed because RegQueryValueExA does not add a terminator that the stored data lacks.
        char value[64] = {};
        DWORD size = sizeof value, type = 0;
        const LONG rc = RegQueryValueExA(key, "VH Photo Printer Toolbox", nullptr, &type,
                                         reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS && type == REG_SZ ? std::string(value) : std::string("<absent>");
    };
    // The second 0 covers removing a Run value that is already gone, which must succeed too.
    for (int always : {1, 0, 0}) {
        char* list = nullptr;
        int selection, sounds, a, media;
        ASSERT_EQ(app.GetOptions(&list, &selection, &sounds, &a, &media), 1);
        // GetOptions overwrites a with the stored setting, so the choice is put in afterwards, as
        // a user would change it in the dialog.
        a = always;
        ASSERT_EQ(app.EndOptions(0, &list, &selection, &sounds, &a, &media), 1);
        // With -1 as the default, a setting that was never written cannot pass for a stored 0.
        EXPECT_EQ(app.GetProfileInt(kSection, "ActivateAlways", -1), static_cast<UINT>(always));
        EXPECT_EQ(run_value(), always ? "QVRDESK.EXE /st 2" : "<absent>");
    }
}

TEST_F(ToolboxAppTest, APrinterOnFileWritesOnlyWhereTheProbeKeyIs) {
    set_devices({"F=QVRRAVL,FILE:"});
    // Stored directly, because the lookup does not accept a printer on FILE: and so would never
    // write this name.
    app.WriteProfileString(kSection, "LastFN", "F");
    EXPECT_EQ(app.PrinterSection(), "F,FILE:");
    EXPECT_EQ(app.SetDryTime(3), 0);
    EXPECT_EQ(app.SetBalanceImage(7), 0);
    EXPECT_EQ(refusals(), 2);
    EXPECT_EQ(win_ini("F,FILE:", "BalanceImage"), "<absent>");
    int value = 0;
    // The getters succeed without a stored value and give their defaults, 1 and 21. This also
    // shows that the refused 3 and 7 were not kept.
    EXPECT_EQ(app.GetDryTime(&value), 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(app.GetBalanceImage(&value), 1);
    EXPECT_EQ(value, 21);
    // With DryTimeSetting present in the printer's section, the same SetBalanceImage call that was
    // refused above is written, and no further message box appears.
    ASSERT_TRUE(WriteProfileStringA("F,FILE:", "DryTimeSetting", "2"));
    EXPECT_EQ(app.SetBalanceImage(7), 1);
    EXPECT_EQ(win_ini("F,FILE:", "BalanceImage"), "7");
    EXPECT_EQ(refusals(), 2);
}

TEST_F(ToolboxAppTest, TheMonitoringInstanceKeepsItsPrinterForItsSettings) {
    set_devices({"A=QVRRAVL,LPT1:", "B=QVRRAVL,LPT2:"});
    ASSERT_TRUE(init("/p LPT1 /fn \"A\" /st 2"));
    // A start for the other printer: its lookup writes B into the profile.
    CToolboxApp second{ToolboxParts{}};
    second.SetRegistryKey("Varnholt", "QVRDESK");
    int start, request, show;
    second.ParseCommandLine("/p LPT2 /fn \"B\" /st 2", &start, &request, &show);
    ASSERT_EQ(last_name(), "B");
    // A start mode of 2 reaching an instance that already monitors. The printer's log at the end
    // still holds the single connect from its own start.
    MSG forwarded{0, CToolboxApp::InstanceForwardMessage, 1, StartModeMonitor};
    EXPECT_TRUE(app.PreTranslateMessage(&forwarded));

    // The section comes from the printer this instance started with, although LastFN now says B.
    // Otherwise the settings below would land in the other printer's section.
    EXPECT_EQ(app.PrinterSection(), "A,LPT1:");
    EXPECT_EQ(app.SetDryTime(4), 1);
    EXPECT_EQ(app.SetBalanceImage(9), 1);
    EXPECT_EQ(win_ini("A,LPT1:", "DryTimeSetting"), "4");
    EXPECT_EQ(win_ini("A,LPT1:", "BalanceImage"), "9");
    EXPECT_EQ(win_ini("B,LPT2:", "DryTimeSetting"), "<absent>");
    // The other printer's values in the profile are left as they are.
    EXPECT_EQ(last_port(), 2);
    EXPECT_EQ(last_name(), "B");
    EXPECT_EQ(printer->log, Log{"connect 0"});
    EXPECT_EQ(app.ExitInstance(), 0);
}

TEST_F(ToolboxAppTest, ForwardedMessagesShowTheSheetAndRunTheRequest) {
    set_devices({"A=QVRRAVL,LPT1:"});
    // Mode 1 comes up without monitoring, so the forwarded mode message below is what starts it.
    ASSERT_TRUE(init("/st 1"));
    EXPECT_FALSE(app.monitoring_started());
    app.monitor()->SetCableTestProgram("qvrnowire.exe");
    controller->calls.clear();
    // wParam says what lParam carries: 3 a show command, 1 a start mode, 2 a maintenance request.
    // The order is the one in which a second start sends them. The last message, with 7, is none
    // of these and must still be reported as handled.
    MSG show{0, CToolboxApp::InstanceForwardMessage, 3, SW_SHOWMINIMIZED};
    MSG mode{0, CToolboxApp::InstanceForwardMessage, 1, StartModeMonitor};
    MSG request{0, CToolboxApp::InstanceForwardMessage, 2, RequestCableTest};
    MSG other{0, CToolboxApp::InstanceForwardMessage, 7, 1};
    for (MSG* msg : {&show, &mode, &request, &other})
        EXPECT_TRUE(app.PreTranslateMessage(msg));
    // A sheet neither minimised nor maximised is shown as it is.
    EXPECT_EQ(controller->calls[0], "ShowSheet 5");
    EXPECT_TRUE(app.monitoring_started());
    EXPECT_EQ(controller->calls.back(), "SelectPage 1");
    // A minimised or maximised one takes the sender's command (restored, or
    // minimised for a start by the language monitor).
    for (int look : {SW_MINIMIZE, SW_MAXIMIZE}) {
        // Changes the real window, since its state decides which show command is used.
        ShowWindow(controller->Sheet()->GetSafeHwnd(), look);
        for (int command : {SW_SHOWNORMAL, SW_SHOWMINIMIZED}) {
            controller->calls.clear();
            MSG again{0, CToolboxApp::InstanceForwardMessage, 3, static_cast<LPARAM>(command)};
            EXPECT_TRUE(app.PreTranslateMessage(&again));
            // Compares the whole list, so the message must lead to this one call: "ShowSheet 1"
            // for SW_SHOWNORMAL and "ShowSheet 2" for SW_SHOWMINIMIZED.
            EXPECT_EQ(controller->calls, Log{"ShowSheet " + std::to_string(command)}) << look;
        }
    }
    EXPECT_EQ(app.ExitInstance(), 0);
}

} // namespace
