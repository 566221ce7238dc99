// The back-end channel with both sides in the test's process: the sender on
// the test's calls, the receiver window on the test's thread and the feeder
// thread beside it.

#include "language_monitor/backend/BackEndChannel.h"
#include "language_monitor/backend/BackEndRecords.h"
#include "language_monitor/tests/BackEndFixture.h"
#include "language_monitor/tests/LocalReceiver.h"
#include "platform/kernel/Kernel.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qvr::monitor::testing {
namespace {

using namespace backend;

// The payload follows the 12-byte header, so the row is read at offset 12; memcpy is used because
// the vector promises no alignment for a uint32_t. The record must hold at least 16 bytes.
uint32_t progress_row(const std::vector<uint8_t>& record) {
    uint32_t row = 0;
    std::memcpy(&row, record.data() + 12, 4);
    return row;
}

class ChannelTest : public BackEndTest {
protected:
    void SetUp() override {
        sender = InitSendBackEnd(0);
        ASSERT_NE(sender, nullptr);
    }
    // Some tests end the receiver themselves or see a forced end do it, so receiver.end() must
    // tolerate a channel that is already ended.
    void TearDown() override {
        receiver.end();
        EndSendBackEnd(sender);
    }
    // Brings the channel to the state in which records flow: the receiver registers, the sender
    // posts Init, and the window is pumped until the answer sets posted_block_key back to 0. It
    // needs receiver.answer_init left on, and can be called again after a forced end.
    void register_and_answer_init() {
        ASSERT_TRUE(receiver.start(0));
        ASSERT_TRUE(IsReceiverRegistered(sender));
        SenderPostInit(sender);
        ASSERT_TRUE(receiver.pump_until([&] { return sender->posted_block_key == 0; }));
    }

