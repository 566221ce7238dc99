// The tests' results against the simulated printer on LPT1: what the passing
// tests record, and each fault the printer can show (its loopback faults and
// conditions changed with qvrsim while it runs, its device ID and abilities
// from its printer file).

#include "cable_test/CableTests.h"
#include "cable_test/tests/CableSimFixture.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <set>
#include <string>

namespace qvr::cable::testing {
namespace {

int loopback(const CableLink& link, LoopbackShared* keep_shared = nullptr) {
    auto shared = make_loopback_shared(0);
    EXPECT_TRUE(shared);
    const int result = int(LoopbackWorker(link, *shared));
    if (keep_shared)
        keep_shared->exchanges.store(shared->exchanges.load());
    return result;
}

TEST_F(CableSimTest, EachTestPassesOnTheProductsPrinterAndRecordsItsRates) {
    EXPECT_EQ(int(PortReady(link(), 0)), kPassed);
    EXPECT_EQ(int(PortReady(link(), 3)), kPortDoesNotOpen) << "there is no LPT4";

    EXPECT_EQ(int(ForwardTest(link(), 0, 0)), kPassed);
    const long rate = std::atol(driver_value("AvgRate").c_str());
    EXPECT_GT(rate, 0);
    EXPECT_EQ(driver_value("Compression"), rate < kCompressionBelow ? "1" : "0");
    EXPECT_EQ(driver_value("AvgBackRate"), "(none)");

    auto shared = make_loopback_shared(0);
    ASSERT_TRUE(shared);
    EXPECT_EQ(int(LoopbackWorker(link(), *shared)), kPassed);
    EXPECT_EQ(shared->exchanges.load(), uint32_t(kLoopbackPasses * kExchangesPerPass));
    EXPECT_GT(std::atol(driver_value("AvgBackRate").c_str()), 0);

    // A port someone holds open does not open for the readiness check.
    uint16_t size = 1024, handle = 0;
    ASSERT_EQ(link().open_channel(0, 6, MlcStream, &size, &handle, 0, 0, 0, nullptr, nullptr), 1);
    EXPECT_EQ(int(PortReady(link(), 0)), kPortDoesNotOpen);
    EXPECT_EQ(link().close_channel(handle), 1);
    EXPECT_EQ(int(PortReady(link(), 0)), kPassed);
}

// Time scales stay small where the channel manager's replies are awaited:
// its reply time-outs shrink with them, and a loaded machine answers late.

// The sum of the bytes the first check used passes the altered echo; an echo
// that comes back in two packets is the same bytes.
TEST_F(CableSimTest, TheLoopbackComparesTheEchoWhateverPiecesItComesIn) {
    machine().set_time_scale(3); // the silent echo's reads wait 6,000 ms each
    ASSERT_EQ(loopback(link()), kPassed);
    struct Case {
        const char* printer;
        int result;
    };
    const Case cases[] = {
        {"mlc loopback altered", kDataDiffers}, {"mlc loopback split", kPassed},
        {"mlc loopback slow 20", kPassed},      {"mlc loopback silent", kReadFailed},
        {"mlc loopback echo", kPassed},         {"mlc fault 0x01 never", kNoChannel},
        {"mlc fault clear", kPassed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printer);
        qvrsim(c.printer);
        EXPECT_EQ(loopback(link()), c.result);
    }
}

TEST_F(CableSimTest, AnOfflinePrinterIsNotReadyAndOpensNoChannel) {
    qvrsim("offline on");
    EXPECT_EQ(int(PortReady(link(), 0)), kNoNibbleOrEcp);
    EXPECT_EQ(int(ForwardTest(link(), 0, 0)), kNoChannel);
    EXPECT_EQ(loopback(link()), kNoChannel);
    EXPECT_EQ(driver_value("AvgRate"), "(none)");
    qvrsim("offline off");
    EXPECT_EQ(int(PortReady(link(), 0)), kPassed);
    EXPECT_EQ(int(ForwardTest(link(), 0, 0)), kPassed);
}

// A printer that stops taking the job gives no credit: the write waits a
// bounded time and the test fails, or ends at once when the person stops it.
TEST_F(CableSimTest, AWriteWithoutCreditEndsTheForwardTestInsteadOfSpinning) {
    machine().set_time_scale(3); // the credit wait of 10,000 ms
    qvrsim("door open");
    int waits = 0;
    EXPECT_EQ(int(ForwardTest(link(), 0, 0, [&waits] { return ++waits < 50; })), kStopped);
    EXPECT_EQ(waits, 50);
    EXPECT_EQ(int(ForwardTest(link(), 0, 0)), kWriteFailed);
    EXPECT_EQ(driver_value("AvgRate"), "(none)");
    qvrsim("door closed");
}

// Stop during the loopback: before the exchanges, and while a read waits for
// an echo that never comes (the worker sees it there, not after 6,000 ms).
TEST_F(CableSimTest, StopEndsTheLoopbackBeforeAndDuringItsExchanges) {
    auto before = make_loopback_shared(0);
    ASSERT_TRUE(before);
    before->request_stop();
    EXPECT_EQ(int(LoopbackWorker(link(), *before)), kStopped);
    EXPECT_EQ(before->exchanges.load(), 0u);

    qvrsim("mlc loopback silent");
    auto during = make_loopback_shared(0);
    ASSERT_TRUE(during);
    auto worker = kernel::create_thread([&] { return uint32_t(LoopbackWorker(link(), *during)); });
    ASSERT_TRUE(worker.ok());
    during->request_stop();
    auto ended = kernel::wait_for_single(worker->handle, 60000);
    ASSERT_TRUE(ended.ok() && ended->status == kernel::WaitStatus::Signalled);
    EXPECT_EQ(*kernel::thread_exit_code(worker->handle), uint32_t(kStopped));
    (void)kernel::close_handle(worker->handle);
    EXPECT_EQ(driver_value("AvgBackRate"), "(none)");
}

// The device ID changed while the printer runs: each forward test starts a
// link of its own and reads it anew.
TEST_F(CableSimTest, ADeviceIdWithoutTheFamilyNameFailsTheIdentityCheckUntilItIsBack) {
    qvrsim("device-id 'MFG:VH;MDL:PhotoPrinter;CMD:MLC,PCL;'");
    EXPECT_EQ(int(PortReady(link(), 0)), kPassed);
    EXPECT_EQ(int(ForwardTest(link(), 0, 0)), kNotOurPrinter);
    EXPECT_EQ(driver_value("AvgRate"), "(none)");
    qvrsim("device-id default");
    EXPECT_EQ(int(ForwardTest(link(), 0, 0)), kPassed);
}

// The device ID the printer file gives, and what the forward test makes of it.
struct IdentityCase {
    const char* name;
    const char* device_id;
    int forward;
};

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

class CableIdentityTest : public CableSimTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(CableIdentityTest, TheForwardTestAcceptsOnlyTheProductsPrinter) {
    sim::PrinterConfig printer;
    printer.device_id = GetParam().device_id;
    use_printer(printer);
    EXPECT_EQ(int(PortReady(link(), 0)), kPassed);
    EXPECT_EQ(int(ForwardTest(link(), 0, 0)), GetParam().forward);
}

INSTANTIATE_TEST_SUITE_P(
    DeviceIds, CableIdentityTest,
    ::testing::Values(IdentityCase{"ProductNumberOnly", "MFG:VH;MDL:K7702R;CMD:MLC,PCL;", kPassed},
                      IdentityCase{"NoFamilyName", "MFG:VH;MDL:Photo Printer;CMD:MLC,PCL;", kNotOurPrinter},
                      IdentityCase{"FamilyNameInCapitals", "MFG:VH;MDL:LUMORA PHOTO;CMD:MLC,PCL;", kNotOurPrinter},
                      IdentityCase{"NoMlc", "MFG:VH;MDL:Lumora Photo;CMD:PCL;", kNoChannel}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.name); });

// What the printer file says it can do, and what the readiness check finds.
struct AbilityCase {
    const char* name;
    std::set<uint8_t> accepted;
    int ready;
};

void PrintTo(const AbilityCase& c, std::ostream* os) { *os << c.name; }

class CableAbilityTest : public CableSimTest, public ::testing::WithParamInterface<AbilityCase> {};

TEST_P(CableAbilityTest, TheReadinessCheckNeedsNibbleOrEcpAndTheDeviceId) {
    sim::PrinterConfig printer;
    printer.accepted = GetParam().accepted;
    use_printer(printer);
    EXPECT_EQ(int(PortReady(link(), 0)), GetParam().ready);
}

INSTANTIATE_TEST_SUITE_P(
    Abilities, CableAbilityTest,
    ::testing::Values(AbilityCase{"NoDeviceIdRequest", {0x00, 0x10, 0x80}, kNoDeviceId},
                      AbilityCase{"DeviceIdWithoutNibble", {0x04}, kNoNibbleOrEcp},
                      AbilityCase{"NibbleAndDeviceId", {0x00, 0x04}, kPassed}),
    [](const ::testing::TestParamInfo<AbilityCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace qvr::cable::testing
