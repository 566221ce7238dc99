// Driver handles across real processes: loading, codes 0 and -1, the death
// of a client, unloading with the last handle and loading afresh.

#include "platform/testing/TestMachine.h"
#include "platform/vxd/Device.h"
#include "platform/vxd/tests/HostTestSupport.h"

#include "platform/machine/Machine.h"
#include "platform/vxd/Wire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/stat.h>

using namespace qvr::vxd;
using namespace qvr::vxd::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

constexpr const char* kTestDriver = "\\\\.\\TESTDRV.VXD";

// Counts hosts by the line each one logs once it is up, so a host that failed to start is not
// counted.
size_t hosts_started() {
    const std::string log = read_file(host_log_path());
    size_t hosts = 0;
    for (size_t at = log.find("listening"); at != std::string::npos; at = log.find("listening", at + 1))
        ++hosts;
    return hosts;
}

class DriverHostingTest : public qvr::testing::MachineTest {};

TEST_F(DriverHostingTest, TwoProcessesOpenAndCloseInOrder) {
    Child a([](Child& c) {
        auto d = Device::open(kTestDriver);
        c.report(d ? "open" : d.error().describe());
        c.wait_for_go();
        return 0;
    });
    ASSERT_EQ(a.next_report(), "open");
    Child b([](Child& c) {
        auto d = Device::open(kTestDriver);
        c.report(d ? "open" : d.error().describe());
        c.wait_for_go();
        return 0;
    });
    ASSERT_EQ(b.next_report(), "open");
    // The second process is released only after the first one's close is logged; otherwise the two
    // closes could appear in either order and the exact list below would not hold.
    a.go();
    ASSERT_EQ(a.wait(), 0);
    ASSERT_TRUE(eventually([] { return debug_lines("TESTDRV: close").size() == 1; }));
    b.go();
    ASSERT_EQ(b.wait(), 0);
    ASSERT_TRUE(eventually([] { return debug_lines("TESTDRV: exit").size() == 1; }));
    EXPECT_THAT(debug_lines("TESTDRV:"), ElementsAre("TESTDRV: init", "TESTDRV: open 1", "TESTDRV: open 2",
                                                     "TESTDRV: close 1", "TESTDRV: close 2", "TESTDRV: exit"));
    EXPECT_TRUE(eventually(host_gone));
}

TEST_F(DriverHostingTest, KilledProcessHasItsHandlesClosed) {
    auto mine = Device::open(kTestDriver);
    ASSERT_TRUE(mine.ok()) << mine.error().describe();
    Child victim([](Child& c) {
        // Two handles in one process, so that the close count of 2 below shows that both were
        // closed, not just one.
        auto d1 = Device::open(kTestDriver);
        auto d2 = Device::open(kTestDriver);
        c.report(d1 && d2 ? "open" : "failed");
        // pause returns after a handled signal, hence the loop: the child must end by being
        // killed, without running the destructors that would close its handles itself.
        for (;;)
            ::pause();
        return 0;
    });
    ASSERT_EQ(victim.next_report(), "open");
    victim.kill();
    ASSERT_TRUE(eventually([] { return debug_lines("TESTDRV: close").size() == 2; }));
    // The driver stays loaded for the handle still open.
    EXPECT_TRUE(debug_lines("TESTDRV: exit").empty());
    // An answered call shows that the surviving handle still works, beyond the missing exit line.
    EXPECT_GT(calls_since_load(*mine), 0u);
}

// A process seen to have died holds nothing at anyone's next request, even
// when the host is slow to see its connection end; whether it has been
// reaped or not (a waiter other than its parent learns of its end before).
enum class Reaped { Yes, No };

// Shared by the two tests below. The configured delay makes the host slow to act on a lost
// connection, so the close seen here has to come from the next request, not from the connection
// ending. The parameter chooses whether the dead process has been reaped by then.
void a_dead_holder_has_its_handle_closed_before_the_next_request(Reaped reaped) {
    write_host_settings("departed_close_delay_ms=300\n");
    auto mine = Device::open(kTestDriver);
    ASSERT_TRUE(mine.ok()) << mine.error().describe();
    Child victim([](Child& c) {
        auto d = Device::open(kTestDriver);
        c.report(d ? "open" : "failed");
        for (;;)
            ::pause();
        return 0;
    });
    ASSERT_EQ(victim.next_report(), "open");
    if (reaped == Reaped::Yes) {
        victim.kill();
    } else {
        ::kill(victim.pid(), SIGKILL);
        // A plain kill leaves the child as a zombie, and this waits until it is one. The stat line
        // reads like "123 (name) Z 1", and the name may itself contain a parenthesis, so the state
        // is looked for after the last one.
        ASSERT_TRUE(eventually([&] {
            const std::string stat = read_file("/proc/" + std::to_string(victim.pid()) + "/stat");
            const size_t end = stat.rfind(')');
            return end != std::string::npos && stat.compare(end, 3, ") Z") == 0;
        }));
    }
    EXPECT_GT(calls_since_load(*mine), 0u);
    // Checked at once instead of with eventually: the request just made must not have been
    // answered before the dead process's handle was closed.
    EXPECT_EQ(debug_lines("TESTDRV: close").size(), 1u);
    auto next = Device::open(kTestDriver);
    ASSERT_TRUE(next.ok()) << next.error().describe();
}

