// Parts of the kernel host, in this process: the driver table, the host log,
// the reading of a module's symbols and the published bus.

#include "platform/machine/Machine.h"
#include "platform/testing/TestMachine.h"
#include "platform/vxd/Device.h"
#include "platform/vxd/host/Backend.h"
#include "platform/vxd/host/VcommCompatibilityWrite.h"
#include "platform/vxd/host/HostLog.h"
#include "platform/vxd/host/HostedDrivers.h"
#include "platform/vxd/host/ModuleSymbols.h"
#include "platform/vxd/host/PublishedBus.h"
#include "sim/Journal.h"
#include "sim/Printer.h"
#include "platform/vxd/tests/HostTestSupport.h"

#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>

using namespace qvr::vxd;
using namespace qvr::vxd::host;
using namespace qvr::vxd::testing;
namespace fs = std::filesystem;

namespace {

// Where this build keeps the test modules: beside the test program.
fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

class HostPartsTest : public qvr::testing::MachineTest {};

TEST_F(HostPartsTest, NamesWhoseModuleWouldNotLoadLeaveNothingBehind) {
    auto bus = open_simulated_ports();
    ASSERT_TRUE(bus.ok()) << bus.error().describe();
    LowHeap heap(1u << 20);
    PortDevices ports(**bus);
    PerfService perf;
    fs::create_directories(qvr::machine::root() / "kernelhost");
    HostedDrivers drivers({build_dir()}, qvr::machine::root() / "kernelhost", **bus, heap, ports, perf,
                          debug_log_path());
    // Even rounds ask for TESTHOOK, a library that is there but has no driver descriptor; odd
    // rounds ask for NO1, NO3 and so on, a new missing name each time. An entry left by either
    // kind of failure would show in size() below.
    for (int i = 0; i < 200; ++i) {
        const std::string name = i % 2 ? "NO" + std::to_string(i) : "TESTHOOK";
        EXPECT_FALSE(drivers.open(name, uint32_t(i + 1), std::chrono::seconds(1)).ok()) << name;
    }
    EXPECT_EQ(drivers.size(), 0u);

    auto d = drivers.open("TESTDRV", 1, std::chrono::seconds(1));
    ASSERT_TRUE(d.ok()) << d.error().describe();
    drivers.close(**d, 1);
    EXPECT_EQ(drivers.size(), 1u) << "a driver that loaded keeps its entry (and what it knows of its module)";
}

TEST_F(HostPartsTest, HostLogKeepsToItsLimitAndKeepsThePreviousLog) {
    const fs::path log = qvr::machine::root() / "host.log";
    constexpr uint64_t limit = 64u << 10;
    open_host_log(log, limit);
    const std::string line(100, 'x');
    // Without counting anything host_log may add, the lines come to 313,890 bytes: 300,000 of x,
    // 10,890 digits and 3,000 line ends. That is more than four times the limit of 65,536, so the
    // log has to roll over several times.
    for (int i = 0; i < 3000; ++i)
        host_log(line + std::to_string(i));
    EXPECT_LE(fs::file_size(log), limit);
    EXPECT_LE(fs::file_size(log.string() + ".1"), limit);
    // More than half full means the log was set aside near its limit, not early.
    EXPECT_GT(fs::file_size(log.string() + ".1"), limit / 2);
    // The last line has to be in the current log, not in the one set aside.
    EXPECT_NE(read_file(log).find(line + "2999\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(log.string() + ".2"));
}

TEST_F(HostPartsTest, OnlyAModuleWithTheDescriptorDefinedCountsAsADriver) {
    // In these three checks the value_or default is the opposite of what is expected, so a read
    // error fails the check instead of passing for an answer.
    EXPECT_EQ(defines_data_symbol(build_dir() / "testdrv.so", "TESTDRV_DDB").value_or(false), true);
    // TESTDR is a mere prefix of the defined name, so this fails if names are compared by their
    // beginning.
    EXPECT_EQ(defines_data_symbol(build_dir() / "testdrv.so", "TESTDR").value_or(true), false);
    EXPECT_EQ(defines_data_symbol(build_dir() / "testhook.so", "TESTHOOK_DDB").value_or(true), false);
    // Not modules: a text file, an empty file, a truncated module.
    const fs::path text = qvr::machine::root() / "text.so";
    std::ofstream(text) << "not a module\n";
    EXPECT_FALSE(defines_data_symbol(text, "X_DDB").ok());
    const fs::path empty = qvr::machine::root() / "empty.so";
    // Braces are needed: with parentheses the statement would declare a stream named empty instead
    // of creating the file.
    std::ofstream{empty};
    EXPECT_FALSE(defines_data_symbol(empty, "X_DDB").ok());
    const fs::path cut = qvr::machine::root() / "cut.so";
    // The cut is made on a copy, because other tests load the module in the build directory.
    fs::copy_file(build_dir() / "testdrv.so", cut);
    // 200 bytes keep the whole ELF header, which takes 64 at most, so the error must come from
    // what is missing behind it.
    fs::resize_file(cut, 200);
    EXPECT_FALSE(defines_data_symbol(cut, "TESTDRV_DDB").ok());
    EXPECT_FALSE(defines_data_symbol(qvr::machine::root() / "missing.so", "X_DDB").ok());
}

// With tracing on, every byte the printer takes is logged.
TEST_F(HostPartsTest, TheJournalAndTheBusLogKeepTheNewestEventsOnly) {
    auto traced = qvr::sim::Bus::from_machine();
    ASSERT_TRUE(traced.ok());
    (*traced)->printer(0)->set_trace(qvr::sim::Printer::Trace::On);
    constexpr size_t kept = 100;
    const std::vector<uint8_t> data(2000, 0x41);
    {
        // The bus takes over the traced ports, and the scope destroys it before the journal is
        // read.
        PublishedBus bus(std::move(*traced), kept);
        const auto result = compatibility_write(bus, uint16_t(bus.bios_word(0x408)), data, 0, {});
        ASSERT_EQ(result.written, data.size());
    }
    const qvr::sim::Journal journal = qvr::sim::read_journal();
    EXPECT_GE(journal.events.size(), kept);
    // Anything from 100 to 200 events passes, which leaves room for trimming in batches. With 2000
    // traced bytes, an untrimmed journal would be far beyond that.
    EXPECT_LE(journal.events.size(), 2 * kept);
    EXPECT_EQ(journal.received_on(-1), data.size()) << "the byte counts are kept whole";
}

} // namespace