    BackEndInfo* sender = nullptr;
    LocalReceiver receiver;
};

TEST(VersionTest, RequestZeroGivesFiveOthersAreRefused) {
    BackEndVersionRecord record{};
    EXPECT_EQ(BackEndVersionInfo(0, &record), 0);
    EXPECT_EQ(record.version, 5);
    // The record is reset first, so the version of 0 below shows that a refused request fills in
    // no version.
    record = {};
    record.request = 1;
    EXPECT_EQ(BackEndVersionInfo(0, &record), 1);
    EXPECT_EQ(record.version, 0);
    EXPECT_EQ(BackEndVersionInfo(0, nullptr), 1);
}

TEST_F(ChannelTest, SenderBeforeReceiverThenInitAndRecordsInOrder) {
    EXPECT_FALSE(IsReceiverRegistered(sender));
    // A missing receiver is not a cancel, hence 0. The record is dropped, not kept for later: if
    // it were kept, row 1 would arrive twice further down and the row numbers would no longer
    // match.
    EXPECT_EQ(SendProgress(sender, 1), 0);
    EXPECT_EQ(queued(sender), 0u) << "nothing is queued without a receiver";

    ASSERT_TRUE(receiver.start(0));
    EXPECT_TRUE(IsReceiverRegistered(sender));
    SenderPostInit(sender);
    EXPECT_NE(sender->posted_block_key, 0u);
    // The receiver's window belongs to this thread, so a posted record is handled while the test
    // pumps messages; without the pump the Init would stay unanswered.
    ASSERT_TRUE(receiver.pump_until([&] { return !receiver.posted_kinds.empty(); }));
    EXPECT_EQ(receiver.posted_kinds[0], RecordKindInit);
    // Init is a bare header with no payload, hence 12 bytes.
    EXPECT_EQ(receiver.posted_lengths[0], 12u);
    EXPECT_EQ(sender->posted_block_key, 0u) << "ReceiverReady frees the Init record";
    EXPECT_EQ(sender->ready_flag, 1u);

    for (uint32_t row = 1; row <= 5; ++row)
        EXPECT_EQ(SendProgress(sender, row), 0);
    ASSERT_TRUE(receiver.pump_until([&] { return receiver.records.size() == 5; }));
    for (uint32_t row = 1; row <= 5; ++row)
        EXPECT_EQ(progress_row(receiver.records[row - 1]), row);
}

TEST_F(ChannelTest, AnInitStillUnansweredIsNotPostedTwice) {
    // Without an answer the key of the posted Init stays set, which is what the second
    // SenderPostInit has to notice.
    receiver.answer_init = false;
    ASSERT_TRUE(receiver.start(0));
    SenderPostInit(sender);
    const uint32_t key = sender->posted_block_key;
    SenderPostInit(sender);
    EXPECT_EQ(sender->posted_block_key, key);
    ASSERT_TRUE(receiver.pump_until([&] { return !receiver.posted_kinds.empty(); }));
    // The condition can't become true, so this pumps for its whole time limit and gives a second
    // Init the chance to show up.
    receiver.pump_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(receiver.posted_kinds.size(), 1u);
}

TEST_F(ChannelTest, PostInitEndsWhenTheReceiverWindowIsGone) {
    ASSERT_TRUE(receiver.start(0));
    // The window goes away without the channel being ended, so the channel still names a window
    // that no longer exists.
    ASSERT_TRUE(DestroyWindow(receiver.window()));
    SenderPostInit(sender); // must not retry for ever
    EXPECT_EQ(sender->posted_block_key, 0u);
}

TEST_F(ChannelTest, FirstRecordWaitsOnceForAnUnansweredInit) {
    receiver.answer_init = false;
    ASSERT_TRUE(receiver.start(0));
    SenderPostInit(sender);
    // The tick count runs on the machine's faster clock: the 30,000 ms waited here take about 1.5
    // s of real time at a scale of 20. The lower bound of 29,500 allows for one step less.
    const uint32_t start = kernel::get_tick_count();
    EXPECT_EQ(SendProgress(sender, 1), 0);
    const uint32_t first = kernel::get_tick_count() - start;
    EXPECT_GE(first, 60u * 500u - 500u) << "60 steps of 500 ms";
    // The flag is set although no answer came, and that is what spares the second record another
    // 30 s wait.
    EXPECT_EQ(sender->ready_flag, 1u);
    const uint32_t again = kernel::get_tick_count();
    EXPECT_EQ(SendProgress(sender, 2), 0);
    EXPECT_LT(kernel::get_tick_count() - again, 60u * 500u / 2) << "later records do not wait";
    // An unanswered Init delays the records but does not lose them: both still arrive.
    ASSERT_TRUE(receiver.pump_until([&] { return receiver.records.size() == 2; }));
}

TEST_F(ChannelTest, HoldKeepsTheFeederWaitingAndAcknowledgeLetsTheNextGo) {
    register_and_answer_init();
    // A holding receiver takes a record without acknowledging it. Of the three rows sent, the
    // first is delivered and rows 2 and 3 stay in the queue.
    receiver.hold = true;
    for (uint32_t row = 1; row <= 3; ++row)
        SendProgress(sender, row);
    ASSERT_TRUE(receiver.pump_until([&] { return receiver.records.size() == 1; }));
    EXPECT_EQ(queued(sender), 2u) << "the feeder waits for the acknowledgement";
    EXPECT_FALSE(AskEndReceiveBackEnd(receiver.channel())) << "records are queued";
    EXPECT_EQ(sender->end_state, 0u);
    receiver.acknowledge();
    ASSERT_TRUE(receiver.pump_until([&] { return receiver.records.size() == 2; }));
    EXPECT_EQ(queued(sender), 1u);
    // Hold is switched off before the acknowledgement, so this one call releases row 2 and row 3
    // is then acknowledged as it arrives. In the other order row 3 could be held as well.
    receiver.hold = false;
    receiver.acknowledge();
    ASSERT_TRUE(receiver.pump_until([&] { return receiver.records.size() == 3 && queued(sender) == 0; }));
    EXPECT_EQ(progress_row(receiver.records[2]), 3u);
    EXPECT_TRUE(AskEndReceiveBackEnd(receiver.channel()));
    // An agreed end is only marked here; the receiver stays registered until receiver.end() below
    // clears both the state and the window.
    EXPECT_EQ(sender->end_state, 1u);
    EXPECT_FALSE(IsReceiverRegistered(nullptr));
    receiver.end();
    EXPECT_EQ(sender->end_state, 0u);
    EXPECT_EQ(sender->receiver_window, 0u);
    EXPECT_FALSE(IsReceiverRegistered(sender));
}

TEST_F(ChannelTest, ForcedEndDropsTheQueueAndAHeldRecordAndSendsOneEnd) {
    register_and_answer_init();
    receiver.hold = true;
    for (uint32_t row = 1; row <= 4; ++row)
        SendProgress(sender, row);
    ASSERT_TRUE(receiver.pump_until([&] { return receiver.records.size() == 1; }));
    EXPECT_TRUE(ForceEndReceiveBackEnd(receiver.channel()));
    // The Init is already the first posted kind, so a count of 2 means that the End record has
    // come.
    ASSERT_TRUE(receiver.pump_until([&] { return receiver.posted_kinds.size() == 2; }));
    EXPECT_EQ(receiver.posted_kinds[1], RecordKindEnd);
    EXPECT_EQ(receiver.posted_lengths[1], 12u);
    EXPECT_EQ(receiver.records.size(), 1u) << "nothing queued is delivered after a forced end";
    EXPECT_EQ(receiver.channel(), nullptr) << "the End record ended the channel";
    EXPECT_EQ(queued(sender), 0u);
    EXPECT_FALSE(IsReceiverRegistered(sender));
    // The port takes a new receiver at once.
    receiver.hold = false;
    register_and_answer_init();
    SendPageEnd(sender, 9);
    // The receiver still keeps the record from before the forced end, so the page end makes it
    // two.
    ASSERT_TRUE(receiver.pump_until([&] { return receiver.records.size() == 2; }));
}

TEST_F(ChannelTest, CancelFromTheReceiverUntilTheSenderAcknowledgesIt) {
    register_and_answer_init();
    ReceiverCancelSender(receiver.channel());
    EXPECT_EQ(ReceiverHasCancelled(sender), 1u);
    // The 1 is how a sender learns of the cancel: every send reports it until the sender
    // acknowledges.
    EXPECT_EQ(SendProgress(sender, 1), 1);
    EXPECT_FALSE(IsReceiverRegistered(sender)) << "a cancelled job has no receiver";
    SenderAcknowledgeCancel(sender);
    EXPECT_EQ(ReceiverHasCancelled(sender), 0u);
    EXPECT_EQ(SendProgress(sender, 2), 0);
    // The registration was masked by the cancel, not removed, so it is back without a new start.
    EXPECT_TRUE(IsReceiverRegistered(sender));
}

TEST_F(ChannelTest, ASecondReceiverOfThePortIsRefused) {
    ASSERT_TRUE(receiver.start(0));
    // Each call fails for a different reason: port 0 already has its receiver, 4 is not a valid
    // port index, and port 1 is free but the window handle is 0.
    EXPECT_EQ(InitReceiveBackEnd(receiver.window(), BackEndRecordMessage, 0), nullptr);
    EXPECT_EQ(InitReceiveBackEnd(receiver.window(), BackEndRecordMessage, 4), nullptr);
    EXPECT_EQ(InitReceiveBackEnd(0, BackEndRecordMessage, 1), nullptr);
}

TEST_F(ChannelTest, EveryCallRefusesWhatItWasNotGiven) {
    EXPECT_EQ(EndSendBackEnd(nullptr), 0);
    // A zeroed structure that did not come from InitSendBackEnd must be recognized as no channel.
    BackEndInfo stray{};
    EXPECT_EQ(EndSendBackEnd(&stray), 0);
    EXPECT_EQ(EndReceiveBackEnd(sender), 0) << "this process does not receive";
    EXPECT_EQ(AddDataBlock(nullptr, "x", 1), 0u);
    EXPECT_EQ(ReceiverHasCancelled(nullptr), 0u);
    EXPECT_EQ(ReceiverReady(nullptr), 0);
    EXPECT_EQ(InitSendBackEnd(4), nullptr);
    SenderPostInit(nullptr);
    SenderAcknowledgeCancel(nullptr);
    // A receiver has to be there for the length checks: without one nothing is queued anyway, and
    // the empty queue below would prove nothing.
    register_and_answer_init();
    uint8_t huge[kMaxRecordLength + 1] = {0x81};
    EXPECT_EQ(AddDataBlock(sender, huge, sizeof huge), 0u);
    // One byte short of the 12-byte header.
    EXPECT_EQ(AddDataBlock(sender, huge, 11), 0u);
    EXPECT_EQ(queued(sender), 0u);
}

TEST_F(ChannelTest, TwoPortsAreTwoChannels) {
    BackEndInfo* second = InitSendBackEnd(1);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, sender);
    EXPECT_EQ(second->port_index, 1);
    EXPECT_EQ(sender->port_index, 0);
    // The receiver registers on port 1, so the fixture's sender on port 0 must go on seeing none.
    ASSERT_TRUE(receiver.start(1));
    EXPECT_TRUE(IsReceiverRegistered(second));
    EXPECT_FALSE(IsReceiverRegistered(sender));
    receiver.end();
    EXPECT_EQ(EndSendBackEnd(second), 1);
}

} // namespace
} // namespace qvr::monitor::testing
