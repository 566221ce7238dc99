// The client functions: levels, buffer sizes and last errors, the registry
// and win.ini after adding and deleting, and processes that print at once,
// die in a document or race to start the spooler.

#include "platform/files/Files.h"
#include "platform/machine/Machine.h"
#include "platform/modules/Loader.h"
#include "platform/settings/Profile.h"
#include "platform/settings/Registry.h"
#include "platform/spooler/Client.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"
#include "platform/vxd/tests/HostTestSupport.h"

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qvr::spooler::testing {
namespace {

using Functions = SpoolerTest;
using vxd::testing::Child;

// The cast copies nothing: the result points at the caller's own text, often a literal, so it may
// go only to parameters that nothing writes through.
LPSTR s(const char* text) { return const_cast<LPSTR>(text); }

// A missing section or key comes back as the default "(none)", so a test can compare absence as
// plain text. The result is cut at 255 characters by the buffer.
std::string win_ini(const char* section, const char* key) {
    char buffer[256];
    GetProfileStringA(section, key, "(none)", buffer, sizeof buffer);
    return buffer;
}

// Two different texts tell a missing key from a missing value, which lets a test see whether a
// whole key went or just one entry. A value longer than the 256-byte buffer also reads as "(no
// value)", since the query then fails.
std::string registry_text(const std::string& key, const char* value) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return "(no key)";
    // Zeroed first, because registry data may be stored without its ending null; a shorter value
    // still ends where its bytes end.
    char buffer[256] = {};
    DWORD size = sizeof buffer, type = 0;
    const LONG r = RegQueryValueExA(k, value, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(k);
    return r == ERROR_SUCCESS ? std::string(buffer) : "(no value)";
}

// Ends in a separator, so a printer's name can be appended directly to give its key.
const std::string kPrinters = "System\\CurrentControlSet\\Control\\Print\\Printers\\";

TEST_F(Functions, AddAndDeleteKeepTheRegistryAndWinIniInStep) {
    add_printer("VH Lumora Photo Printer", "LPT1:");
    // The Devices entry holds driver and port; PrinterPorts adds two timeouts in seconds. The same
    // 15 and 45 appear as 15000 and 45000 milliseconds in PRINTER_INFO_5 in the buffer test below.
    EXPECT_EQ(win_ini("Devices", "VH Lumora Photo Printer"), "QVRRAVL,LPT1:");
    EXPECT_EQ(win_ini("PrinterPorts", "VH Lumora Photo Printer"), "QVRRAVL,LPT1:,15,45");
    const std::string key = kPrinters + "VH Lumora Photo Printer";
    EXPECT_EQ(registry_text(key, "Port"), "LPT1:");
    EXPECT_EQ(registry_text(key, "Printer Driver"), kDriver);
    EXPECT_EQ(registry_text(key, "Datatype"), "RAW");
    EXPECT_EQ(registry_text("System\\CurrentControlSet\\Control\\Print\\Monitors\\Test Monitor", "Driver"),
              "TESTMON.DLL");

    // The uninstaller's order: printer, monitor, driver.
    HANDLE h = nullptr;
    // Opened in lower case on purpose: names are matched without regard to case, and the deletion
    // below works through this handle.
    ASSERT_TRUE(OpenPrinterA(s("vh lumora photo printer"), &h, nullptr));
    // While the printer exists, its monitor and its driver must both refuse to go, each with its
    // own error. The same two calls are repeated after the printer is deleted, so the printer is
    // the one thing that changed between refusal and success.
    EXPECT_FALSE(DeleteMonitorA(nullptr, nullptr, s(kTestMonitor)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_MONITOR_IN_USE));
    EXPECT_FALSE(DeletePrinterDriverA(nullptr, nullptr, s(kDriver)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINTER_DRIVER_IN_USE));
    // Deleting the printer does not close the handle; the handle is still valid for ClosePrinter
    // and has to be released separately.
    ASSERT_TRUE(DeletePrinter(h));
    ASSERT_TRUE(ClosePrinter(h));
    EXPECT_EQ(win_ini("Devices", "VH Lumora Photo Printer"), "(none)");
    EXPECT_EQ(win_ini("PrinterPorts", "VH Lumora Photo Printer"), "(none)");
    // Expects "(no key)" rather than "(no value)": the printer's whole key has to go, not just its
    // Port entry.
    EXPECT_EQ(registry_text(key, "Port"), "(no key)");
    EXPECT_TRUE(DeleteMonitorA(nullptr, nullptr, s(kTestMonitor))) << GetLastError();
    EXPECT_TRUE(DeletePrinterDriverA(nullptr, nullptr, s(kDriver))) << GetLastError();
    EXPECT_FALSE(OpenPrinterA(s("VH Lumora Photo Printer"), &h, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
}

TEST_F(Functions, AddRefusesWhatCannotStandAsANameOrIsUnknown) {
    add_printer("P1", "LPT1:");
    // Each row spoils one thing in an otherwise good request. Several refused characters carry
    // meaning where a name is stored: "=" ends the key of a win.ini line, a line break ends the
    // line, and a backslash separates registry keys. The rows for P1 and p1 name another port, so
    // the clash can come from the name alone, whatever its case.
    struct Case {
        const char* name;
        const char* port;
        const char* driver;
        DWORD error;
    } cases[] = {
        {"P1", "LPT2:", kDriver, ERROR_PRINTER_ALREADY_EXISTS},
        {"p1", "LPT2:", kDriver, ERROR_PRINTER_ALREADY_EXISTS},
        {"Bad,Name", "LPT1:", kDriver, ERROR_INVALID_PRINTER_NAME},
        {"..\\..\\x", "LPT1:", kDriver, ERROR_INVALID_PRINTER_NAME},
        {"a=b", "LPT1:", kDriver, ERROR_INVALID_PRINTER_NAME},
        {"line\nbreak", "LPT1:", kDriver, ERROR_INVALID_PRINTER_NAME},
        {"", "LPT1:", kDriver, ERROR_INVALID_PRINTER_NAME},
        {"P2", "COM9:", kDriver, ERROR_UNKNOWN_PORT},
        {"P2", "LPT1:", "No Such Driver", ERROR_UNKNOWN_PRINTER_DRIVER},
    };
    for (const auto& c : cases) {
        // Value-initialised, so the fields a row does not set are null or zero rather than
        // leftovers of the row before.
        PRINTER_INFO_2A info{};
        info.pPrinterName = s(c.name);
        info.pPortName = s(c.port);
        info.pDriverName = s(c.driver);
        EXPECT_EQ(AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&info)), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    // Made of harmless letters, so its length of 300 is what is refused. Port and driver are null
    // here, and the name's error is still the one expected: the name is judged before them.
    const std::string long_name(300, 'n');
    PRINTER_INFO_2A info{};
    info.pPrinterName = const_cast<LPSTR>(long_name.c_str());
    EXPECT_EQ(AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&info)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
    // The same structure with its overlong name, but the expected error is now the level's: the
    // level is checked before the contents are looked at.
    EXPECT_EQ(AddPrinterA(nullptr, 1, reinterpret_cast<LPBYTE>(&info)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
    // A monitor's library is a bare file name of the system.
    for (const char* library : {"../../evil.dll", "C:\\WINDOWS\\evil.dll", "/tmp/evil.so", ""}) {
        MONITOR_INFO_2A m{s("Evil"), nullptr, s(library)};
        EXPECT_FALSE(AddMonitorA(nullptr, 2, reinterpret_cast<LPBYTE>(&m))) << library;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << library;
    }
    // The fixture's monitor is already installed, so a valid request with the same name must fail
    // as a duplicate.
    MONITOR_INFO_2A again{s(kTestMonitor), nullptr, s("TESTMON.DLL")};
    EXPECT_FALSE(AddMonitorA(nullptr, 2, reinterpret_cast<LPBYTE>(&again)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_MONITOR_ALREADY_INSTALLED));
}

// Every enumeration and query: a buffer of 0 and of one byte less than
// needed refuses with the size needed; the size needed is enough.
TEST_F(Functions, BuffersFollowTheNeededSizeRule) {
    // Two printers, so the printer enumerations have more than one entry to pack into the buffer
    // and the expected count of 2 means something.
    add_printer("VH Lumora Photo Printer", "LPT1:");
    add_printer("Second", "LPT2:");
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterA(s("VH Lumora Photo Printer"), &h, nullptr));
    DOC_INFO_1A doc{s("VH Lumora Maintenance"), nullptr, s("RAW")};
    // The document is left open for the whole test: it gives the GetJob and EnumJobs cases a job
    // to describe and keeps that job in the spooling state checked near the end.
    const DWORD job = StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc));
    ASSERT_NE(job, 0u);
    using Query = std::function<BOOL(LPBYTE, DWORD, LPDWORD, LPDWORD)>;
    // The count is compared for the enumerations alone; the Get calls have no count to return, and
    // their 1 is a filler.
    struct Case {
        const char* what;
        Query query;
        DWORD count;
    };
    // Builds a query for one level. The level is captured by value because the inner lambda is
    // kept in the table after this one has returned.
    auto printers = [](DWORD level) {
        return [level](LPBYTE b, DWORD n, LPDWORD needed, LPDWORD returned) {
            return EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, level, b, n, needed, returned);
        };
    };
    const std::vector<Case> cases = {
        {"EnumPrinters 1", printers(1), 2},
        {"EnumPrinters 2", printers(2), 2},
        {"EnumPrinters 4", printers(4), 2},
        {"EnumPrinters 5", printers(5), 2},
        {"GetPrinter 2", [&](LPBYTE b, DWORD n, LPDWORD needed, LPDWORD) { return GetPrinterA(h, 2, b, n, needed); }, 1},
        {"GetJob 1", [&](LPBYTE b, DWORD n, LPDWORD needed, LPDWORD) { return GetJobA(h, job, 1, b, n, needed); }, 1},
        {"GetJob 2", [&](LPBYTE b, DWORD n, LPDWORD needed, LPDWORD) { return GetJobA(h, job, 2, b, n, needed); }, 1},
        {"EnumJobs 1", [&](LPBYTE b, DWORD n, LPDWORD needed, LPDWORD r) { return EnumJobsA(h, 0, 10, 1, b, n, needed, r); }, 1},
        {"GetPrinterDriver 2",
         [&](LPBYTE b, DWORD n, LPDWORD needed, LPDWORD) { return GetPrinterDriverA(h, nullptr, 2, b, n, needed); }, 1},
        {"EnumMonitors 2", [](LPBYTE b, DWORD n, LPDWORD needed, LPDWORD r) { return EnumMonitorsA(nullptr, 2, b, n, needed, r); }, 1},
        {"EnumPorts 1", [](LPBYTE b, DWORD n, LPDWORD needed, LPDWORD r) { return EnumPortsA(nullptr, 1, b, n, needed, r); }, 4},
        {"EnumPorts 2", [](LPBYTE b, DWORD n, LPDWORD needed, LPDWORD r) { return EnumPortsA(nullptr, 2, b, n, needed, r); }, 4},
    };
    for (const auto& c : cases) {
        // The count starts at 99, which no case expects, so a query that left it untouched could
        // not pass by chance.
        DWORD needed = 0, returned = 99;
        EXPECT_FALSE(c.query(nullptr, 0, &needed, &returned)) << c.what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER)) << c.what;
        ASSERT_GT(needed, 0u) << c.what;
        // Filled with a marker and 16 bytes longer than needed. With needed = 100, byte 0 shows
        // whether a refused call wrote anything, and byte 100 shows whether the successful one ran
        // past the size it was given.
        std::vector<BYTE> buffer(needed + 16, 0xEE);
        DWORD again = 0;
        // One byte short must fail like no buffer at all, and must report the same size: the size
        // needed may not depend on the size offered.
        EXPECT_FALSE(c.query(buffer.data(), needed - 1, &again, &returned)) << c.what;
        EXPECT_EQ(again, needed) << c.what;
        EXPECT_EQ(buffer[0], 0xEE) << c.what << ": a refused call leaves the buffer alone";
        // Exactly the reported size has to be enough, strings included, since the structures point
        // at text placed in the same buffer.
        ASSERT_TRUE(c.query(buffer.data(), needed, &again, &returned)) << c.what << " " << GetLastError();
        EXPECT_EQ(buffer[needed], 0xEE) << c.what << ": written past the size";
        // Matches names that begin with "Enum": a reverse search from position 0 can find the text
        // at the start or nowhere.
        if (std::string(c.what).rfind("Enum", 0) == 0) {
            EXPECT_EQ(returned, c.count) << c.what;
        }
    }
    // What the Parts read.
    std::vector<BYTE> buffer(4096);
    DWORD needed = 0, returned = 0;
    ASSERT_TRUE(GetPrinterDriverA(h, nullptr, 2, buffer.data(), DWORD(buffer.size()), &needed));
    const auto* driver = reinterpret_cast<DRIVER_INFO_2A*>(buffer.data());
    EXPECT_STREQ(driver->pDriverPath, "C:\\WINDOWS\\SYSTEM\\QVRRAVL.DRV");
    EXPECT_STREQ(driver->pName, kDriver);
    // Reuses the buffer, so the driver pointer taken above must not be read after this call.
    ASSERT_TRUE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 5, buffer.data(), DWORD(buffer.size()), &needed, &returned));
    const auto* p5 = reinterpret_cast<PRINTER_INFO_5A*>(buffer.data());
    // The first entry is the printer added first; by alphabet "Second" would have come before it.
    EXPECT_STREQ(p5[0].pPortName, "LPT1:");
    EXPECT_EQ(p5[0].DeviceNotSelectedTimeout, 15000u);
    EXPECT_EQ(p5[0].TransmissionRetryTimeout, 45000u);
    // A fixed buffer of 200 bytes has to hold the level 1 structure and the strings of this job;
    // on failure the message shows the size that was needed.
    BYTE small[200];
    ASSERT_TRUE(GetJobA(h, job, 1, small, sizeof small, &needed)) << needed;
    const auto* info = reinterpret_cast<JOB_INFO_1A*>(small);
    EXPECT_EQ(info->JobId, job);
    EXPECT_STREQ(info->pDatatype, "RAW");
    EXPECT_STREQ(info->pDocument, "VH Lumora Maintenance");
    EXPECT_STREQ(info->pPrinterName, "VH Lumora Photo Printer");
    // Masked to the one bit under test, because a job's status is a set of flags and others may be
    // set beside it.
    EXPECT_EQ(info->Status & JOB_STATUS_SPOOLING, JOB_STATUS_SPOOLING);
    EXPECT_EQ(DeviceCapabilitiesA("VH Lumora Photo Printer", nullptr, DC_DRIVER, nullptr, nullptr), 0x400);
    EXPECT_EQ(DeviceCapabilitiesA("Nobody", nullptr, DC_DRIVER, nullptr, nullptr), -1);
    ClosePrinter(h);
}

