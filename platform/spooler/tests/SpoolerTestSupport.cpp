/*
 * Gives the spooler tests their means to set up a printer, send it jobs and watch what comes out
 * at the port. Jobs go in through the printing API, while the test monitor is steered and observed
 * through files: settings in testmon.ini, a gate to hold it at, a log and an output file for each
 * port. SetUp shortens the spooler's timings before the test body runs, and TearDown waits for the
 * process to exit. As the spooler works in its own process, its effects are polled for with
 * eventually rather than expected at once.
 */
#include "platform/spooler/tests/SpoolerTestSupport.h"

#include "platform/files/Files.h"
#include "platform/machine/Machine.h"
#include "platform/settings/Profile.h"
#include "platform/settings/RegistryStore.h"
#include "platform/settings/Registry.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qvr::spooler::testing {
namespace {

// Stores the value as the four raw bytes of a REG_DWORD, in the machine's byte order. The key is
// created first so that the value has a place to go.
void write_spooler_setting(const char* name, uint32_t value) {
    settings::KeyPath key{settings::Hive::LocalMachine,
                          {"System", "CurrentControlSet", "Control", "Print", "Spooler"}};
    auto& store = settings::RegistryStore::machine();
    ASSERT_TRUE(store.create_key(key));
    std::string data(4, '\0');
    std::memcpy(data.data(), &value, 4);
    ASSERT_TRUE(store.set_value(key, name, REG_DWORD, data));
}

// The colon is left out of the file name: "LPT1:" with ".gate" gives testmon-LPT1.gate under the
// machine's root.
std::string port_file(const std::string& port, const char* suffix) {
    std::string s = "testmon-";
    for (char c : port)
        if (c != ':')
            s += c;
    return (machine::root() / (s + suffix)).string();
}

// Signal 0 only asks whether the process exists. The check for a positive pid matters because kill
// takes 0 as the caller's whole process group; a missing pid file therefore reads as not alive.
bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

} // namespace

void SpoolerTest::SetUp() {
    write_spooler_setting("IdleExitMs", 300);
    write_spooler_setting("RetryMs", 50);
}

void SpoolerTest::set_spooler_setting(const char* name, uint32_t value) { write_spooler_setting(name, value); }

// The pid is read once, and 0 passes immediately. A spooler that outstays the wait fails the test
// and is then killed, so that it does not run on into the next one.
void SpoolerTest::TearDown() {
    const pid_t pid = spooler_pid();
    if (!eventually([&] { return !alive(pid); })) {
        ADD_FAILURE() << "the spooler did not exit when idle";
        ::kill(pid, SIGKILL);
        eventually([&] { return !alive(pid); });
    }
}

// The monitor and driver are installed by the first call alone, and the flag is set only after
// both succeeded. The fifo made at the end is the gate open_gate uses; a second printer on the
// same port finds it already there.
void SpoolerTest::add_printer(const std::string& name, const std::string& port) {
    if (!m_driver_installed) {
        MONITOR_INFO_2A monitor{const_cast<LPSTR>(kTestMonitor), nullptr, const_cast<LPSTR>("TESTMON.DLL")};
        ASSERT_TRUE(AddMonitorA(nullptr, 2, reinterpret_cast<LPBYTE>(&monitor))) << GetLastError();
        DRIVER_INFO_3A driver{};
        driver.cVersion = 0x400;
        driver.pName = const_cast<LPSTR>(kDriver);
        driver.pDriverPath = const_cast<LPSTR>("QVRRAVL.DRV");
        driver.pMonitorName = const_cast<LPSTR>(kTestMonitor);
        driver.pDefaultDataType = const_cast<LPSTR>("RAW");
        ASSERT_TRUE(AddPrinterDriverA(nullptr, 3, reinterpret_cast<LPBYTE>(&driver))) << GetLastError();
        m_driver_installed = true;
    }
    PRINTER_INFO_2A info{};
    info.pPrinterName = const_cast<LPSTR>(name.c_str());
    info.pPortName = const_cast<LPSTR>(port.c_str());
    info.pDriverName = const_cast<LPSTR>(kDriver);
    HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(h, nullptr) << GetLastError();
    ClosePrinter(h);
    ::mkfifo(port_file(port, ".gate").c_str(), 0600);
}

// Uses EXPECT throughout, so a failed step still leads on to closing the handle. Returning means
// the job is spooled, not printed; wait for its line in the log for that.
uint32_t SpoolerTest::print(const std::string& printer, const std::string& document, const std::string& data) {
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterA(const_cast<LPSTR>(printer.c_str()), &h, nullptr)) << GetLastError();
    DOC_INFO_1A doc{const_cast<LPSTR>(document.c_str()), nullptr, const_cast<LPSTR>("RAW")};
    const DWORD id = StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc));
    EXPECT_NE(id, 0u) << GetLastError();
    EXPECT_TRUE(StartPagePrinter(h));
    DWORD written = 0;
    EXPECT_TRUE(WritePrinter(h, const_cast<char*>(data.data()), DWORD(data.size()), &written));
    EXPECT_EQ(written, data.size());
    EXPECT_TRUE(EndPagePrinter(h));
    EXPECT_TRUE(EndDocPrinter(h)) << GetLastError();
    EXPECT_TRUE(ClosePrinter(h));
    return id;
}

void SpoolerTest::set_monitor(const std::string& port, const std::string& key, int value) {
    ASSERT_TRUE(WritePrivateProfileStringA(port.c_str(), key.c_str(), std::to_string(value).c_str(), "testmon.ini"));
}

// A nonblocking open for writing fails on a fifo until somebody has it open for reading, so the
// retries wait for the monitor to arrive. Opening and closing is the whole signal; no byte is
// written.
void SpoolerTest::open_gate(const std::string& port) {
    const std::string gate = port_file(port, ".gate");
    int fd = -1;
    ASSERT_TRUE(eventually([&] { return (fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }))
        << "nobody waits at the gate of " << port;
    ::close(fd);
}

std::vector<std::string> SpoolerTest::log_lines() {
    std::ifstream in(machine::root() / "testmon.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Matches at the start of the line only, and as a prefix: text ending in job 1 also counts a line
// for job 12.
size_t SpoolerTest::count_lines(const std::string& prefix) {
    size_t n = 0;
    for (const auto& l : log_lines())
        n += l.rfind(prefix, 0) == 0;
    return n;
}

// Looks at the whole log, so a matching line from an earlier job satisfies it at once.
bool SpoolerTest::wait_for_line(const std::string& prefix, std::chrono::milliseconds limit) {
    return eventually([&] { return count_lines(prefix) > 0; }, limit);
}

// Holds the output of all jobs so far, one after another: "fine" and then "CRASH and burn" read as
// one string. Without a file the result is empty.
std::string SpoolerTest::port_output(const std::string& port) {
    std::ifstream in(port_file(port, ".out"), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

pid_t SpoolerTest::spooler_pid() {
    std::ifstream in(machine::runtime_dir() / "spooler.pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// The assertion keeps a pid of 0 from sending SIGKILL to the test's own process group. Waiting for
// the end ensures that the next call does not meet the dying process.
void SpoolerTest::kill_spooler() {
    const pid_t pid = spooler_pid();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(eventually([&] { return !alive(pid); }));
}

// With the error code, a missing folder counts as 0 files instead of throwing.
size_t SpoolerTest::spool_files() {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(machine::windows_dir() / "SPOOL" / "PRINTERS", ec))
        n += e.is_regular_file();
    return n;
}

} // namespace qvr::spooler::testing
