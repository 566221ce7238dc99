// The monitor entry in the test's process: the spooler's table, the port
// records of OpenPortEx and ClosePort, StartDocPort without a printer, the
// model check, the job time and the toolbox's program and command line.

#include "language_monitor/MonitorPort.h"
#include "language_monitor/Toolbox.h"
#include "platform/files/Files.h"
#include "platform/modules/Modules.h"
#include "platform/settings/Profile.h"
#include "platform/spooler/LanguageMonitor.h"
#include "platform/spooler/Spooler.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"
#include "platform/testing/TestMachine.h"
#include "platform/user/MessageBoxScript.h"
#include "platform/user/User.h"
#include "platform/user/tests/Watchdog.h"
#include "platform/kernel/Clock.h"
#include "sim/Journal.h"
#include "sim/PortConfig.h"
#include "sim/engine/tests/JobStreamBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace qvr::monitor::testing {
namespace {

// The spooler's functions take LPSTR although the tests pass literals. The cast copies nothing, so
// a string given this way must be read and not written: writing to a literal is undefined
// behaviour.
LPSTR s(const char* text) { return const_cast<LPSTR>(text); }

// Reads the open mark that OpenPortEx and ClosePort leave in the profile, \"1\" while the port is
// open and \"0\" after it is closed. The buffer holds seven characters and the terminator, enough
// for these marks.
std::string port_status(const char* port) {
    char value[8] = {};
    GetPrivateProfileStringA("status", port, "", value, sizeof value, "qvrio.ini");
    return value;
}

TEST(ModelCheck, TheModelFieldMustNameTheFamily) {
    // The rows fix the matching rule: the key is MDL or MODEL in capitals, and its value must
    // begin with Lumora in exactly that case. So \"LumoraX\" passes without a closing semicolon,
    // \"Lumo\" is too short, and Lumora under MFG does not count.
    const struct {
        const char* id;
        bool product;
    } cases[] = {
        {"MFG:VH;MDL:Lumora Photo;CMD:PJL,MLC;", true},
        {"MFG:VH;MDL:Zephrin 200;CMD:PJL;", false},
        {"MODEL:Lumora;MFG:VH;", true},
        {"MDL:LumoraX", true},
        {"MFG:VH;mdl:Lumora Photo;", false},
        {"MFG:VH;MDL:lumora photo;", false},
        {"MFG:VH;MDL:Lumo", false},
        {"MFG:VH;CMD:PJL;", false},
        {"MFG:VH", false},
        {"", false},
        {"MFG:Lumora;MDL:Other;", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsProductPrinter(c.id), c.product) << c.id;
}

TEST(JobTime, MinutesAndSecondsWithoutLeadingZeros) {
    // 61,250 ms is 61 whole seconds, so one minute and one second; the odd 250 ms are dropped.
    // Nothing is rounded up either, as 59,999 ms stays at 0:59, and minutes are not carried into
    // hours, so 3,600,000 ms gives 60:0.
    EXPECT_EQ(StartToEndTime(61'250), "1:1");
    EXPECT_EQ(StartToEndTime(999), "0:0");
    EXPECT_EQ(StartToEndTime(59'999), "0:59");
    EXPECT_EQ(StartToEndTime(3'600'000), "60:0");
}

class ToolboxTest : public qvr::testing::MachineTest {};

TEST_F(ToolboxTest, ThePrinterNameIsOneArgumentWhateverItHolds) {
    const std::string name = "Photo\" /mt 3 /p \"LPT2";
    // The arguments are a vector with one element per argument, so quotes and slashes inside the
    // name cannot split it or add an option. The name is therefore passed unchanged here, unlike
    // in the command line form.
    const auto arguments = ToolboxArguments("LPT1", &name);
    EXPECT_EQ(arguments, (std::vector<std::string>{"/p", "LPT1", "/fn", name, "/st", "2"}));
    // Element 3 is the value that follows /fn. A null name falls back to the default, so the
    // option still has its value and the later arguments keep their positions.
    EXPECT_EQ(ToolboxArguments("LPT3", nullptr)[3], "Zephrin");
}

TEST_F(ToolboxTest, TheCommandLineQuotesTheNameAndKeepsOutANameThatWouldReadAsOptions) {
    // Spaces alone are harmless inside the quotes, so the first name is kept. The last row has no
    // quote in it, yet it is replaced by the default too, because \" /mt\" inside a name is enough
    // to read as an option.
    struct Case {
        const char* name; // nullptr: the record has none
        const char* line;
    } cases[] = {
        {"VH Lumora Photo Printer", "/p LPT1 /fn \"VH Lumora Photo Printer\" /st 2"},
        {nullptr, "/p LPT1 /fn \"Zephrin\" /st 2"},
        {"Photo\" /mt 3 /p \"LPT2", "/p LPT1 /fn \"Zephrin\" /st 2"},
        {"Photo /mt 12", "/p LPT1 /fn \"Zephrin\" /st 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(none)");
        // Building a std::string from a null pointer is undefined, so a stand-by string is made
        // for the row without a name. The next line still passes nullptr for that row, which keeps
        // it distinct from a name that is present.
        const std::string name = c.name ? c.name : "";
        EXPECT_EQ(ToolboxCommandLine("LPT1", c.name ? &name : nullptr), c.line);
    }
}

TEST_F(ToolboxTest, OnlyTheOneProgramTheSettingNamesInsideTheMachineIsStarted) {
    EXPECT_EQ(ToolboxSetting(), "qvrdesk.exe");
    EXPECT_TRUE(ToolboxProgram("qvrtestreceiver").ok());
    // No words after the program, no host paths outside the machine.
    EXPECT_FALSE(ToolboxProgram("qvrtestreceiver /p LPT2").ok());
    EXPECT_FALSE(ToolboxProgram("/bin/sh").ok());
    EXPECT_FALSE(ToolboxProgram("..\\..\\..\\bin\\sh").ok());
    EXPECT_FALSE(ToolboxProgram("").ok());
    // A program on the machine's drive, by its Windows path.
    auto program = ToolboxProgram("qvrtestreceiver");
    // This is an ASSERT because the result is dereferenced for the copy below, which needs a value
    // and not an error.
    ASSERT_TRUE(program.ok());
    // The machine's drive C: is the drive_c directory below its root, so this host path and
    // C:\\TOOLS\\toolbox name the same file. The directory has to exist before copy_file, which
    // does not create it.
    const auto copy = machine_root() / "drive_c" / "TOOLS" / "toolbox";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(*program, copy);
    auto found = ToolboxProgram("C:\\TOOLS\\toolbox");
    ASSERT_TRUE(found.ok());
    // Both sides are made canonical first, so that a symbolic link or another spelling of the same
    // path does not count as a difference.
    EXPECT_EQ(std::filesystem::canonical(*found), std::filesystem::canonical(copy));
    // The setting is cut to 31 characters.
    ASSERT_TRUE(WritePrivateProfileStringA("status", "app32", std::string(40, 'q').c_str(), "qvrio.ini"));
    EXPECT_EQ(ToolboxSetting(), std::string(31, 'q'));
}

// The library as the spooler loads it.
class MonitorEntryTest : public qvr::testing::MachineTest {
protected:
    // Loads the library, finds its entry by name and lets it fill the table that the tests call
    // through. A failed ASSERT in SetUp makes the test framework skip the test body, so no test
    // runs with an empty table.
    void SetUp() override {
        module = LoadLibraryA("QVRMON.DLL");
        ASSERT_NE(module, nullptr);
        // The cast goes through void (*)() because compilers accept that as a neutral function
        // type, where a direct cast between unlike function types may draw a warning.
        auto init = reinterpret_cast<InitializeMonitorExFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "InitializeMonitorEx")));
        ASSERT_NE(init, nullptr);
        ASSERT_TRUE(init(s("root"), &table));
    }
    // LPT1 opened, and a channel job (the spooler's job untouched) started on it.
    void start_channel_job(DWORD id, HANDLE& port) {
        // An ASSERT that fails here returns from this helper alone and not from the test. Callers
        // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with a port that
        // has no job.
        MONITOR below{};
        ASSERT_TRUE(table.pfnOpenPortEx(s("LPT1:"), nullptr, &port, &below));
        DOC_INFO_2A info{s("Doc"), nullptr, s("RAW"), DI_CHANNEL, id};
        ASSERT_TRUE(table.pfnStartDocPort(port, s("Photo"), id, 2, reinterpret_cast<LPBYTE>(&info)));
    }
    // The library stays loaded, as the spooler keeps a monitor for its life:
    // the road it loads at the first open lives as long as the library.
    HMODULE module = nullptr;
    MONITOR table{};
    user::testing::Watchdog watchdog{std::chrono::seconds(120)};
};

TEST_F(MonitorEntryTest, TheTableHasTheSevenPortFunctions) {
    EXPECT_NE(table.pfnOpenPortEx, nullptr);
    EXPECT_NE(table.pfnStartDocPort, nullptr);
    EXPECT_NE(table.pfnWritePort, nullptr);
    EXPECT_NE(table.pfnReadPort, nullptr);
    EXPECT_NE(table.pfnEndDocPort, nullptr);
    EXPECT_NE(table.pfnClosePort, nullptr);
    EXPECT_NE(table.pfnGetPrinterDataFromPort, nullptr);
    // The table starts zeroed, so a null entry here shows that the initialisation did not fill it
    // in. The spooler tells by a null pointer that a monitor does not offer a function.
    EXPECT_EQ(table.pfnEnumPorts, nullptr);
    EXPECT_EQ(table.pfnOpenPort, nullptr);
    EXPECT_EQ(table.pfnAddPort, nullptr);
    EXPECT_EQ(table.pfnConfigurePort, nullptr);
    EXPECT_EQ(table.pfnDeletePort, nullptr);
    EXPECT_EQ(table.pfnSetPortTimeOuts, nullptr);
}

TEST_F(MonitorEntryTest, APortIsOpenOnceWhateverItsCaseAndOnlyParallelPortsOpen) {
    HANDLE port = nullptr;
    MONITOR below{};
    ASSERT_TRUE(table.pfnOpenPortEx(s("lpt2:"), s("Photo"), &port, &below));
    EXPECT_EQ(port_status("lpt2:"), "1");
    // The first open used lower case and this one upper case. ERROR_BUSY shows that both spellings
    // lead to the same port record.
    HANDLE again = nullptr;
    EXPECT_FALSE(table.pfnOpenPortEx(s("LPT2:"), s("Photo"), &again, &below));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BUSY));

    HANDLE com = nullptr;
    EXPECT_FALSE(table.pfnOpenPortEx(s("COM1:"), s("Photo"), &com, &below));
    EXPECT_NE(GetLastError(), DWORD(ERROR_BUSY));
    // The same refused port is tried twice: a record left behind by the first attempt would turn
    // the second failure into ERROR_BUSY.
    EXPECT_FALSE(table.pfnOpenPortEx(s("COM1:"), s("Photo"), &com, &below));
    EXPECT_NE(GetLastError(), DWORD(ERROR_BUSY)) << "the refused port left a record";
    EXPECT_FALSE(table.pfnOpenPortEx(s("LPT5:"), s("Photo"), &com, &below));

    // Without a job nothing reaches the printer.
    BYTE data[4] = {1, 2, 3, 4};
    // The count starts at 99 so that the zero checked below must have been stored by WritePort
    // itself, even though the call fails.
    DWORD written = 99;
    EXPECT_FALSE(table.pfnWritePort(port, data, sizeof data, &written));
    EXPECT_EQ(written, 0u);
    char out[64];
    DWORD returned = 0;
    EXPECT_FALSE(table.pfnGetPrinterDataFromPort(port, 18, nullptr, nullptr, 0, out, sizeof out, &returned));

    EXPECT_TRUE(table.pfnClosePort(port));
    EXPECT_EQ(port_status("lpt2:"), "0");
    // Opened again in the other case, which succeeds only if ClosePort removed the record made for
    // \"lpt2:\".
    ASSERT_TRUE(table.pfnOpenPortEx(s("LPT2:"), nullptr, &port, &below));
    EXPECT_TRUE(table.pfnClosePort(port));
}

TEST_F(MonitorEntryTest, AJobThroughThePortFunctionsReachesThePrinter) {
    // A toolbox program the machine does not have (the build has qvrdesk).
    ASSERT_TRUE(WritePrivateProfileStringA("status", "app32", "qvrnotoolbox.exe", "qvrio.ini"));
    HANDLE port = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_channel_job(3, port));
    // Job 3 is still running on the port, so a start with another id must be refused as busy. The
    // refusal leaves job 3 intact, as the queries and writes below go through it.
    DOC_INFO_2A info{s("Doc"), nullptr, s("RAW"), DI_CHANNEL, 4};
    EXPECT_FALSE(table.pfnStartDocPort(port, s("Photo"), 4, 2, reinterpret_cast<LPBYTE>(&info)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BUSY));