TEST_F(Functions, LevelsAndHandlesAreChecked) {
    add_printer("P1", "LPT1:");
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterA(s("P1"), &h, nullptr));
    DWORD needed = 0, returned = 0;
    BYTE buffer[64];
    // The order of the checks matters as much as the errors. GetJob 3 and SetJob 1 name job 1
    // though no document was started here, and StartDoc 2 passes a buffer with no meaningful
    // contents; all three must still report the level, so it is judged before the job or the data.
    struct Case {
        const char* what;
        std::function<BOOL()> call;
        DWORD error;
    } cases[] = {
        {"EnumPrinters 3", [&] { return EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 3, buffer, 64, &needed, &returned); }, ERROR_INVALID_LEVEL},
        {"GetPrinter 7", [&] { return GetPrinterA(h, 7, buffer, 64, &needed); }, ERROR_INVALID_LEVEL},
        {"GetJob 3", [&] { return GetJobA(h, 1, 3, buffer, 64, &needed); }, ERROR_INVALID_LEVEL},
        {"EnumJobs 0", [&] { return EnumJobsA(h, 0, 1, 0, buffer, 64, &needed, &returned); }, ERROR_INVALID_LEVEL},
        {"SetJob 1", [&] { return SetJobA(h, 1, 1, buffer, JOB_CONTROL_CANCEL); }, ERROR_INVALID_LEVEL},
        {"StartDoc 2", [&] { return BOOL(StartDocPrinterA(h, 2, buffer)); }, ERROR_INVALID_LEVEL},
        {"GetPrinterDriver 1", [&] { return GetPrinterDriverA(h, nullptr, 1, buffer, 64, &needed); }, ERROR_INVALID_LEVEL},
        {"GetJob unknown", [&] { return GetJobA(h, 4242, 1, buffer, 64, &needed); }, ERROR_INVALID_PARAMETER},
        {"SetJob unknown", [&] { return SetJobA(h, 4242, 0, nullptr, JOB_CONTROL_CANCEL); }, ERROR_INVALID_PARAMETER},
        {"SetJob restart", [&] { return SetJobA(h, 4242, 0, nullptr, 4); }, ERROR_INVALID_PARAMETER},
        {"Write without doc", [&] { DWORD w; return WritePrinter(h, buffer, 4, &w); }, ERROR_SPL_NO_STARTDOC},
        {"EndDoc without doc", [&] { return EndDocPrinter(h); }, ERROR_SPL_NO_STARTDOC},
        {"Write to a forged handle", [&] { DWORD w; return WritePrinter(reinterpret_cast<HANDLE>(0x1234), buffer, 4, &w); }, ERROR_INVALID_HANDLE},
        {"GetPrinter of null", [&] { return GetPrinterA(nullptr, 2, buffer, 64, &needed); }, ERROR_INVALID_HANDLE},
        {"Open unknown", [&] { HANDLE x; return OpenPrinterA(s("Nobody"), &x, nullptr); }, ERROR_INVALID_PRINTER_NAME},
        {"Open null", [&] { HANDLE x; return OpenPrinterA(nullptr, &x, nullptr); }, ERROR_INVALID_PRINTER_NAME},
        {"EnumPrinters of another server", [&] { return EnumPrintersA(PRINTER_ENUM_NAME, s("\\\\other"), 1, buffer, 64, &needed, &returned); }, ERROR_INVALID_NAME},
    };
    for (auto& c : cases) {
        // Cleared before each call, since neighbouring rows expect the same error and one left
        // over from the row before would otherwise pass for a fresh one.
        SetLastError(0);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    ASSERT_TRUE(ClosePrinter(h));
    // After the first close the handle's value is dead; closing it again must be refused with an
    // error, like any unknown handle.
    EXPECT_FALSE(ClosePrinter(h));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(Functions, ACancelledDocumentRefusesItsWritesWithPrintCancelled) {
    add_printer("P1", "LPT1:");
    // One handle writes the document and the other cancels it, as a second program looking at the
    // queue would.
    HANDLE writer = nullptr, other = nullptr;
    ASSERT_TRUE(OpenPrinterA(s("P1"), &writer, nullptr));
    ASSERT_TRUE(OpenPrinterA(s("P1"), &other, nullptr));
    // No data type is given, so the job has to take the printer's own, which the check on
    // pDatatype below relies on.
    DOC_INFO_1A doc{s("Doc"), nullptr, nullptr};
    const DWORD job = StartDocPrinterA(writer, 1, reinterpret_cast<LPBYTE>(&doc));
    ASSERT_TRUE(StartPagePrinter(writer));
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(writer, s("abc"), 3, &written));
    ASSERT_TRUE(SetJobA(other, job, 0, nullptr, JOB_CONTROL_CANCEL));
    BYTE buffer[512];
    DWORD needed = 0;
    // A cancelled job does not vanish at once: it stays visible as deleting while its writer still
    // has the document open, and is gone after the writer's EndDocPrinter.
    ASSERT_TRUE(GetJobA(other, job, 1, buffer, sizeof buffer, &needed));
    EXPECT_EQ(reinterpret_cast<JOB_INFO_1A*>(buffer)->Status & JOB_STATUS_DELETING, JOB_STATUS_DELETING);
    EXPECT_STREQ(reinterpret_cast<JOB_INFO_1A*>(buffer)->pDatatype, "RAW"); // the printer's data type
    EXPECT_FALSE(WritePrinter(writer, s("def"), 3, &written));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_CANCELLED));
    // The earlier write left 3 here, so a zero proves that the refused call set the count itself.
    EXPECT_EQ(written, 0u);
    EXPECT_FALSE(EndPagePrinter(writer));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_CANCELLED));
    // The call reports the cancellation yet still ends the document: the job disappears and the
    // handle can start another one.
    EXPECT_FALSE(EndDocPrinter(writer));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_CANCELLED));
    EXPECT_FALSE(GetJobA(other, job, 1, buffer, sizeof buffer, &needed));
    // The handle goes on with a new document.
    const DWORD next = StartDocPrinterA(writer, 1, reinterpret_cast<LPBYTE>(&doc));
    EXPECT_NE(next, 0u);
    EXPECT_NE(next, job);
    EXPECT_TRUE(AbortPrinter(writer));
    EXPECT_TRUE(ClosePrinter(writer));
    EXPECT_TRUE(ClosePrinter(other));
    // Neither the cancelled job nor the aborted one may leave its spool file behind.
    EXPECT_EQ(spool_files(), 0u);
}

