// The kernel host under careless and hostile clients: each case is one way a
// client could take the host from everyone else, and each checks that the
// others are still served.

#include "platform/machine/Machine.h"
#include "platform/testing/TestMachine.h"
#include "platform/vxd/Device.h"
#include "platform/vxd/IoControlLayout.h"
#include "platform/vxd/host/KernelHost.h"
#include "platform/vxd/tests/HostTestSupport.h"

#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

using namespace qvr::vxd;
using namespace qvr::vxd::testing;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

constexpr const char* kTestDriver = "\\\\.\\TESTDRV.VXD";
constexpr uint32_t kUntouched = 0xC0FFEE00;

class HostileClientTest : public qvr::testing::MachineTest {};

TEST_F(HostileClientTest, ClientsCannotSendTheHostsOwnOpenAndCloseCodes) {
    auto mine = Device::open(kTestDriver);
    auto theirs = Device::open(kTestDriver);
    ASSERT_TRUE(mine.ok() && theirs.ok());
    for (int32_t code : {0, -1, -1}) {
        uint32_t block[2] = {kUntouched, 0};
        auto answer = theirs->io_control(code, block, sizeof block, nullptr, 0, nullptr);
        ASSERT_TRUE(answer.ok()) << code;
        EXPECT_EQ(*answer, uint32_t(kErrorAccessDenied)) << code;
        EXPECT_EQ(block[0], kUntouched) << code;
    }
    EXPECT_EQ(debug_lines("TESTDRV: open").size(), 2u);
    EXPECT_THAT(debug_lines("TESTDRV: close"), IsEmpty());
    EXPECT_GT(calls_since_load(*mine), 0u);
}

// A client that asks for a reply larger than a socket holds and never
// reads it; it reports once the reply has begun to come.
int never_reads(Child& c) {
    RawClient raw;
    if (raw.open(kTestDriver) != 0)
        return 1;
    // Code 7: a device ID by name into an 8 MiB buffer, which comes back whole.
    const uint32_t size = 8u << 20;
    const uint32_t block[5] = {0, 1, 2, size, 0};
    wire::Writer w;
    w.u32(7).bytes({reinterpret_cast<const uint8_t*>(block), sizeof block}).u32(0);
    w.u32(1).text("LPT1").u32(1).bytes(std::vector<uint8_t>(size, 0));
    if (!raw.send(wire::Kind::IoControl, w))
        return 2;
    pollfd p{raw.fd(), POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0)
        return 3;
    c.report("replying");
    for (;;)
        ::pause();
}

// A well-behaved driver handle beside a client that never reads its reply.
class NeverReadingClientTest : public HostileClientTest {
protected:
    void start(uint32_t stall_limit_ms) {
        write_host_settings("reply_stall_limit_ms=" + std::to_string(stall_limit_ms) + "\n");
        auto d = Device::open(kTestDriver);
        ASSERT_TRUE(d.ok()) << d.error().describe();
        m_good.emplace(std::move(*d));
        m_stalled = std::make_unique<Child>(never_reads);
        ASSERT_EQ(m_stalled->next_report(), "replying");
    }
    void TearDown() override {
        if (m_stalled)
            m_stalled->kill();
    }

    std::optional<Device> m_good;
    std::unique_ptr<Child> m_stalled;
};

TEST_F(NeverReadingClientTest, HoldsUpNobody) {
    ASSERT_NO_FATAL_FAILURE(start(600000));
    EXPECT_TRUE(ends_in_time([&] { EXPECT_GT(calls_since_load(*m_good), 0u); }, [&] { m_stalled->kill(); }));
    EXPECT_THAT(debug_lines("TESTDRV: close"), IsEmpty()) << "its handle is still open";
}

TEST_F(NeverReadingClientTest, IsCutOffAlone) {
    ASSERT_NO_FATAL_FAILURE(start(200));
    // Its handle is closed while it lives on; the good handle stays.
    EXPECT_TRUE(eventually([] { return debug_lines("TESTDRV: close").size() == 1; }));
    EXPECT_GT(calls_since_load(*m_good), 0u);
    EXPECT_THAT(read_file(host_log_path()), HasSubstr("replies backed up; cut off"));
}

struct Claim {
    const char* name;
    bool after_open;      // sent on an open statistics handle, or as the first message
    wire::Kind kind;
    uint32_t size;
};