    // The device ID, through the open channel; code 0 is refused.
    uint32_t length = 0;
    char id[512] = {};
    DWORD returned = 0;
    EXPECT_TRUE(table.pfnGetPrinterDataFromPort(port, 18, nullptr, reinterpret_cast<LPSTR>(&length), sizeof length,
                                                id, sizeof id, &returned));
    EXPECT_EQ(std::string(id, returned), sim::PrinterConfig{}.device_id);
    EXPECT_EQ(length, returned);
    // An input of size 0 (as the model check gives it) gets the text as well.
    std::memset(id, 0, sizeof id);
    // The buffer was cleared just before, so the text compared next cannot be left over from the
    // first query.
    EXPECT_TRUE(table.pfnGetPrinterDataFromPort(port, 18, nullptr, nullptr, 0, id, sizeof id, &returned));
    EXPECT_EQ(std::string(id, returned), sim::PrinterConfig{}.device_id);
    EXPECT_FALSE(table.pfnGetPrinterDataFromPort(port, 0, nullptr, nullptr, 0, id, sizeof id, &returned));

    // One page of 20 rows with 12 equal bytes in each. The value y * 9 reaches 171 at the last
    // row, so it fits a byte and no two rows are alike.
    sim::testing::JobStreamBuilder job;
    job.begin_job().page_size(2).page_header().config(0, 4);
    for (int y = 0; y < 20; ++y)
        job.row(std::vector<uint8_t>(12, uint8_t(y * 9)));
    job.page_end().end_job();
    // The stream is cut every 100 bytes without regard to where a command or a row ends, so the
    // parser has to carry on across writes. The last piece takes what is left: 250 bytes would go
    // as 100, 100 and 50.
    for (size_t at = 0; at < job.bytes.size(); at += 100) {
        const DWORD n = DWORD(std::min<size_t>(100, job.bytes.size() - at));
        DWORD written = 0;
        ASSERT_TRUE(table.pfnWritePort(port, job.bytes.data() + at, n, &written));
        EXPECT_EQ(written, n);
    }
    EXPECT_TRUE(table.pfnEndDocPort(port));
    EXPECT_GE(GetPrivateProfileIntA("STATS", "StartToEndMS", -1, "qvrio.ini"), 0);
    BYTE data[4] = {};
    DWORD written = 9;
    // EndDocPort has ended the job, so the port refuses data as it did before a job was started,
    // again with a count of zero.
    EXPECT_FALSE(table.pfnWritePort(port, data, sizeof data, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(table.pfnClosePort(port));

    const std::string complete = "job 1 complete: " + std::to_string(job.bytes.size()) + " bytes, 1 page";
    const uint32_t start = kernel::get_tick_count();
    // The printer may finish the job after ClosePort has returned, so the journal is polled for up
    // to 20 seconds. The expected entry holds the full byte count, which shows that no piece was
    // lost between the writes.
    while (sim::read_journal().events_with(complete).empty() && kernel::get_tick_count() - start < 20000)
        kernel::sleep_ms(20);
    EXPECT_FALSE(sim::read_journal().events_with(complete).empty()) << complete;
    // No toolbox on this machine: message 5, once, with the monitor's caption.
    const auto boxes = user::MessageBoxScript::log();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Photo Printer Spooler");
    EXPECT_EQ(boxes[0].text.rfind("Unable to start the photo printer toolbox.", 0), 0u);
    EXPECT_EQ(boxes[0].buttons, "OK");
}

TEST_F(MonitorEntryTest, AfterTheParserEndedEarlyWritePortFailsWithNothingWritten) {
    HANDLE port = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_channel_job(5, port));
    // A page header before any language: message 15, and the parser ends.
    std::string header = "\x1b&l-2H";
    DWORD written = 0;
    // The parser may end while this very write is under way: it then fails too.
    BOOL accepted =
        table.pfnWritePort(port, reinterpret_cast<LPBYTE>(header.data()), DWORD(header.size()), &written);
    BYTE more[100] = {};
    // Up to 500 attempts 10 ms apart, about five seconds, until a write is refused. The loop is
    // skipped when the first write already failed; then the count checked below comes from that
    // write.
    for (int attempt = 0; attempt < 500 && accepted; ++attempt) {
        kernel::sleep_ms(10); // the parser's end is seen only through WritePort
        written = 99;
        accepted = table.pfnWritePort(port, more, sizeof more, &written);
    }
    EXPECT_FALSE(accepted);
    EXPECT_EQ(written, 0u);
    EXPECT_FALSE(table.pfnWritePort(port, more, sizeof more, &written)) << "and every write after it";
    EXPECT_EQ(written, 0u);
    const auto boxes = user::MessageBoxScript::log();
    // The last box is examined, not the first, since other messages of the job may come before it.
    ASSERT_FALSE(boxes.empty());
    EXPECT_NE(boxes.back().text.find("did not have a proper document header"), std::string::npos);
    // A job whose parser has ended is still a job of the port: it is closed by EndDocPort in the
    // usual way, and that call succeeds.
    EXPECT_TRUE(table.pfnEndDocPort(port));
    EXPECT_TRUE(table.pfnClosePort(port));
}

class NoPrinterEntryTest : public MonitorEntryTest {
protected:
    void SetUp() override {
        // The configuration without a printer is saved before the base SetUp loads the library, so
        // the monitor meets an empty port from its first open.
        sim::PortConfig config;
        config.printer.reset();
        auto saved = sim::save_port_config(sim::port_config_path(0), config);
        ASSERT_TRUE(saved.ok()) << saved.error().describe();
        MonitorEntryTest::SetUp();
    }
};

TEST_F(NoPrinterEntryTest, AChannelJobWithoutPrinterFailsWithoutABoxAndLeavesThePortFree) {
    HANDLE port = nullptr;
    MONITOR below{};
    ASSERT_TRUE(table.pfnOpenPortEx(s("LPT1:"), s("Photo"), &port, &below));
    DOC_INFO_2A info{s("Doc"), nullptr, s("RAW"), DI_CHANNEL, 7};
    // The second round is the real check: had the failed start left the job flag set, it would
    // report ERROR_BUSY and not ERROR_IO_DEVICE.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(table.pfnStartDocPort(port, s("Photo"), 7, 2, reinterpret_cast<LPBYTE>(&info)));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_DEVICE));
    }
    EXPECT_TRUE(user::MessageBoxScript::log().empty());
    EXPECT_TRUE(table.pfnClosePort(port));
}