TEST_F(Functions, OtherDataTypesAreStoredAndHandedOnAsTheyAre) {
    add_printer("P1", "LPT1:");
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterA(s("P1"), &h, nullptr));
    // Names an output file as well, yet the lines expected below show the job going to LPT1: with
    // its EMF type unchanged.
    DOC_INFO_1A doc{s("Picture"), s("ignored.prn"), s("EMF")};
    const DWORD job = StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc));
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(h, s("emf"), 3, &written));
    ASSERT_TRUE(EndDocPrinter(h));
    ClosePrinter(h);
    // Printing goes on in the spooler's process after EndDocPrinter has returned, so the monitor's
    // log is waited for before its lines are counted.
    ASSERT_TRUE(wait_for_line("EndDocPort LPT1: " + std::to_string(job)));
    EXPECT_EQ(count_lines("StartDocPort LPT1: " + std::to_string(job) + " level=2 mode=0 doc=Picture type=EMF"), 1u);
}

TEST_F(Functions, AClientKilledInADocumentHasItAbortedAndNothingElse) {
    add_printer("P1", "LPT1:");
    // Holds the first job inside its write to the port. The second document then stays behind it
    // in the queue, and the test decides when printing goes on.
    set_monitor("LPT1:", "BlockWrite", 1);
    const uint32_t queued = print("P1", "Queued", "kept");
    ASSERT_TRUE(wait_for_line("WritePort LPT1: blocked"));
    Child child([](Child& self) {
        HANDLE h = nullptr;
        if (!OpenPrinterA(s("P1"), &h, nullptr))
            return 1;
        DOC_INFO_1A doc{s("Dies"), nullptr, s("RAW")};
        const DWORD job = StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc));
        DWORD written = 0;
        // The 10 bytes are the whole text without its ending null. The document is not ended, so
        // the child is caught in the middle of it.
        WritePrinter(h, s("half a job"), 10, &written);
        // Sent after the write, so once the parent has the number the job exists and holds data;
        // the child then waits with the document open until it is killed.
        self.report(std::to_string(job));
        self.wait_for_go();
        return 0;
    });
    const std::string line = child.next_report();
    // An empty report means the child ended early; it has to stop the test here, since std::stoul
    // throws on text without a number.
    ASSERT_FALSE(line.empty());
    const DWORD dying = DWORD(std::stoul(line));
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterA(s("P1"), &h, nullptr));
    BYTE buffer[512];
    DWORD needed = 0;
    // Seen alive before the kill, so its later absence can be put down to the client's death.
    ASSERT_TRUE(GetJobA(h, dying, 1, buffer, sizeof buffer, &needed));
    child.kill();
    // Polled, because the spooler learns of the death in its own time, some while after the signal
    // is sent.
    EXPECT_TRUE(eventually([&] { return !GetJobA(h, dying, 1, buffer, sizeof buffer, &needed); }));
    EXPECT_TRUE(GetJobA(h, queued, 1, buffer, sizeof buffer, &needed));
    ClosePrinter(h);
    // Blocking is switched off before the held write is released, so that the rest of the job can
    // run through.
    set_monitor("LPT1:", "BlockWrite", 0);
    open_gate("LPT1:");
    ASSERT_TRUE(wait_for_line("EndDocPort LPT1: " + std::to_string(queued)));
    // The port got the queued job's bytes and nothing of the half document, which was never
    // started on the port.
    EXPECT_EQ(port_output("LPT1:"), "kept");
    EXPECT_EQ(count_lines("StartDocPort LPT1: " + std::to_string(dying)), 0u);
}

