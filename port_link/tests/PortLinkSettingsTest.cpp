// What the port link library asks of the driver for each escape, and the
// registry settings it reads at an open: the call log and the ECP address
// delay. Plus its millisecond time-out over the clock's 32-bit wrap.

#include "platform/files/WindowsPath.h"
#include "platform/settings/Registry.h"
#include "platform/testing/TestMachine.h"
#include "platform/vxd/tests/HostTestSupport.h"
#include "port_link/PortLink.h"
#include "platform/kernel/Clock.h"
#include "platform/machine/Machine.h"
#include "qvrport.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using qvr::port_link::PortLinkLibrary;
using qvr::vxd::testing::debug_lines;

namespace {

// Writes one value under the MLC key, creating the key when it is absent. A failed ASSERT returns
// from this helper only, so the calling test goes on. Tests call it before they open a port, since
// the library reads its settings at the open.
void set_setting(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              "Software\\Varnholt\\VH Fleetdesk\\Applet Manager\\Applets\\Transport\\MLC", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void set_dword(const char* name, DWORD value) { set_setting(name, REG_DWORD, &value, sizeof value); }

class PortLinkSettingsTest : public qvr::testing::MachineTest {
protected:
    void attach() {
        auto attached = PortLinkLibrary::attach();
        ASSERT_TRUE(attached.ok()) << attached.error().describe();
    }
    // Runs even when an assertion ended the test early, so the library is not left attached for
    // the next test.
    void TearDown() override { PortLinkLibrary::detach(); }

    // The driver's handler lines logged since the last call.
    std::vector<std::string> new_driver_calls() {
        const auto lines = debug_lines("QVRPORTK.VXD: W32_");
        // m_seen counts the lines already handed out: with 3 seen and 5 logged, the last two are
        // returned. The min keeps the range valid should the log have become shorter than that
        // count.
        std::vector<std::string> fresh(lines.begin() + std::min(m_seen, lines.size()), lines.end());
        m_seen = lines.size();
        for (auto& l : fresh)
            l = l.substr(std::string("QVRPORTK.VXD: ").size());
        return fresh;
    }

    size_t m_seen = 0;
};

} // namespace

TEST_F(PortLinkSettingsTest, EachEscapeMakesItsDriverCallsAndNoOthers) {
    attach();
    const LinkHandle h = VCOMM_OpenComm("LPT1", -1);
    ASSERT_EQ(h, 1);
    // Drops the calls made by the attach and the open, so that the first case below sees only its
    // own.
    new_driver_calls();

    uint16_t mode = 8;
    uint8_t address = 2;
    // Only the size of 64 reaches the driver's device ID call; with 0 and -5 the table expects the
    // mapping of the result and nothing else.
    int32_t size = 64, zero_size = 0, negative_size = -5;
    uint8_t buffer[64];
    uint16_t caps = 0;
    uint32_t modes[2] = {}, zero = 1;
    struct Case {
        uint32_t code;
        void* in;
        void* out;
        std::vector<std::string> calls;
    };
    // Follows the driver call in each case that yields a result to map. ESC1284_ZERO, the missing
    // pointer and the unknown code 14 expect no driver call at all.
    const std::string map = "W32_P1284MapErrorProc";
    const Case cases[] = {
        {ESC1284_SET_IMODE, &mode, nullptr, {"W32_P1284SetInputModeProc", map}},
        {ESC1284_SET_OMODE, &mode, nullptr, {"W32_P1284SetOutputModeProc", map}},
        {ESC1284_ECP_ADDR, &address, nullptr, {"W32_P1284SetECPChanAddrProc", map}},
        {ESC1284_DEVICE_ID, &size, buffer, {"W32_P1284DeviceIDProc", map}},
        {ESC1284_DEVICE_ID, &zero_size, buffer, {map}},
        {ESC1284_DEVICE_ID, &negative_size, buffer, {map}}, // the system refuses the call: 0x8000
        {ESC1284_DEVICE_CAPS, nullptr, &caps, {"W32_P1284GetDeviceCapProc", map}},
        {ESC1284_DEFAULT_MODES, nullptr, modes, {"W32_P1284GetDefaultModesProc", map}},
        {ESC1284_CURRENT_MODES, nullptr, modes, {"W32_P1284GetCurrentModesProc", map}},
        {ESC1284_ZERO, nullptr, &zero, {}},
        {ESC1284_PING, nullptr, nullptr, {"W32_P1284PingProc", map}},
        {ESC1284_DEVICE_CAPS, nullptr, nullptr, {}}, // a pointer it needs is missing
        {14, buffer, buffer, {}},                    // not an escape
    };
    for (const Case& c : cases) {
        VCOMM_EscapeCommFunction(h, c.code, c.in, c.out);
        // Comparing whole vectors checks the order and rules out extra calls. Fetching the lines
        // also moves m_seen on, so one case's calls cannot be counted in the next.
        EXPECT_EQ(new_driver_calls(), c.calls) << "escape " << c.code;
    }
}

TEST_F(PortLinkSettingsTest, TheCallLogFollowsTheRegistry) {
    // Made in lower case although the setting below spells it C:\LOGS; Windows path names ignore
    // case.
    std::filesystem::create_directories(qvr::machine::drive_c() / "logs");
    // With 3 the test expects the lines before a call as well as those after it.
    set_dword("LogData", 3);
    const char file[] = "C:\\LOGS\\LINK.LOG";
    // The size of the array includes the terminating null, which belongs to the data of a REG_SZ
    // value.
    set_setting("LogFile", REG_SZ, file, sizeof file);
    attach();

    const LinkHandle h = VCOMM_OpenComm("LPT1", -1);
    ASSERT_EQ(h, 1);
    uint16_t tamber = 8, nibble = 4;
    uint8_t address = 2;
    VCOMM_EscapeCommFunction(h, ESC1284_SET_OMODE, &tamber, nullptr);
    VCOMM_EscapeCommFunction(h, ESC1284_SET_IMODE, &nibble, nullptr);
    VCOMM_EscapeCommFunction(h, ESC1284_ECP_ADDR, &address, nullptr);
    const uint8_t data[] = {0x1B, 0x45};
    int32_t count = 0;
    ASSERT_TRUE(VCOMM_WriteComm(h, data, sizeof data, &count));
    uint8_t back[8];
    VCOMM_ReadComm(h, back, sizeof back, &count);
    int32_t size = 0;
    // A size of 0 makes no device ID call to the driver, as the escape table above shows, yet the
    // line must still be logged.
    VCOMM_EscapeCommFunction(h, ESC1284_DEVICE_ID, &size, back);

    auto path = qvr::files::to_host_path(file);
    ASSERT_TRUE(path.ok());
    std::istringstream log(qvr::vxd::testing::read_file(*path));
    std::vector<std::string> tags;
    std::string line;
    while (std::getline(log, line)) {
        // getline removes only the line feed, so the carriage return left at the end shows that
        // the line ended in both.
        ASSERT_TRUE(line.ends_with("\r")) << line;
        // The time takes nine columns and a blank follows, so the tag starts at column 10, padded
        // to ten: "    0.000 <OPEN     " yields "<OPEN     ".
        tags.push_back(line.substr(10, 10));
    }
    // Open, write and read leave a pair of lines each, while an escape leaves a single one.
    const std::vector<std::string> expected = {">OPEN     ", "<OPEN     ", "SET OMODE ", "SET IMODE ",
                                               "ECP ADDR  ", ">WRITE    ", "<WRITE    ", ">READ     ",
                                               "<READ     ", "DEVICE ID "};
    EXPECT_EQ(tags, expected);
}

TEST_F(PortLinkSettingsTest, NothingIsLoggedWithoutTheSetting) {
    attach();
    const LinkHandle h = VCOMM_OpenComm("LPT1", -1);
    ASSERT_EQ(h, 1);
    uint16_t tamber = 8;
    // This same escape leaves a SET OMODE line when LogData is 3, so it would show up here if
    // logging were on.
    VCOMM_EscapeCommFunction(h, ESC1284_SET_OMODE, &tamber, nullptr);
    EXPECT_FALSE(std::filesystem::exists(qvr::machine::drive_c() / "TMP" / "QVRPORT.LOG"));
}

TEST_F(PortLinkSettingsTest, TheEcpAddressDelayIsSleptBeforeAndAfterTheEscape) {
    // The value's name carries the port's name, so it must match the port opened below.
    set_dword("QVRPORT,LPT1ECPAddrDelayTime", 150);
    attach();
    const LinkHandle h = VCOMM_OpenComm("LPT1", -1);
    ASSERT_EQ(h, 1);
    uint16_t tamber = 8;
    // Done before the clock is started, so that its time does not count towards the measured span.
    ASSERT_TRUE(VCOMM_EscapeCommFunction(h, ESC1284_SET_OMODE, &tamber, nullptr));
    uint8_t address = 2;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(VCOMM_EscapeCommFunction(h, ESC1284_ECP_ADDR, &address, nullptr)) << VCOMM_GetLastError(h);
    // 150 ms before and 150 ms after make 300; a single sleep would fall short. There is no upper
    // bound, so a slow machine does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

// A window that starts just before the millisecond clock wraps and ends after
// it has not timed out a moment after the wrap.
TEST(MsTimeOutWrap, AWindowOverTheWrapHoldsJustAfterIt) {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // The offset is worked out modulo 2^32. With real_ms at 1000 it is 4294965995, and the two add
    // up to 4294966995, which is 301 ms short of the wrap to 0.
    const uint64_t real_ms = uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
    // Machine time 300 ms before the wrap.
    const uint32_t offset = uint32_t(0xFFFFFFFFull - 300 - (real_ms & 0xFFFFFFFFull));
    ::setenv("QVR_TICK_OFFSET", std::to_string(offset).c_str(), 1);

    uint32_t start = 0, end = 0;
    MsInitTimeOut(&start, &end, 5000);
    // These two make sure that the window really spans the wrap. A start 301 below 2^32 plus 5000
    // gives an end of 4699, so the end is the smaller number.
    ASSERT_GT(start, 0xFFFFF000u);
    ASSERT_LT(end, 5000u);
    // The clock is already above the end as a plain number here, so comparing those two alone
    // would report a time-out at once.
    EXPECT_EQ(MsCheckTimeOut(start, end), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // past the wrap
    EXPECT_LT(qvr::kernel::get_tick_count(), 5000u);
    EXPECT_EQ(MsCheckTimeOut(start, end), 0);
    // The reverse case: the clock is now a small number, below both the start and the end,
    // although the 100 ms have long passed.
    EXPECT_EQ(MsCheckTimeOut(start, start + 100), 1); // a window that ended before the wrap
}