TEST_F(NoPrinterEntryTest, AfterBothOpensFailedAndCancelTheNextStartDocPortProceeds) {
    HANDLE port = nullptr;
    MONITOR below{};
    ASSERT_TRUE(table.pfnOpenPortEx(s("LPT1:"), nullptr, &port, &below));
    // A level 1 record has no mode field, so this cannot be a channel job. That is why the user is
    // asked here, while the channel job in the test above fails without a box.
    DOC_INFO_1A info{s("Doc"), nullptr, s("RAW")};
    // The box opens inside StartDocPort on this same thread, so its answer must be queued before
    // the call. Two are queued, one for each of the two starts below.
    user::MessageBoxScript::queue_answer("*", IDCANCEL);
    user::MessageBoxScript::queue_answer("*", IDCANCEL);
    EXPECT_FALSE(table.pfnStartDocPort(port, nullptr, 8, 1, reinterpret_cast<LPBYTE>(&info)));
    // The job flag is clear: the next job asks again instead of being busy.
    SetLastError(0);
    EXPECT_FALSE(table.pfnStartDocPort(port, nullptr, 9, 1, reinterpret_cast<LPBYTE>(&info)));
    EXPECT_NE(GetLastError(), DWORD(ERROR_BUSY));
    const auto boxes = user::MessageBoxScript::log();
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& box : boxes) {
        EXPECT_EQ(box.text.rfind("Unable to communicate with the photo printer.", 0), 0u) << box.text;
        EXPECT_EQ(box.answer, IDCANCEL);
    }
    EXPECT_TRUE(table.pfnClosePort(port));
}