TEST_F(Functions, ProcessesThatRaceToStartTheSpoolerAndPrintAtOnceShareOne) {
    add_printer("P1", "LPT1:");
    add_printer("P2", "LPT2:");
    // Let the spooler go, so that the children race to start the next one.
    const pid_t first = spooler_pid();
    // Signal 0 delivers nothing and just asks whether the process can be signalled; a failure
    // means the first spooler has exited. Without this wait the children would find it still
    // serving and there would be no race.
    ASSERT_TRUE(eventually([&] { return ::kill(first, 0) != 0; }));
    constexpr int kJobs = 10;
    std::vector<std::unique_ptr<Child>> children;
    for (const char* printer : {"P1", "P2", "P1", "P2"})
        children.push_back(std::make_unique<Child>([printer](Child& self) {
            // Each round opens and closes the printer anew, so the children keep coming back to
            // the spooler. The exit codes 1, 2 and 3 tell which step failed.
            for (int i = 0; i < kJobs; ++i) {
                HANDLE h = nullptr;
                if (!OpenPrinterA(s(printer), &h, nullptr))
                    return 1;
                DOC_INFO_1A doc{s("Race"), nullptr, s("RAW")};
                if (!StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc)))
                    return 2;
                DWORD written = 0;
                // The second letter of the printer's name fills the data: P1 sends 5000 times '1'
                // and P2 5000 times '2', so output on the wrong port shows up.
                const std::string data(5000, printer[1]);
                if (!WritePrinter(h, const_cast<char*>(data.data()), DWORD(data.size()), &written) ||
                    !EndDocPrinter(h) || !ClosePrinter(h))
                    return 3;
            }
            return 0;
        }));
    for (auto& c : children)
        EXPECT_EQ(c->wait(), 0);
    // Four children with 10 jobs each make 40 ended documents; the children may exit before the
    // last of them has been printed.
    EXPECT_TRUE(eventually([&] { return count_lines("EndDocPort") == 4 * kJobs; }));
    // Two children per port, 10 jobs each of 5000 bytes: 100000 equal characters. The order of the
    // jobs does not matter, but a lost, doubled or misdirected byte does.
    EXPECT_EQ(port_output("LPT1:"), std::string(2 * kJobs * 5000, '1'));
    EXPECT_EQ(port_output("LPT2:"), std::string(2 * kJobs * 5000, '2'));
    // One spooler served them all: each port was opened once.
    EXPECT_EQ(count_lines("OpenPortEx LPT1:"), 1u);
    EXPECT_EQ(count_lines("OpenPortEx LPT2:"), 1u);
    // A spooler initialises the monitor in its own process, so a second line would mean that two
    // of them had served the children.
    EXPECT_EQ(count_lines("InitializeMonitorEx"), 1u);
}