TEST_F(DriverHostingTest, AProcessSeenDeadHasItsHandlesClosedBeforeTheNextRequest) {
    a_dead_holder_has_its_handle_closed_before_the_next_request(Reaped::Yes);
}

TEST_F(DriverHostingTest, AProcessThatEndedUnreapedHasItsHandlesClosedBeforeTheNextRequest) {
    a_dead_holder_has_its_handle_closed_before_the_next_request(Reaped::No);
}

class FreshStateTest : public DriverHostingTest, public ::testing::WithParamInterface<const char*> {};

// TESTRES is a module the system would keep mapped: the host loads a copy.
INSTANTIATE_TEST_SUITE_P(Modules, FreshStateTest, ::testing::Values("\\\\.\\TESTDRV.VXD", "\\\\.\\TESTRES.VXD"),
                         [](const auto& info) { return std::string(info.index == 0 ? "Unloadable" : "Resident"); });

// The call count kept by the driver is the probe for fresh state: it reaches 2 on the first load
// and must start again at 1 on each later one. Both modules log under the same TESTDRV prefix, so
// the log checks serve either parameter.
TEST_P(FreshStateTest, LastCloseUnloadsAndNextOpenLoadsFreshState) {
    const char* driver = GetParam();
    {
        auto d = Device::open(driver);
        ASSERT_TRUE(d.ok()) << d.error().describe();
        EXPECT_EQ(calls_since_load(*d), 1u);
        EXPECT_EQ(calls_since_load(*d), 2u);
    }
    // The close returned after the driver saw -1 and went.
    EXPECT_EQ(debug_lines("TESTDRV: exit").size(), 1u);
    // The debug log carries on across loads, so the second load must bring the init lines to 2 and
    // the third to 3. Each pass closes its handle at the end, which unloads the driver for the
    // next.
    for (int load = 2; load <= 3; ++load) {
        auto again = Device::open(driver);
        ASSERT_TRUE(again.ok()) << again.error().describe();
        EXPECT_EQ(calls_since_load(*again), 1u);
        EXPECT_EQ(debug_lines("TESTDRV: init").size(), size_t(load));
    }
}

TEST_F(DriverHostingTest, OpenRightAfterTheHostWentStartsAnother) {
    // Each open comes as soon as the last host stopped listening, while it
    // may still be on its way out.
    for (int i = 0; i < 20; ++i) {
        {
            auto d = Device::open(kTestDriver);
            ASSERT_TRUE(d.ok()) << i << ": " << d.error().describe();
        }
        ASSERT_TRUE(eventually(host_gone));
    }
    // One host per round: a smaller count would mean that some open was served by a host from an
    // earlier round.
    EXPECT_EQ(hosts_started(), 20u);
}

TEST_F(DriverHostingTest, DriverThatCannotBeLoadedFailsTheOpen) {
    // A missing module, a name with a directory step, an overlong name, and two names without the
    // device prefix, LPT4 being past the last port, LPT3. Each must give the same error code.
    for (const char* name : {"\\\\.\\NOSUCH.VXD", "\\\\.\\../TESTDRV.VXD", "\\\\.\\TOOLONGNAME.VXD", "COM1", "LPT4"}) {
        auto d = Device::open(name);
        ASSERT_FALSE(d.ok()) << name;
        EXPECT_EQ(d.error().code, kErrorFileNotFound) << name;
    }
    // The message names the module file in lower case, although the device name was given in upper
    // case.
    auto d = Device::open("\\\\.\\NOSUCH.VXD");
    EXPECT_THAT(d.error().what, HasSubstr("nosuch.so not found"));
}

// Eight processes open the driver with nothing to order them, so several may find no host and try
// to start one. Each keeps its handle until told to go, so the counts are taken while all eight
// are open.
TEST_F(DriverHostingTest, RacingOpenersShareOneHost) {
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < 8; ++i)
        children.push_back(std::make_unique<Child>([](Child& c) {
            auto d = Device::open(kTestDriver);
            c.report(d ? "open" : d.error().describe());
            c.wait_for_go();
            return 0;
        }));
    // All reports are collected before anything is counted; the logs could still be growing
    // otherwise.
    for (auto& c : children)
        EXPECT_EQ(c->next_report(), "open");
    EXPECT_EQ(hosts_started(), 1u);
    EXPECT_EQ(debug_lines("TESTDRV: init").size(), 1u);
    EXPECT_EQ(debug_lines("TESTDRV: open").size(), 8u);
    for (auto& c : children) {
        c->go();
        EXPECT_EQ(c->wait(), 0);
    }
    EXPECT_TRUE(eventually(host_gone));
}

// The handle stays open for the whole test, so the host is still running while its socket and logs
// are examined.
TEST_F(DriverHostingTest, HostFilesArePrivateToTheUser) {
    auto d = Device::open(kTestDriver);
    ASSERT_TRUE(d.ok());
    for (const auto& path : {wire::socket_path(), qvr::machine::runtime_dir(), debug_log_path().parent_path(),
                             debug_log_path(), host_log_path(), wire::start_lock_path()}) {
        // lstat examines the entry itself, not what a symbolic link points to. The mask keeps the
        // group and other bits: mode 0600 gives 0, while 0640 gives 040 and fails.
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 077, 0u) << path;
    }
}

} // namespace