// The monitor in the test's process with jobs of the machine's spooler: the
// spooler knows each job's data type, and the toolbox (qvrtestreceiver) gets
// the records.
class SpoolerJobEntryTest : public spooler::testing::SpoolerTest {
protected:
    // The log path and the app32 setting must be in place before a job starts the toolbox. P1
    // prints to LPT2: while the tests open LPT1: through their own table, so the spooler's jobs
    // and the monitor under test do not share a port.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(spooler::testing::SpoolerTest::SetUp());
        ::setenv("QVR_RECEIVER_LOG", (machine_root() / "receiver.log").c_str(), 1);
        ASSERT_TRUE(WritePrivateProfileStringA("status", "app32", "qvrtestreceiver", "qvrio.ini"));
        ASSERT_NO_FATAL_FAILURE(add_printer("P1", "LPT2:"));
        module = LoadLibraryA("QVRMON.DLL");
        ASSERT_NE(module, nullptr);
        auto init = reinterpret_cast<InitializeMonitorExFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "InitializeMonitorEx")));
        ASSERT_TRUE(init && init(s("root"), &table));
    }
    void TearDown() override {
        // A receiver logs \"registered \" and its window's number; the prefix is 11 characters
        // long, so substr(11) is the number. The windows are asked to close before the base
        // TearDown takes the machine down.
        for (const auto& line : receiver_lines())
            if (line.rfind("registered ", 0) == 0)
                PostMessage(HWND(std::stoull(line.substr(11))), WM_CLOSE, 0, 0);
        spooler::testing::SpoolerTest::TearDown();
    }
    std::vector<std::string> receiver_lines() const {
        // The log is read afresh at each call because the receiver keeps adding to it. While the
        // file does not exist yet, the stream fails and the result is empty, which counts as zero
        // lines in the polling tests.
        std::ifstream in(machine_root() / "receiver.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    size_t receiver_count(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& l : receiver_lines())
            n += l.rfind(prefix, 0) == 0;
        return n;
    }
    // A job of the spooler's with the data type, left spooling.
    uint32_t spooler_job(const char* datatype) {
        // The handle stays open in the fixture so that the job remains in the spooler while the
        // monitor queries it; the test closes it later. StartDocPrinterA returns the job's id, or
        // 0 on failure.
        EXPECT_TRUE(OpenPrinterA(s("P1"), &spooling, nullptr));
        DOC_INFO_1A doc{s("Doc"), nullptr, const_cast<LPSTR>(datatype)};
        return StartDocPrinterA(spooling, 1, reinterpret_cast<LPBYTE>(&doc));
    }
    void write_job(HANDLE port, const std::vector<uint8_t>& bytes) {
        DWORD written = 0;
        EXPECT_TRUE(table.pfnWritePort(port, const_cast<uint8_t*>(bytes.data()), DWORD(bytes.size()), &written));
    }

    HMODULE module = nullptr;
    MONITOR table{};
    HANDLE spooling = nullptr;
    user::testing::Watchdog watchdog{std::chrono::seconds(120)};
};