TEST_F(Functions, TheInstallStepAddsTheProductsPrinterOnceAndAgain) {
    const auto program = machine::build_output_dir().value_or(machine::system_dir()) / "qvraddprinter";
    // The second run finds the printer already there and must still exit with 0; the checks after
    // the loop then see the state left by both runs.
    for (int run = 0; run < 2; ++run)
        ASSERT_EQ(std::system((program.string() + " >/dev/null").c_str()), 0) << "run " << run;
    EXPECT_EQ(win_ini("Devices", "VH Lumora Photo Printer"), "QVRRAVL,LPT1:");
    EXPECT_EQ(win_ini("PrinterPorts", "VH Lumora Photo Printer"), "QVRRAVL,LPT1:,15,45");
    EXPECT_EQ(DeviceCapabilitiesA("VH Lumora Photo Printer", nullptr, DC_DRIVER, nullptr, nullptr), 0x400);
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterA(s("VH Lumora Photo Printer"), &h, nullptr));
    std::vector<BYTE> buffer(4096);
    DWORD needed = 0;
    // Level 3 is asked for because it carries the language monitor's name, which level 2 has no
    // field for.
    ASSERT_TRUE(GetPrinterDriverA(h, nullptr, 3, buffer.data(), DWORD(buffer.size()), &needed));
    const auto* driver = reinterpret_cast<DRIVER_INFO_3A*>(buffer.data());
    EXPECT_STREQ(driver->pDriverPath, "C:\\WINDOWS\\SYSTEM\\QVRRAVL.DRV");
    // The language monitor joins once its library is there.
    if (modules::find_library("QVRMON.DLL"))
        EXPECT_STREQ(driver->pMonitorName, "VH Lumora Photo Printer Language Monitor");
    else
        EXPECT_EQ(driver->pMonitorName, nullptr);
    ClosePrinter(h);
}

