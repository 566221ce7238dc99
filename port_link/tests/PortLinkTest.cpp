// The port link library against the kernel host, the driver and the
// simulated printer: port names, open results, reads, writes and escapes,
// and the open state shared between processes.

#include "platform/testing/TestMachine.h"
#include "platform/vxd/tests/HostTestSupport.h"
#include "port_link/PortLink.h"
#include "port_link/tests/ClientProcess.h"
#include "qvrport.h"
#include "sim/Journal.h"

#include "platform/machine/Machine.h"

#include <climits>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <string>
#include <vector>

using qvr::port_link::PortLinkLibrary;
using qvr::port_link::testing::ClientProcess;
using qvr::vxd::testing::eventually;

namespace {

constexpr int32_t kBadArgument = 0x8000;

class PortLinkTest : public qvr::testing::MachineTest {
protected:
    void SetUp() override {
        auto attached = PortLinkLibrary::attach();
        ASSERT_TRUE(attached.ok()) << attached.error().describe();
    }
    void TearDown() override { PortLinkLibrary::detach(); }
};

} // namespace

TEST_F(PortLinkTest, PortNamesGiveTheirHandleOrMinusOne) {
    struct Case {
        const char* name;
        LinkHandle expected;
    };
    const Case cases[] = {
        {"LPT1", 1}, {"lpt1", 1}, {"Lpt1:", 1}, {"LPT4", -1}, {"LPT1::", -1}, {"LPT0", -1},
        {"COM1", -1}, {"", -1},  {"LPT", -1},  {"LPT12", -1},
        {"LPT2", -1}, // no port at that address on this machine
    };
    for (const Case& c : cases) {
        const LinkHandle h = VCOMM_OpenComm(c.name, -1);
        EXPECT_EQ(h, c.expected) << c.name;
        if (h > 0) {
            EXPECT_TRUE(VCOMM_CloseComm(h)) << c.name;
        }
    }
    EXPECT_EQ(VCOMM_OpenComm(nullptr, -1), -1);
}

TEST_F(PortLinkTest, SecondOpenIsRefusedAndCloseOfAClosedPortFails) {
    const LinkHandle h = VCOMM_OpenComm("LPT1", -1);
    ASSERT_EQ(h, 1);
    EXPECT_EQ(VCOMM_GetLastError(h), 0);
    EXPECT_EQ(VCOMM_OpenComm("lpt1:", -1), -2);
    EXPECT_TRUE(VCOMM_CloseComm(h));
    EXPECT_FALSE(VCOMM_CloseComm(h));
    EXPECT_EQ(VCOMM_GetLastError(h), -1);
    EXPECT_FALSE(VCOMM_CloseComm(0));
    EXPECT_FALSE(VCOMM_CloseComm(4));
    EXPECT_EQ(VCOMM_GetLastError(4), 0);
}