TEST_F(SpoolerJobEntryTest, TheEmfFlagIsTheJobsOwnAndAFailedQueryLeavesItClear) {
    // The same one-page landscape stream serves all three jobs, so a difference in the records can
    // come only from how each job was started.
    sim::testing::JobStreamBuilder landscape;
    landscape.universal_exit().enter_raster().pjl("@PJL LANDSCAPE=1").page_size(26).page_header();
    landscape.row({1, 2, 3, 4}).page_end().universal_exit();
    HANDLE port = nullptr;
    MONITOR below{};
    ASSERT_TRUE(table.pfnOpenPortEx(s("LPT1:"), s("P1"), &port, &below));

    // An EMF job of the spooler's: its landscape page is generated first.
    const uint32_t emf = spooler_job("EMF");
    ASSERT_NE(emf, 0u);
    DOC_INFO_2A info{s("Doc"), nullptr, s("EMF"), 0, emf};
    ASSERT_TRUE(table.pfnStartDocPort(port, s("P1"), emf, 2, reinterpret_cast<LPBYTE>(&info)));
    write_job(port, landscape.bytes);
    EXPECT_TRUE(table.pfnEndDocPort(port));
    // The records reach the log from another process, some time after EndDocPort. Waiting for the
    // job's end line makes sure that the counts checked next are final for this job.
    ASSERT_TRUE(spooler::testing::eventually([&] { return receiver_count("job-end") == 1; }, std::chrono::seconds(40)));
    EXPECT_EQ(receiver_count("generating"), 2u);
    ClosePrinter(spooling);

    // A job the monitor does not query (level 1), then one whose query fails
    // (an id the spooler does not have): neither is taken for an EMF job.
    DOC_INFO_1A plain{s("Doc"), nullptr, s("RAW")};
    // The id is that of the EMF job, but a level 1 record gives the monitor no reason to look it
    // up. A flag kept from the previous job would show up as more \"generating\" lines.
    ASSERT_TRUE(table.pfnStartDocPort(port, s("P1"), emf, 1, reinterpret_cast<LPBYTE>(&plain)));
    write_job(port, landscape.bytes);
    EXPECT_TRUE(table.pfnEndDocPort(port));
    DOC_INFO_2A unknown{s("Doc"), nullptr, s("RAW"), 0, 99'999};
    // The failed query does not stop the job: the start still succeeds and the data is treated as
    // not EMF.
    ASSERT_TRUE(table.pfnStartDocPort(port, s("P1"), 99'999, 2, reinterpret_cast<LPBYTE>(&unknown)));
    write_job(port, landscape.bytes);
    EXPECT_TRUE(table.pfnEndDocPort(port));
    ASSERT_TRUE(spooler::testing::eventually([&] { return receiver_count("job-end") == 3; }, std::chrono::seconds(40)));
    // The two \"generating\" lines are those of the first job, so the later two added none. Three
    // page starts, one for each job, show that their pages were still handled.
    EXPECT_EQ(receiver_count("generating"), 2u);
    EXPECT_EQ(receiver_count("page-start"), 3u);
    EXPECT_TRUE(table.pfnClosePort(port));
}

} // namespace
} // namespace qvr::monitor::testing
