// The driver shell through its control procedure, as the kernel host drives
// it: control messages, the client count, the dispatch of every code and
// the statistics registration.
#include "port_driver/DriverShell.h"
#include "port_driver/DeviceIoControl.h"
#include "port_driver/tests/ScriptedBus.h"
#include "port_driver/tests/TestServices.h"
#include "platform/testing/TestMachine.h"
#include "sim/Bus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qvr::port_driver {
namespace {

using testing::ScriptedBus;
using testing::TestServices;

// The tests send messages to the descriptor's control procedure: dynamic init first, then
// I/O-control calls, then dynamic exit. A call passes a block of 32-bit slots in which slot 0
// receives the result of the port operation; for calls on an open port, slot 1 holds the handle
// and the later slots hold addresses or values. There are therefore two answers to check, the one
// returned by the control procedure and the one in slot 0, and a call can succeed in the first
// while failing in the second. Most tests run on a scripted bus, and the last one uses simulated
// printers to see the effect on the cable.
constexpr uint32_t kUntouched = 0xC0FFEE00u;

class DriverShellTest : public ::testing::Test {
protected:
    // This runs after a failed assertion as well, so registrations and open ports do not outlast
    // the test. The exit message must therefore be harmless without an init before it, and also
    // when the test has already sent one.
    void TearDown() override { (void)control(vxd::kSysDynamicDeviceExit); }

    uint32_t control(uint32_t message, vxd::DeviceIoParams* params = nullptr) {
        return QVRPORTK_DDB.control(message, services, params);
    }

    // One I/O-control call with a block of `slots`, which comes back changed.
    uint32_t call(int32_t code, std::vector<uint32_t>& slots) {
        vxd::DeviceIoParams params;
        params.code = code;
        params.input = slots.data();
        // The size is given in bytes, not slots: a block of 5 slots is announced as 20.
        params.input_size = uint32_t(slots.size() * sizeof(uint32_t));
        return control(vxd::kW32DeviceIoControl, &params);
    }
    // Opening and closing a client handle carries no block, so the input stays unset here.
    uint32_t handle_event(int32_t code) {
        vxd::DeviceIoParams params;
        params.code = code;
        return control(vxd::kW32DeviceIoControl, &params);
    }