TEST_F(Functions, SpoolFilesAndTheSocketArePrivate) {
    add_printer("P1", "LPT1:");
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterA(s("P1"), &h, nullptr));
    DOC_INFO_1A doc{s("Private"), nullptr, nullptr};
    // The document stays open while the modes are read, since an aborted job leaves no spool file
    // to look at.
    ASSERT_NE(StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
    struct stat st{};
    const auto spool = machine_root() / "drive_c" / "WINDOWS" / "SPOOL" / "PRINTERS";
    ASSERT_EQ(::stat(spool.c_str(), &st), 0);
    // The folder must have exactly the owner's three rights. For the files and the socket below,
    // just the bits of group and others are tested, and the owner's are left open.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const auto& e : std::filesystem::directory_iterator(spool)) {
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0077, 0u) << e.path();
    }
    ASSERT_EQ(::stat((machine_root() / "run" / "spooler.sock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    AbortPrinter(h);
    ClosePrinter(h);
}

// A machine removed and made again while its spooler runs gets a new
// spooler at the same socket path; the old one, idling out, leaves the new
// one's socket alone.
TEST_F(Functions, ASpoolerThatIdlesOutRemovesOnlyTheSocketItMade) {
    // Kept open to hold the old spooler alive while its folder is replaced; letting it go further
    // down is what allows that spooler to idle out.
    auto old_connection = connect_to_spooler();
    ASSERT_TRUE(old_connection.ok());
    const pid_t old_spooler = spooler_pid();
    // Removes the socket's path but not the socket: the old process keeps running with its open
    // connection, while new clients no longer find it.
    std::filesystem::remove_all(machine::runtime_dir());
    ASSERT_EQ(::mkdir(machine::runtime_dir().c_str(), 0700), 0);
    // With nothing at the path, this call has to start another spooler. The connection stays open
    // to the end of the test, so the new one cannot idle out during the wait for the old.
    auto new_connection = connect_to_spooler();
    ASSERT_TRUE(new_connection.ok()) << new_connection.error().describe();
    const pid_t new_spooler = spooler_pid();
    ASSERT_NE(new_spooler, old_spooler);
    old_connection->reset();
    ASSERT_TRUE(eventually([&] { return ::kill(old_spooler, 0) != 0; }));
    EXPECT_TRUE(std::filesystem::exists(socket_path()));
    // Connects directly instead of through connect_to_spooler, which would start a further spooler
    // and so hide the loss of the socket.
    auto reached = vxd::wire::open_socket(vxd::wire::SocketRole::Connect, socket_path());
    ASSERT_TRUE(reached.ok()) << "the new spooler's socket is gone";
    // A connection alone shows that something listens; an answered request shows that a working
    // spooler is behind it.
    EXPECT_TRUE(call(reached->get(), Request::EnumPrinters, vxd::wire::Writer()).ok());
}

} // namespace
} // namespace qvr::spooler::testing