// A claim beyond what its kind can need ends the connection at once,
// before the host waits for (or takes memory for) the body.
TEST_F(HostileClientTest, AClaimBeyondWhatItsKindNeedsEndsTheConnection) {
    auto keep_host = Device::open(kTestDriver);
    ASSERT_TRUE(keep_host.ok());
    const Claim claims[] = {
        {"open of 17 MiB", false, wire::Kind::OpenDevice, wire::kMaxBody},
        {"open longer than a name", false, wire::Kind::OpenMonitor, 4 + kMaxStringBytes + 1},
        {"close with a body", false, wire::Kind::Close, 1u << 20},
        {"unknown kind", false, wire::Kind(77), 1u << 20},
        {"clear error with a body", true, wire::Kind::PortClearError, 1u << 20},
        {"write beyond a write's bound", true, wire::Kind::PortWrite, 4 + kMaxDataBytes + 1},
        {"time-outs of 16 MiB", true, wire::Kind::PortSetTimeouts, 16u << 20},
    };
    for (const Claim& c : claims) {
        RawClient raw;
        ASSERT_TRUE(raw.valid());
        if (c.after_open) {
            ASSERT_EQ(raw.open("", wire::Kind::OpenMonitor), 0) << c.name;
        }
        ASSERT_TRUE(raw.send_header(c.size, uint32_t(c.kind))) << c.name;
        EXPECT_TRUE(raw.ended_by_host()) << c.name;
    }
    EXPECT_GT(calls_since_load(*keep_host), 0u);
}

// A message begun and left unfinished holds the connection's thread and
// the memory of its body only until the stall limit: then the connection ends.
TEST_F(HostileClientTest, AMessageLeftUnfinishedEndsTheConnectionAtTheStallLimit) {
    write_host_settings("reply_stall_limit_ms=200\n");
    auto keep_host = Device::open(kTestDriver);
    ASSERT_TRUE(keep_host.ok());
    struct Unfinished {
        const char* name;
        size_t header_bytes; // of the header's 8
        size_t body_bytes;   // of the 4096 it claims
    } cases[] = {{"half a header", 4, 0}, {"a header alone", 8, 0}, {"half a body", 8, 2048}};
    for (const Unfinished& c : cases) {
        RawClient raw;
        ASSERT_TRUE(raw.valid());
        ASSERT_EQ(raw.open("", wire::Kind::OpenMonitor), 0) << c.name;
        std::vector<uint8_t> bytes(8 + c.body_bytes, 0);
        const uint32_t head[2] = {4096, uint32_t(wire::Kind::PortWrite)};
        std::memcpy(bytes.data(), head, sizeof head);
        bytes.resize(c.header_bytes + c.body_bytes);
        ASSERT_EQ(::send(raw.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())) << c.name;
        EXPECT_TRUE(raw.ended_by_host()) << c.name;
    }
    EXPECT_GT(calls_since_load(*keep_host), 0u);
}

TEST_F(HostileClientTest, ConnectionsBeyondTheCapOfAProcessAreRefusedAndOthersStillOpen) {
    auto keep_host = Device::open(kTestDriver);
    ASSERT_TRUE(keep_host.ok());
    std::vector<RawClient> raws;
    size_t opened = 1, refused = 0;
    // The handle above is one of this process's connections.
    for (size_t i = 0; i + 1 < host::kMaxConnectionsPerProcess + 4; ++i) {
        RawClient raw;
        ASSERT_TRUE(raw.valid());
        const int64_t error = raw.open("", wire::Kind::OpenMonitor);
        if (error == 0)
            ++opened;
        else if (error == kErrorTooManyOpenFiles)
            ++refused;
        raws.push_back(std::move(raw));
    }
    EXPECT_EQ(opened, host::kMaxConnectionsPerProcess);
    EXPECT_EQ(refused, 4u);
    EXPECT_EQ(Device::open(kTestDriver).error().code, kErrorTooManyOpenFiles);
    Child other([](Child& c) {
        auto d = Device::open(kTestDriver);
        c.report(d ? "open" : d.error().describe());
        return 0;
    });
    EXPECT_EQ(other.next_report(), "open");
    raws.clear();
    EXPECT_TRUE(eventually([] { return Device::open(kTestDriver).ok(); }));
}

