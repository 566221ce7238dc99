/*
 * Exercises the printer in compatibility mode, where the host strobes one byte at a time and
 * watches Busy and nAck. Each test sets up its bus, host and printer with make(), then compares
 * three views of a transfer: the count compat_write() returns, the bytes link() received and the
 * entries in log().
 */
#include "SimFixture.h"

#include <gtest/gtest.h>

namespace qvr::sim::testing {
namespace {

class PrinterCompatibilityTest : public SimTest {};

TEST_F(PrinterCompatibilityTest, ReadyPrinterTakesEveryStrobedByteAndPulsesAck) {
    make();
    // 0xD8 is not busy (0x80), nAck high (0x40), selected (0x10) and nFault high (0x08), with
    // paper-out (0x20) clear. The Busy line is inverted in this register, so a set bit 7 means
    // ready.
    EXPECT_EQ(host->status() & 0xF8, 0xD8);
    host->data(0x41);
    host->control(0x0D); // nStrobe low
    EXPECT_EQ(host->status() & 0x80, 0x00) << "busy while the strobe is low";
    host->control(0x0C);
    EXPECT_EQ(host->status() & 0xC0, 0x00) << "nAck pulse, still busy";
    EXPECT_EQ(host->wait(0xC0, 0xC0, 1), Wait::Met);

    std::vector<uint8_t> text{'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(host->compat_write(text), text.size());
    std::vector<uint8_t> expected{0x41, 'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(link().received(kCompatibilityChannel), expected);
    EXPECT_EQ(log().received(kCompatibilityChannel), 6u);
    EXPECT_TRUE(log().of_kind(EventKind::AbortCode).empty()) << log().dump();
}

TEST_F(PrinterCompatibilityTest, ConditionsShowOnTheStatusLinesAndStopTheData) {
    // The stopped conditions all have bit 7 clear, so compat_write() gives up before strobing
    // anything and returns 0. StuckBusy differs from Ready in that bit alone.
    struct Case {
        Condition condition;
        uint8_t status; // & 0xF8
    } cases[] = {
        {Condition::Ready, 0xD8},     {Condition::Offline, 0x48}, {Condition::PaperOut, 0x78},
        {Condition::Fault, 0x50},     {Condition::StuckBusy, 0x58},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.condition));
        PrinterConfig p;
        p.condition = c.condition;
        make(p);
        EXPECT_EQ(host->status() & 0xF8, c.status);
        size_t sent = host->compat_write({1, 2, 3});
        EXPECT_EQ(sent, c.condition == Condition::Ready ? 3u : 0u);
        EXPECT_EQ(link().received(kCompatibilityChannel).size(), sent);
    }
}

TEST_F(PrinterCompatibilityTest, GoingOfflineMidJobStopsItAndComingBackResumes) {
    make();
    EXPECT_EQ(host->compat_write({1, 2}), 2u);
    // config() gives access to the live settings, so the change takes effect in the middle of the
    // job without another make().
    printer().config().condition = Condition::PaperOut;
    EXPECT_EQ(host->compat_write({3}), 0u);
    EXPECT_EQ(host->status() & 0x20, 0x20);
    printer().config().condition = Condition::Ready;
    EXPECT_EQ(host->compat_write({3}), 1u);
    // The refused 3 was sent again and appears only once, so nothing was taken while the paper was
    // out.
    EXPECT_EQ(link().received(kCompatibilityChannel), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(PrinterCompatibilityTest, ForwardStopLeavesThePrinterBusyAfterTheGivenBytes) {
    PrinterConfig p;
    p.faults.forward_stop = ForwardStop{3, 36};
    make(p);
    // compat_write() counts strobed bytes and link() counts bytes taken. The printer goes busy
    // during the fourth, so the counts differ by one: 4 against 3.
    EXPECT_EQ(host->compat_write({1, 2, 3, 4, 5}), 4u) << "the fourth byte is strobed, then busy stays";
    EXPECT_EQ(link().received(kCompatibilityChannel).size(), 3u);
    EXPECT_EQ(host->status() & 0x80, 0x00);
    auto busy = log().of_kind(EventKind::CompatibilityBusy);
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(busy[0].value, 3);
    EXPECT_EQ(log().of_kind(EventKind::FaultInjected).size(), 1u);
}

} // namespace
} // namespace qvr::sim::testing