TEST_F(PortLinkTest, BadArgumentsAndZeroLengths) {
    const LinkHandle h = VCOMM_OpenComm("LPT1", -1);
    ASSERT_EQ(h, 1);
    uint8_t buffer[16] = {};
    int32_t count = 99;

    EXPECT_FALSE(VCOMM_ReadComm(h, buffer, -1, &count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(VCOMM_GetLastError(h), kBadArgument);
    EXPECT_FALSE(VCOMM_ReadComm(h, nullptr, 4, &count));
    EXPECT_FALSE(VCOMM_ReadComm(h, buffer, 4, nullptr));
    EXPECT_FALSE(VCOMM_WriteComm(h, nullptr, 4, &count));
    EXPECT_FALSE(VCOMM_WriteComm(h, buffer, -5, &count));
    EXPECT_EQ(VCOMM_GetLastError(h), kBadArgument);

    count = 99;
    EXPECT_TRUE(VCOMM_ReadComm(h, buffer, 0, &count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(VCOMM_GetLastError(h), 0);
    uint16_t compatibility = 2;
    ASSERT_TRUE(VCOMM_EscapeCommFunction(h, ESC1284_SET_OMODE, &compatibility, nullptr));
    count = 99;
    EXPECT_TRUE(VCOMM_WriteComm(h, buffer, 0, &count)) << std::hex << VCOMM_GetLastError(h);
    EXPECT_EQ(count, 0);

    // Escapes: unknown codes and missing pointers never reach the driver.
    uint32_t zero = 7;
    EXPECT_TRUE(VCOMM_EscapeCommFunction(h, ESC1284_ZERO, nullptr, &zero));
    EXPECT_EQ(zero, 0u);
    EXPECT_FALSE(VCOMM_EscapeCommFunction(h, ESC1284_ZERO, nullptr, nullptr));
    EXPECT_EQ(VCOMM_GetLastError(h), kBadArgument);
    EXPECT_FALSE(VCOMM_EscapeCommFunction(h, 14, nullptr, nullptr));
    EXPECT_FALSE(VCOMM_EscapeCommFunction(h, 24, buffer, buffer));
    EXPECT_FALSE(VCOMM_EscapeCommFunction(h, ESC1284_SET_IMODE, nullptr, nullptr));
    int32_t size = 0;
    EXPECT_TRUE(VCOMM_EscapeCommFunction(h, ESC1284_DEVICE_ID, &size, buffer));
    EXPECT_EQ(size, 0);
    // Only a size of 0 succeeds without reading; a negative size is a bad
    // argument, as the driver answers it.
    for (int32_t negative : {-1, INT32_MIN}) {
        size = negative;
        EXPECT_FALSE(VCOMM_EscapeCommFunction(h, ESC1284_DEVICE_ID, &size, buffer)) << negative;
        EXPECT_EQ(VCOMM_GetLastError(h), kBadArgument) << negative;
        EXPECT_EQ(size, 0) << negative;
    }
    EXPECT_TRUE(VCOMM_CloseComm(h));

    // A port that is not open.
    EXPECT_FALSE(VCOMM_ReadComm(h, buffer, 4, &count));
    EXPECT_EQ(VCOMM_GetLastError(h), kBadArgument);
    EXPECT_FALSE(VCOMM_EscapeCommFunction(h, ESC1284_PING, nullptr, nullptr));
    EXPECT_EQ(VCOMM_GetLastError(h), kBadArgument);
}

TEST_F(PortLinkTest, DeviceIdOnAnOpenAndOnAClosedPort) {
    const std::string text = "MFG:VH;MDL:Lumora Photo;CMD:PJL,MLC,PCL;CLS:PRINTER;DES:VH Lumora Photo Printer;";
    std::vector<uint8_t> id(300);
    int32_t length = -1;
    ASSERT_TRUE(VCOMM_GetDeviceId("LPT1", id.data(), int32_t(id.size()), &length));
    ASSERT_EQ(length, int32_t(text.size() + 2));
    EXPECT_EQ((id[0] << 8) | id[1], int(text.size() + 2));
    EXPECT_EQ(std::string(id.begin() + 2, id.begin() + length), text);

    const LinkHandle h = VCOMM_OpenComm("LPT1", -1);
    ASSERT_EQ(h, 1);
    length = -1;
    ASSERT_TRUE(VCOMM_GetDeviceId("LPT1", id.data(), int32_t(id.size()), &length));
    EXPECT_EQ(std::string(id.begin() + 2, id.begin() + length), text);

    int32_t size = int32_t(id.size());
    std::fill(id.begin(), id.end(), 0);
    ASSERT_TRUE(VCOMM_EscapeCommFunction(h, ESC1284_DEVICE_ID, &size, id.data()));
    EXPECT_EQ(std::string(id.begin() + 2, id.begin() + size), text);

    EXPECT_FALSE(VCOMM_GetDeviceId("LPT1", nullptr, 10, &length));
    EXPECT_FALSE(VCOMM_GetDeviceId("LPT1", id.data(), 0, &length));
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(VCOMM_GetDeviceId("COM1", id.data(), 10, &length));
}

TEST_F(PortLinkTest, CapabilitiesAndModes) {
    const LinkHandle h = VCOMM_OpenComm("LPT1", -1);
    ASSERT_EQ(h, 1);
    uint16_t caps = 0;
    ASSERT_TRUE(VCOMM_EscapeCommFunction(h, ESC1284_DEVICE_CAPS, nullptr, &caps));
    EXPECT_NE(caps & 0x0001, 0);
    uint32_t modes[2] = {};
    ASSERT_TRUE(VCOMM_EscapeCommFunction(h, ESC1284_DEFAULT_MODES, nullptr, modes));
    EXPECT_NE(modes[0], 0u);
    EXPECT_NE(modes[1], 0u);
    uint16_t nibble = 4;
    ASSERT_TRUE(VCOMM_EscapeCommFunction(h, ESC1284_SET_IMODE, &nibble, nullptr));
    uint16_t compatibility = 2;
    ASSERT_TRUE(VCOMM_EscapeCommFunction(h, ESC1284_SET_OMODE, &compatibility, nullptr));
    ASSERT_TRUE(VCOMM_EscapeCommFunction(h, ESC1284_CURRENT_MODES, nullptr, modes));
    EXPECT_EQ(modes[0], 4u);
    EXPECT_EQ(modes[1], 2u);
    uint16_t bad = 12;
    EXPECT_FALSE(VCOMM_EscapeCommFunction(h, ESC1284_SET_OMODE, &bad, nullptr));
    EXPECT_NE(VCOMM_GetLastError(h), 0);
    EXPECT_EQ(VCOMM_GetHWType(h), 0);
    EXPECT_EQ(VCOMM_GetPortType(h), 0);
}

TEST_F(PortLinkTest, WriteAndReadBack) {
    const LinkHandle h = VCOMM_OpenComm("LPT1", -1);
    ASSERT_EQ(h, 1);
    uint16_t compatibility = 2;
    ASSERT_TRUE(VCOMM_EscapeCommFunction(h, ESC1284_SET_OMODE, &compatibility, nullptr));
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    int32_t written = 0;
    ASSERT_TRUE(VCOMM_WriteComm(h, data.data(), int32_t(data.size()), &written)) << VCOMM_GetLastError(h);
    EXPECT_EQ(written, int32_t(data.size()));
    EXPECT_EQ(VCOMM_GetLastError(h), 0);

    // The simulated printer echoes what it received; nibble mode reads it back.
    uint16_t nibble = 4;
    ASSERT_TRUE(VCOMM_EscapeCommFunction(h, ESC1284_SET_IMODE, &nibble, nullptr));
    std::vector<uint8_t> back;
    for (int tries = 0; tries < 50 && back.size() < data.size(); ++tries) {
        uint8_t buffer[256];
        int32_t got = 0;
        ASSERT_TRUE(VCOMM_ReadComm(h, buffer, sizeof buffer, &got)) << VCOMM_GetLastError(h);
        back.insert(back.end(), buffer, buffer + got);
    }
    EXPECT_EQ(back, data);
}

TEST_F(PortLinkTest, OpenStateIsSharedBetweenProcesses) {
    const LinkHandle h = VCOMM_OpenComm("LPT1", -1);
    ASSERT_EQ(h, 1);
    ClientProcess other;
    ASSERT_EQ(other.ask("attach"), "ok");
    EXPECT_EQ(other.ask("open LPT1"), "-2");
    EXPECT_EQ(other.ask("zero 1"), "1"); // the handle is valid in every process
    EXPECT_EQ(other.ask("detach"), "ok");
    other.ask("exit");
    EXPECT_EQ(other.wait(), 0);
    // The other process's detach was not the last: the port stays open.
    EXPECT_EQ(VCOMM_OpenComm("LPT1", -1), -2);
    EXPECT_TRUE(VCOMM_CloseComm(h));
}

TEST_F(PortLinkTest, LastDetachClosesAPortThatAnotherProcessOpened) {
    ClientProcess opener;
    ASSERT_EQ(opener.ask("attach"), "ok");
    ASSERT_EQ(opener.ask("open LPT1"), "1");
    ASSERT_EQ(opener.ask("detach"), "ok"); // not the last: the port stays open
    EXPECT_EQ(VCOMM_OpenComm("LPT1", -1), -2);
    PortLinkLibrary::detach(); // the last: closes LPT1
    ASSERT_TRUE(PortLinkLibrary::attach().ok());
    const LinkHandle h = VCOMM_OpenComm("LPT1", -1);
    EXPECT_EQ(h, 1);
    VCOMM_CloseComm(h);
}

TEST_F(PortLinkTest, APortLeftOpenByAKilledProcessIsFreedAtTheNextAttach) {
    PortLinkLibrary::detach();
    {
        ClientProcess opener;
        ASSERT_EQ(opener.ask("attach"), "ok");
        ASSERT_EQ(opener.ask("open LPT1"), "1");
        opener.kill();
        opener.wait();
    }
    ASSERT_TRUE(PortLinkLibrary::attach().ok());
    // The dead process's driver handle, and with it the port, is closed
    // before the next request reaches the driver: no waiting for it.
    const LinkHandle h = VCOMM_OpenComm("LPT1", -1);
    EXPECT_EQ(h, 1);
    VCOMM_CloseComm(h);
}

// While another process (this one) keeps the library loaded, a port whose
// opener was killed is taken over by the next open: the driver closed the
// dead process's handle, and with it the port.
TEST_F(PortLinkTest, APortWhoseOpenerWasKilledIsTakenOverWhileTheLibraryStaysLoaded) {
    {
        ClientProcess opener;
        ASSERT_EQ(opener.ask("attach"), "ok");
        ASSERT_EQ(opener.ask("open LPT1"), "1");
        opener.kill();
        opener.wait();
    }
    const LinkHandle h = VCOMM_OpenComm("LPT1", -1);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(VCOMM_OpenComm("LPT1", -1), -2); // and it is ours now
    uint32_t zero = 1;
    EXPECT_TRUE(VCOMM_EscapeCommFunction(h, ESC1284_ZERO, nullptr, &zero));
    EXPECT_TRUE(VCOMM_CloseComm(h));
}

// A process killed while attached must not count for ever: the last live
// process's detach still closes the ports, even while another process keeps
// the driver itself loaded (so the driver does not close them on its own).
TEST_F(PortLinkTest, AKilledProcessDoesNotHoldUpTheLastDetach) {
    ASSERT_EQ(VCOMM_OpenComm("LPT1", -1), 1);
    {
        ClientProcess killed;
        ASSERT_EQ(killed.ask("attach"), "ok");
        killed.kill();
        killed.wait();
    }
    ClientProcess holder;
    ASSERT_EQ(holder.ask("driver"), "ok");
    ClientProcess late;
    ASSERT_EQ(late.ask("attach"), "ok");
    ASSERT_EQ(late.ask("detach"), "ok");
    EXPECT_EQ(VCOMM_OpenComm("LPT1", -1), -2);
    PortLinkLibrary::detach(); // the last live process: closes LPT1
    ASSERT_TRUE(PortLinkLibrary::attach().ok());
    EXPECT_EQ(VCOMM_OpenComm("LPT1", -1), 1);
}

// The printer's data stays in order across a change of input mode, whatever
// an ECP session had read ahead.
TEST_F(PortLinkTest, ReadsInAnotherModeContinueWhereTheLastLeftOff) {
    struct Case {
        uint16_t first, second;
    };
    const Case cases[] = {{6, 10}, {6, 8}, {6, 4}, {11, 10}, {11, 4}};
    for (const Case& c : cases) {
        const LinkHandle h = VCOMM_OpenComm("LPT1", -1);
        ASSERT_EQ(h, 1);
        uint16_t ecp = 6;
        ASSERT_TRUE(VCOMM_EscapeCommFunction(h, ESC1284_SET_OMODE, &ecp, nullptr));
        std::vector<uint8_t> data(512);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 13 + c.first);
        int32_t written = 0;
        ASSERT_TRUE(VCOMM_WriteComm(h, data.data(), int32_t(data.size()), &written)) << VCOMM_GetLastError(h);

        std::vector<uint8_t> back;
        auto read_in = [&](uint16_t mode, size_t limit) {
            uint16_t m = mode;
            ASSERT_TRUE(VCOMM_EscapeCommFunction(h, ESC1284_SET_IMODE, &m, nullptr)) << VCOMM_GetLastError(h);
            for (int tries = 0; tries < 50 && back.size() < limit; ++tries) {
                uint8_t buffer[64];
                int32_t got = 0;
                const int32_t want = int32_t(std::min<size_t>(sizeof buffer, limit - back.size()));
                ASSERT_TRUE(VCOMM_ReadComm(h, buffer, want, &got)) << VCOMM_GetLastError(h);
                back.insert(back.end(), buffer, buffer + got);
            }
        };
        read_in(c.first, 64);
        read_in(c.second, data.size());
        EXPECT_EQ(back, data) << "mode " << c.first << " then " << c.second;
        EXPECT_TRUE(VCOMM_CloseComm(h));
    }
}

// End to end: through the kernel host and the driver to the simulated
// printer, whose journal shows what arrived on the wire.
TEST_F(PortLinkTest, EndToEndThePrinterReceivesWhatWasWrittenPerChannel) {
    std::vector<uint8_t> id(256);
    int32_t length = 0;
    ASSERT_TRUE(VCOMM_GetDeviceId("LPT1", id.data(), int32_t(id.size()), &length));
    ASSERT_GT(length, 2);

    const LinkHandle h = VCOMM_OpenComm("LPT1", -1);
    ASSERT_EQ(h, 1);
    uint16_t ecp = 8, nibble = 4;
    ASSERT_TRUE(VCOMM_EscapeCommFunction(h, ESC1284_SET_OMODE, &ecp, nullptr)) << VCOMM_GetLastError(h);
    uint8_t channel = 2;
    ASSERT_TRUE(VCOMM_EscapeCommFunction(h, ESC1284_ECP_ADDR, &channel, nullptr)) << VCOMM_GetLastError(h);
    std::vector<uint8_t> data(4096);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    int32_t written = 0;
    ASSERT_TRUE(VCOMM_WriteComm(h, data.data(), int32_t(data.size()), &written)) << VCOMM_GetLastError(h);
    EXPECT_EQ(written, 4096);

    ASSERT_TRUE(VCOMM_EscapeCommFunction(h, ESC1284_SET_IMODE, &nibble, nullptr)) << VCOMM_GetLastError(h);
    uint8_t buffer[64];
    int32_t got = 0;
    ASSERT_TRUE(VCOMM_ReadComm(h, buffer, sizeof buffer, &got)) << VCOMM_GetLastError(h);
    EXPECT_GT(got, 0);
    EXPECT_TRUE(VCOMM_CloseComm(h));

    EXPECT_TRUE(eventually([] {
        const auto journal = qvr::sim::read_journal();
        return journal.received_on(2) == 4096 && !journal.events_with("termination done").empty();
    })) << qvr::vxd::testing::read_file(qvr::sim::journal_path());
    EXPECT_FALSE(qvr::sim::read_journal().events_with("channel address").empty());
}

// The library refuses to load when the driver cannot be opened (here a
// damaged driver module in the system directory), and so does every program
// linked against it.
TEST_F(PortLinkTest, WithoutTheDriverTheLibraryDoesNotLoadAndALinkedProgramDoesNotStart) {
    PortLinkLibrary::detach();
    {
        std::ofstream damaged(qvr::machine::system_dir() / "qvrportk.so");
        damaged << "not a driver";
    }
    ClientProcess loader;
    EXPECT_EQ(loader.ask("attach"), "fail");

    std::string output;
    FILE* linked = ::popen((std::string(QVR_LINKED_PROGRAM) + " 2>&1").c_str(), "r");
    ASSERT_NE(linked, nullptr);
    char chunk[256];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, linked))
        output.append(chunk, n);
    const int status = ::pclose(linked);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    EXPECT_EQ(output.find("started"), std::string::npos) << output;
    EXPECT_NE(output.find("failed to initialise"), std::string::npos) << output;

    std::filesystem::remove(qvr::machine::system_dir() / "qvrportk.so");
    ClientProcess later;
    EXPECT_EQ(later.ask("attach"), "ok");
}

TEST_F(PortLinkTest, ALinkedProgramStartsWithTheDriver) {
    FILE* linked = ::popen(QVR_LINKED_PROGRAM, "r");
    ASSERT_NE(linked, nullptr);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, linked), nullptr);
    EXPECT_STREQ(line, "started 0\n");
    EXPECT_EQ(::pclose(linked), 0);
}

TEST(MsTimeOut, WindowIsCircular) {
    uint32_t start = 0, end = 0;
    MsInitTimeOut(&start, &end, 60000);
    EXPECT_EQ(end, start + 60001);
    EXPECT_EQ(MsCheckTimeOut(start, end), 0);
    // Windows a minute wide, so a slow or loaded run still reads now inside
    // (or outside) of them.
    EXPECT_EQ(MsCheckTimeOut(start + 60000, start + 120000), 1);
    // A window that wraps past zero and holds now.
    EXPECT_EQ(MsCheckTimeOut(start + 0x80000000u, start + 60000), 0);
    EXPECT_EQ(MsCheckTimeOut(start + 60000, start + 0x80000000u), 1);
}