TEST_F(HostileClientTest, ConnectionsBeyondTheCapOfTheMachineAreRefused) {
    auto keep_host = Device::open(kTestDriver);
    ASSERT_TRUE(keep_host.ok());
    const size_t per_child = host::kMaxConnectionsPerProcess - 4;
    const size_t children_needed = host::kMaxConnections / per_child + 1;
    std::vector<std::unique_ptr<Child>> children;
    for (size_t i = 0; i < children_needed; ++i)
        children.push_back(std::make_unique<Child>([per_child](Child& c) {
            std::vector<RawClient> raws;
            size_t opened = 0, refused = 0;
            for (size_t k = 0; k < per_child; ++k) {
                RawClient raw;
                const int64_t error = raw.valid() ? raw.open("", wire::Kind::OpenMonitor) : -1;
                opened += error == 0;
                refused += error == kErrorTooManyOpenFiles;
                raws.push_back(std::move(raw));
            }
            c.report(std::to_string(opened) + " " + std::to_string(refused));
            c.wait_for_go();
            return 0;
        }));
    size_t opened = 1, refused = 0;
    for (auto& c : children) {
        size_t o = 0, r = 0;
        ASSERT_EQ(std::sscanf(c->next_report().c_str(), "%zu %zu", &o, &r), 2);
        opened += o;
        refused += r;
    }
    EXPECT_EQ(opened, host::kMaxConnections);
    EXPECT_EQ(opened + refused, children_needed * per_child + 1);
    for (auto& c : children)
        c->go();
}

// The host started by a process with few descriptors runs out of them.
TEST_F(HostileClientTest, ConnectionsBeyondTheDescriptorsTheHostHasAreRefusedNotLeftWaiting) {
    Child starter([](Child& c) {
        const rlimit few{40, 40};
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0)
            return 1;
        auto d = Device::open(kTestDriver);
        c.report(d ? "open" : d.error().describe());
        c.wait_for_go();
        return 0;
    });
    ASSERT_EQ(starter.next_report(), "open");
    std::vector<RawClient> raws;
    size_t answered = 0, refused = 0;
    for (int i = 0; i < 60; ++i) {
        RawClient raw;
        ASSERT_TRUE(raw.valid());
        const int64_t error = raw.open("", wire::Kind::OpenMonitor);
        answered += error == 0;
        refused += error == kErrorTooManyOpenFiles || (error == -1 && raw.ended_by_host(std::chrono::seconds(0)));
        raws.push_back(std::move(raw));
    }
    EXPECT_GT(answered, 0u);
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(answered + refused, 60u) << "a connection was left without an answer";
    raws.clear();
    EXPECT_TRUE(eventually([] { return Device::open(kTestDriver).ok(); }));
    starter.go();
    EXPECT_EQ(starter.wait(), 0);
}

// A library that opens a driver as it loads would, loaded as a driver, open
// one inside the host while its opener holds the start lock.
TEST_F(HostileClientTest, AModuleThatIsNotADriverIsNeverLoaded) {
    auto hook = Device::open("\\\\.\\TESTHOOK.VXD");
    ASSERT_FALSE(hook.ok());
    EXPECT_EQ(hook.error().code, kErrorFileNotFound);
    EXPECT_THAT(hook.error().what, HasSubstr("not a driver"));
    EXPECT_FALSE(std::filesystem::exists(qvr::machine::root() / "testhook.loaded"));
    auto d = Device::open(kTestDriver);
    ASSERT_TRUE(d.ok()) << d.error().describe();
    EXPECT_GT(calls_since_load(*d), 0u);
}

TEST_F(HostileClientTest, ADriverWhoseLoadStallsHoldsUpNoOtherDriver) {
    Child stalling([](Child& c) {
        auto d = Device::open("\\\\.\\TESTSTL.VXD");
        c.report(d ? "open" : d.error().describe());
        return 0;
    });
    ASSERT_TRUE(eventually([] { return debug_lines("TESTDRV: init stalls").size() == 1; }));
    auto release = [] { std::ofstream(qvr::machine::root() / "release-init") << "go\n"; };
    EXPECT_TRUE(ends_in_time(
        [] {
            auto d = Device::open(kTestDriver);
            ASSERT_TRUE(d.ok()) << d.error().describe();
            EXPECT_GT(calls_since_load(*d), 0u);
        },
        release));
    release();
    EXPECT_EQ(stalling.next_report(), "open");
}

} // namespace