    // Memory below 4 GiB for what slots point at.
    template <typename T = uint8_t> T* low(size_t bytes) {
        // The tests do not free these blocks, which matters wherever live_blocks() is compared
        // with a number.
        return static_cast<T*>(services.heap_allocate(bytes));
    }
    // The cast drops the upper half of a 64-bit pointer, so it is only valid for memory obtained
    // from low() or directly from heap_allocate. The address of a local variable could come out
    // wrong.
    uint32_t address(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

    // Code 2 takes the address of the port name in slot 2 and returns the handle in slot 1. That
    // slot starts at 0, so an open that stores no handle returns 0. The expectation inside covers
    // the dispatch alone; a caller that cares about the port result must pass `result`.
    uint32_t open(const char* name, P1284Result* result = nullptr) {
        char* text = low<char>(16);
        std::strcpy(text, name);
        std::vector<uint32_t> block{kUntouched, 0, address(text)};
        EXPECT_EQ(call(2, block), vxd::kErrorSuccess);
        if (result)
            *result = int32_t(block[0]);
        return block[1];
    }

    // The host query writes one 32-bit handle per open port and reports the size in bytes, so 4
    // returned bytes mean one handle and 0 give an empty list. There is room for four handles.
    std::vector<uint32_t> open_handles() {
        uint32_t words[4] = {};
        vxd::DeviceIoParams params;
        params.output = words;
        params.output_size = sizeof words;
        EXPECT_EQ(control(vxd::kHostQueryPortHandles, &params), 0u);
        return std::vector<uint32_t>(words, words + params.bytes_returned / 4);
    }

    // Whole lines are compared, line ending included. That matters because the message for a
    // client open ends in \n\r while the others end in \r\n.
    bool logged(const std::string& line) {
        for (const std::string& l : services.debug_lines())
            if (l == line)
                return true;
        return false;
    }

    // The bus is declared before the services because they are constructed with a reference to it.
    ScriptedBus bus;
    TestServices services{bus};
};

TEST_F(DriverShellTest, DescriptorNamesTheDriver) {
    EXPECT_EQ(QVRPORTK_DDB.device_number, 0x39D6);
    EXPECT_EQ(QVRPORTK_DDB.major_version, 1);
    EXPECT_EQ(QVRPORTK_DDB.minor_version, 0);
    EXPECT_EQ(std::string(QVRPORTK_DDB.name, 8), "QVRPORTK");
    EXPECT_EQ(QVRPORTK_DDB.init_order, 0x80000000u);
    // Only functions 1 and 2 have an answer of their own; the values on either side of them and
    // the largest one must give 0. The V86 and protected-mode entries have to agree.
    const uint32_t answers[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {0xFFFFFFFFu, 0}};
    for (auto [function, answer] : answers) {
        EXPECT_EQ(QVRPORTK_DDB.v86_api(function), answer);
        EXPECT_EQ(QVRPORTK_DDB.pm_api(function), answer);
    }
    EXPECT_EQ(control(0x05), 0u) << "other control messages succeed";
}

TEST_F(DriverShellTest, DynamicInitRegistersFiveCountersInOrderAndExitRemovesThem) {
    ASSERT_EQ(control(vxd::kSysDynamicDeviceInit), 0u);
    EXPECT_TRUE(logged("QVRPORTK.VXD: Dynamic Init\r\n"));
    ASSERT_EQ(services.perf_servers().size(), 1u);
    std::vector<std::string> names;
    for (const auto& [handle, stat] : services.perf_stats()) {
        names.push_back(stat.name);
        // The registration holds a pointer to the driver's counter, not a value, so this reads the
        // live counter through it.
        EXPECT_EQ(*stat.counter, 0u);
    }
    const std::vector<std::string> expected{"Tamber forward bytes/sec", "ECP forward bytes/sec",
                                            "Nibble reverse bytes/sec", "Tamber reverse bytes/sec",
                                            "ECP reverse bytes/sec"};
    EXPECT_EQ(names, expected);

    ASSERT_EQ(control(vxd::kSysDynamicDeviceExit), 0u);
    EXPECT_TRUE(logged("QVRPORTK.VXD: Dynamic Exit\r\n"));
    EXPECT_TRUE(services.perf_servers().empty());
    EXPECT_TRUE(services.perf_stats().empty());
}

// Statistics are optional, so init must answer 0 in each row. When the third of the five is
// refused, the other four are still registered, which shows that a refusal does not end the loop.
TEST_F(DriverShellTest, TheDriverWorksTheSameWithoutOrWithRefusedStatistics) {
    struct Case {
        const char* what;
        void (*arrange)(TestServices&);
        size_t servers;
        size_t stats;
    };
    const Case cases[] = {
        {"no statistics service", [](TestServices& s) { s.set_perf_version(0); }, 0, 0},
        {"server refused", [](TestServices& s) { s.refuse_perf_server(true); }, 0, 0},
        {"third statistic refused", [](TestServices& s) { s.refuse_perf_stat(3); }, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs services that have not seen an init yet, so the fixture's own are left
        // aside.
        ScriptedBus fresh_bus;
        TestServices fresh{fresh_bus};
        c.arrange(fresh);
        ASSERT_EQ(QVRPORTK_DDB.control(vxd::kSysDynamicDeviceInit, fresh, nullptr), 0u);
        EXPECT_EQ(fresh.perf_servers().size(), c.servers);
        EXPECT_EQ(fresh.perf_stats().size(), c.stats);

        vxd::DeviceIoParams opened;
        opened.code = kIoctlOpenHandle;
        ASSERT_EQ(QVRPORTK_DDB.control(vxd::kW32DeviceIoControl, fresh, &opened), 0u);
        char* name = static_cast<char*>(fresh.heap_allocate(8));
        std::strcpy(name, "LPT1");
        uint32_t block[3] = {kUntouched, 0, address(name)};
        vxd::DeviceIoParams params;
        params.code = 2;
        params.input = block;
        params.input_size = sizeof block;
        // Opening a port is the proof that the driver is usable: the result slot changes from
        // kUntouched to 0 and a handle appears.
        EXPECT_EQ(QVRPORTK_DDB.control(vxd::kW32DeviceIoControl, fresh, &params), 0u);
        EXPECT_EQ(block[0], 0u);
        EXPECT_NE(block[1], 0u);

        // The exit is sent through the same services as the init. TearDown uses the fixture's
        // services and would not clean up these, which are destroyed at the end of the iteration.
        EXPECT_EQ(QVRPORTK_DDB.control(vxd::kSysDynamicDeviceExit, fresh, nullptr), 0u);
        EXPECT_TRUE(fresh.perf_servers().empty());
        EXPECT_TRUE(fresh.perf_stats().empty());
    }
}

// Codes 16 and 17 succeed without touching the block, and 16 does so even with no slots at all.
// Codes beyond 17 and negative ones such as -2 are not supported. A known code whose block is one
// slot too short is rejected before anything is written.
TEST_F(DriverShellTest, CodesOutsideTheTableAndEmptyHandlersLeaveTheBlockAlone) {
    ASSERT_EQ(control(vxd::kSysDynamicDeviceInit), 0u);
    struct Case {
        int32_t code;
        size_t slots;
        uint32_t answer;
    };
    const Case cases[] = {
        {16, 5, vxd::kErrorSuccess},
        {17, 1, vxd::kErrorSuccess},
        {16, 0, vxd::kErrorSuccess},
        {18, 5, vxd::kErrorNotSupported},
        {0x7FFFFFFF, 5, vxd::kErrorNotSupported},
        {-2, 5, vxd::kErrorNotSupported},
        // Blocks shorter than their code needs are not used.
        {4, 4, vxd::kErrorInvalidParameter},
        {2, 2, vxd::kErrorInvalidParameter},
        {1, 1, vxd::kErrorInvalidParameter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::vector<uint32_t> block(c.slots, kUntouched);
        std::vector<uint32_t> before = block;
        EXPECT_EQ(call(c.code, block), c.answer);
        EXPECT_EQ(block, before);
    }
    // With no input pointer at all, a code that needs a block gets the same answer as with a short
    // block.
    vxd::DeviceIoParams no_block;
    no_block.code = 3;
    EXPECT_EQ(control(vxd::kW32DeviceIoControl, &no_block), vxd::kErrorInvalidParameter);
}

TEST_F(DriverShellTest, AHandleThatIsNotAnOpenPortsIsNeverUsed) {
    ASSERT_EQ(control(vxd::kSysDynamicDeviceInit), 0u);
    P1284Result opened = 0;
    uint32_t handle = open("LPT1", &opened);
    ASSERT_EQ(opened, kP1284Ok);
    // The port is closed through the driver first, so `handle` becomes a value that was valid once
    // and no longer is.
    std::vector<uint32_t> close{kUntouched, handle};
    ASSERT_EQ(call(3, close), 0u);
    ASSERT_EQ(close[0], 0u);

    uint8_t* buffer = low(80);
    // The last entry points at readable memory that is not a context. A check for a non-zero or
    // readable address would let it through, so handles have to be matched against the open ports.
    const uint32_t bad_handles[] = {handle, 0, 1, 0xFFFFFFFFu, address(buffer)};
    for (uint32_t bad : bad_handles) {
        // Codes 1 and 2 are left out because their slot 1 is not a handle to be looked up.
        for (int32_t code : {3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15}) {
            SCOPED_TRACE(::testing::Message() << "code " << code << " handle " << bad);
            // Five slots are enough for each of these codes, so the refusal comes from the handle
            // and not from the size of the block.
            std::vector<uint32_t> block{kUntouched, bad, address(buffer), 10, kUntouched};
            EXPECT_EQ(call(code, block), vxd::kErrorSuccess);
            EXPECT_EQ(int32_t(block[0]), kP1284BadArgument);
        }
    }
}

TEST_F(DriverShellTest, EachHandlerWritesItsNameToTheDebugger) {
    ASSERT_EQ(control(vxd::kSysDynamicDeviceInit), 0u);
    ASSERT_EQ(handle_event(kIoctlOpenHandle), 0u);
    EXPECT_TRUE(logged("QVRPORTK.VXD: WIN32 DEVIOCTL supported here!\n\r"));
    uint32_t handle = open("LPT1");
    uint8_t* words = low(80);
    // Code 3 comes last because it closes the handle that the rows before it use.
    const std::pair<int32_t, const char*> handlers[] = {
        {1, "W32_P1284MapErrorProc"},
        {8, "W32_P1284SetInputModeProc"},
        {9, "W32_P1284SetOutputModeProc"},
        {10, "W32_P1284SetECPChanAddrProc"},
        {11, "W32_P1284PingProc"},
        {12, "W32_P1284GetDeviceCapProc"},
        {13, "W32_P1284GetDefaultModesProc"},
        {14, "W32_P1284GetCurrentModesProc"},
        {15, "W32_P1284GetDCBProc"},
        {5, "W32_P1284WriteProc"},
        {4, "W32_P1284ReadProc"},
        {6, "W32_P1284DeviceIDProc"},
        {3, "W32_P1284CloseProc"},
    };
    for (auto [code, name] : handlers) {
        std::vector<uint32_t> block{kUntouched, handle, address(words), 0, 0};
        EXPECT_EQ(call(code, block), 0u);
        EXPECT_TRUE(logged(std::string("QVRPORTK.VXD: ") + name + "\r\n")) << name;
    }
    EXPECT_TRUE(logged("QVRPORTK.VXD: W32_P1284OpenProc\r\n"));
}

TEST_F(DriverShellTest, TheQueriesCopyTheContextsFields) {
    ASSERT_EQ(control(vxd::kSysDynamicDeviceInit), 0u);
    uint32_t handle = open("LPT1");
    uint8_t* out = low(80);
    std::vector<uint32_t> block{kUntouched, handle, address(out)};
    ASSERT_EQ(call(15, block), 0u);
    ASSERT_EQ(block[0], 0u);
    DCB copy;
    // The context is copied out of the raw buffer before any mode is selected, and serves as the
    // reference for the queries that follow.
    std::memcpy(&copy, out, sizeof copy);
    EXPECT_EQ(copy.port_base, bus.base());
    EXPECT_EQ(copy.channel_pending, 1u);
    EXPECT_EQ(copy.output_timeout, 330u);

    // Select null output, then read back defaults (input, output) and the selection.
    std::vector<uint32_t> select{kUntouched, handle, 0x10001}; // low 16 bits used: mode 1
    ASSERT_EQ(call(9, select), 0u);
    EXPECT_EQ(select[0], 0u);
    // The fill pattern makes words that the query did not write stand out.
    std::memset(out, 0xAA, 8);
    block = {kUntouched, handle, address(out)};
    ASSERT_EQ(call(13, block), 0u);
    uint32_t modes[2];
    std::memcpy(modes, out, 8);
    EXPECT_EQ(modes[0], copy.default_input_mode);
    EXPECT_EQ(modes[1], copy.default_output_mode);
    block = {kUntouched, handle, address(out)};
    ASSERT_EQ(call(14, block), 0u);
    std::memcpy(modes, out, 8);
    // Selecting an output mode must leave the input mode as it was when the copy was taken, and
    // must not alter the defaults checked above.
    EXPECT_EQ(modes[0], copy.input_mode);
    EXPECT_EQ(modes[1], uint32_t(P1284_MODE_NULL));

    std::memset(out, 0xAA, 4);
    block = {kUntouched, handle, address(out)};
    ASSERT_EQ(call(12, block), 0u);
    uint16_t caps;
    std::memcpy(&caps, out, 2);
    EXPECT_EQ(caps, copy.device_caps);
    EXPECT_EQ(out[2], 0xAA) << "the device capabilities are a 16-bit word";

    block = {kUntouched, handle, 0};
    ASSERT_EQ(call(15, block), 0u);
    EXPECT_EQ(int32_t(block[0]), kP1284BadArgument) << "no buffer";
}

// Two client opens bring the count to 2. The first close takes it to 1, answers plain success and
// leaves the port usable. The second takes it to 0, closes the port that no one closed explicitly
// and answers kIoctlAnswerLastClose.
TEST_F(DriverShellTest, PortsStayOpenUntilTheLastClientHandleCloses) {
    ASSERT_EQ(control(vxd::kSysDynamicDeviceInit), 0u);
    ASSERT_EQ(handle_event(kIoctlOpenHandle), 0u);
    ASSERT_EQ(handle_event(kIoctlOpenHandle), 0u);
    uint32_t handle = open("LPT1");
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(open_handles(), std::vector<uint32_t>{handle});

    EXPECT_EQ(handle_event(kIoctlCloseHandle), vxd::kErrorSuccess);
    EXPECT_EQ(open_handles(), std::vector<uint32_t>{handle});
    EXPECT_TRUE(services.comm_is_open("LPT1"));

    EXPECT_EQ(handle_event(kIoctlCloseHandle), kIoctlAnswerLastClose);
    EXPECT_TRUE(open_handles().empty());
    EXPECT_FALSE(services.comm_is_open("LPT1"));
    // What remains allocated are the test's own buffers (one per open call).
    EXPECT_EQ(services.live_blocks(), 1u);
}

} // namespace
} // namespace qvr::port_driver

namespace qvr::port_driver {
namespace {

TEST(DriverShellOnTheWire, TheLastCloseTerminatesEveryOpenPortOnTheWire) {
    qvr::testing::TestMachine machine;
    sim::PortConfigs ports;
    for (int i : {0, 1}) {
        sim::PortConfig config;
        config.chip.kind = sim::ChipKind::Standard;  // the open negotiates software ECP output
        config.chip.base = i == 0 ? 0x378 : 0x278;
        ports[size_t(i)] = config;
    }
    sim::Bus bus(ports);
    TestServices services{bus};
    auto control = [&](uint32_t message, vxd::DeviceIoParams* params) {
        return QVRPORTK_DDB.control(message, services, params);
    };
    ASSERT_EQ(control(vxd::kSysDynamicDeviceInit, nullptr), 0u);
    vxd::DeviceIoParams handle_open;
    handle_open.code = kIoctlOpenHandle;
    ASSERT_EQ(control(vxd::kW32DeviceIoControl, &handle_open), 0u);
    // The ports are opened in the reverse of their index order, so the cleanup cannot depend on
    // LPT1 having been opened first.
    for (const char* name : {"LPT2", "LPT1"}) {
        char* text = static_cast<char*>(services.heap_allocate(8));
        std::strcpy(text, name);
        uint32_t block[3] = {kUntouched, 0, uint32_t(reinterpret_cast<uintptr_t>(text))};
        vxd::DeviceIoParams params;
        params.code = 2;
        params.input = block;
        params.input_size = sizeof block;
        ASSERT_EQ(control(vxd::kW32DeviceIoControl, &params), 0u);
        ASSERT_EQ(block[0], 0u) << name;
    }
    // Both printers must be in ECP mode beforehand, otherwise the last close would have nothing to
    // terminate.
    ASSERT_EQ(bus.printer(0)->mode(), sim::PeripheralMode::Ecp);
    ASSERT_EQ(bus.printer(1)->mode(), sim::PeripheralMode::Ecp);
    // The open already logged terminations from its mode trials. Clearing the log leaves only
    // those caused by the close, one for each port.
    bus.log().clear();

    vxd::DeviceIoParams handle_close;
    handle_close.code = kIoctlCloseHandle;
    EXPECT_EQ(control(vxd::kW32DeviceIoControl, &handle_close), kIoctlAnswerLastClose);
    EXPECT_EQ(bus.log().of_kind(sim::EventKind::TerminationDone).size(), 2u) << bus.log().dump();
    EXPECT_EQ(bus.printer(0)->mode(), sim::PeripheralMode::Compatibility);
    EXPECT_EQ(bus.printer(1)->mode(), sim::PeripheralMode::Compatibility);
    EXPECT_EQ(services.open_comm_ports(), 0);
    // This test has no fixture whose TearDown would send the exit, so it sends the message itself.
    EXPECT_EQ(control(vxd::kSysDynamicDeviceExit, nullptr), 0u);
}

} // namespace
} // namespace qvr::port_driver
