// The back-end channel across real processes: qvrtestreceiver (loading
// qvrmon.so by name, as the toolbox does) against the sender in the test's
// process or in qvrtestsender, SIGKILL of either side included.

#include "language_monitor/backend/BackEndChannel.h"
#include "language_monitor/backend/BackEndRecords.h"
#include "language_monitor/tests/BackEndFixture.h"
#include "language_monitor/tests/ReceiverProcess.h"
#include "platform/kernel/Kernel.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace qvr::monitor::testing {
namespace {

using namespace backend;
using std::chrono::seconds;

// Sets up one end of port 0 in the test's own process for each test, while the receiver runs as a
// separate process started on the same port. Tests drive the receiver with control messages and
// learn what it did from the text lines it logs, so each step waits for a line before the next one
// starts.
class ProcessTest : public BackEndTest {
protected:
    void SetUp() override {
        sender = InitSendBackEnd(0);
        ASSERT_NE(sender, nullptr);
    }
    void TearDown() override { EndSendBackEnd(sender); }

    std::filesystem::path log(const char* name) const { return machine_root() / name; }

    // A receiver that registered and took the Init record.
    std::unique_ptr<ReceiverProcess> start_receiver(const char* name = "receiver.log", size_t inits = 1) {
        auto receiver = std::make_unique<ReceiverProcess>(0, log(name));
        // EXPECT is used here because the ASSERT macros need a function returning void; after a
        // failure the receiver is still returned and the test goes on.
        EXPECT_NE(receiver->wait_registered(), 0u) << testing_lines(*receiver);
        EXPECT_TRUE(IsReceiverRegistered(sender));
        SenderPostInit(sender);
        // The count covers the whole log, so a receiver expected to have logged an earlier Init
        // needs a higher number.
        EXPECT_TRUE(receiver->wait_for("init", inits)) << testing_lines(*receiver);
        return receiver;
    }
    // Three progress records: the receiver holds the first, two stay queued.
    void hold_first_of_three(ReceiverProcess& receiver) {
        // Holding has to be confirmed before the first record is sent; otherwise record 1 could be
        // acknowledged at once and the queue counts the callers check would vary. The ASSERTs
        // leave only this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(receiver.control(ControlHold, 1));
        ASSERT_TRUE(receiver.wait_for("holding"));
        for (uint32_t row = 1; row <= 3; ++row)
            SendProgress(sender, row);
        // The trailing space keeps row 1 from matching rows such as 10 or 120.
        ASSERT_TRUE(receiver.wait_for("progress 1 "));
    }
    // Streamed into assertions, so the log is read and joined only when one fails.
    static std::string testing_lines(const ReceiverProcess& receiver) {
        std::string text;
        for (auto& line : receiver.lines())
            text += line + "\n";
        return text;
    }

    BackEndInfo* sender = nullptr;
};

TEST_F(ProcessTest, RecordsCrossInOrderWithBothTicks) {
    auto receiver = start_receiver();
    for (uint32_t page = 1; page <= 3; ++page) {
        EXPECT_EQ(SendPageStart(sender, page, 26, 1, 2), 0);
        EXPECT_EQ(SendProgress(sender, 60 * page), 0);
        EXPECT_EQ(SendPageEnd(sender, page), 0);
    }
    EXPECT_EQ(SendJobEnd(sender, 0), 0);
    ASSERT_TRUE(receiver->wait_for("job-end")) << testing_lines(*receiver);
    // Code 26 is logged as length 3507 and then width 620, the width being in preview pixels: 620
    // * 4 = 2480 at 300 dpi. The 1 before them is the copy and the 2 after them is the value
    // argument.
    const std::vector<std::string> expected{
        "page-start 1 1 3507 620 2 len 32", "progress 60 len 20", "page-end 1 len 16",
        "page-start 2 1 3507 620 2 len 32", "progress 120 len 20", "page-end 2 len 16",
        "page-start 3 1 3507 620 2 len 32", "progress 180 len 20", "page-end 3 len 16",
        "job-end 0 len 16"};
    auto lines = receiver->lines();
    std::vector<std::string> data(lines.begin() + 2, lines.end()); // after "registered" and "init"
    // Comparing the whole list catches lost, repeated and extra records as well as a wrong order.
    EXPECT_EQ(data, expected);
}

TEST_F(ProcessTest, HeldAcknowledgementPausesDeliveryWithoutLoss) {
    auto receiver = start_receiver();
    ASSERT_NO_FATAL_FAILURE(hold_first_of_three(*receiver));
    EXPECT_EQ(queued(sender), 2u);
    ASSERT_TRUE(receiver->control(ControlAck));
    ASSERT_TRUE(receiver->wait_for("progress 2 "));
    // Holding is still on, so the one acknowledgement lets through record 2 alone and record 3
    // stays queued.
    EXPECT_EQ(queued(sender), 1u);
    ASSERT_TRUE(receiver->control(ControlHold, 0));
    ASSERT_TRUE(receiver->wait_for("progress 3 "));
    EXPECT_EQ(receiver->matching("progress").size(), 3u);
}

TEST_F(ProcessTest, CancelReachesTheSenderUntilAcknowledged) {
    auto receiver = start_receiver();
    ASSERT_TRUE(receiver->control(ControlCancel));
    ASSERT_TRUE(receiver->wait_for("cancelled"));
    EXPECT_EQ(ReceiverHasCancelled(sender), 1u);
    // The return value of 1 is how the sending code learns of the cancel, without a separate
    // query.
    EXPECT_EQ(SendPageEnd(sender, 1), 1);
    // A pending cancel makes the receiver count as not registered, though its process is alive;
    // acknowledging the cancel restores it below with no new registration.
    EXPECT_FALSE(IsReceiverRegistered(sender));
    SenderAcknowledgeCancel(sender);
    EXPECT_EQ(ReceiverHasCancelled(sender), 0u);
    EXPECT_TRUE(IsReceiverRegistered(sender));
}

TEST_F(ProcessTest, PoliteEndIsRefusedWhileRecordsAreQueuedForcedEndAlwaysEnds) {
    auto receiver = start_receiver();
    ASSERT_NO_FATAL_FAILURE(hold_first_of_three(*receiver));
    ASSERT_TRUE(receiver->control(ControlAskEnd));
    ASSERT_TRUE(receiver->wait_for("ask-end refused"));
    // A refusal must leave no trace of the request, or the receiver would no longer count as
    // registered for the records still queued.
    EXPECT_EQ(sender->end_state, 0u);
    EXPECT_TRUE(IsReceiverRegistered(sender));

    ASSERT_TRUE(receiver->control(ControlForceEnd));
    ASSERT_TRUE(receiver->wait_for("ended")) << testing_lines(*receiver);
    EXPECT_EQ(receiver->matching("end-record").size(), 1u);
    // Only record 1, delivered before the end, is in the log; records 2 and 3 never arrive.
    EXPECT_EQ(receiver->matching("progress").size(), 1u) << "the queue is dropped";
    EXPECT_FALSE(IsReceiverRegistered(sender));

    // The same receiver registers again and gets the next job.
    ASSERT_TRUE(receiver->control(ControlRegister));
    // The log keeps growing across registrations, so the second registration and the second Init
    // are awaited by count.
    ASSERT_NE(receiver->wait_registered(2), 0u);
    ASSERT_TRUE(IsReceiverRegistered(sender));
    SenderPostInit(sender);
    ASSERT_TRUE(receiver->wait_for("init", 2));
    SendPageEnd(sender, 7);
    ASSERT_TRUE(receiver->wait_for("page-end 7 "));

    // Hold mode was switched on in hold_first_of_three and has not been switched off since; it is
    // lifted here so that no unacknowledged record stands in the way of the polite end.
    ASSERT_TRUE(receiver->control(ControlHold, 0));
    ASSERT_TRUE(receiver->control(ControlAskEnd));
    ASSERT_TRUE(receiver->wait_for("ask-end agreed"));
    ASSERT_TRUE(receiver->wait_for("ended", 2));
    EXPECT_FALSE(IsReceiverRegistered(sender));
}

TEST_F(ProcessTest, EndingWhileTheFeederIsSendingToTheReceiverDoesNotDeadlock) {
    auto receiver = start_receiver();
    ASSERT_TRUE(receiver->control(ControlStallEnd, 2000));
    ASSERT_TRUE(receiver->wait_for("stalling"));
    // The feeder sends this to the stalled thread and waits in the send.
    SendProgress(sender, 1);
    ASSERT_TRUE(receiver->wait_for("ended", 1, seconds(30))) << testing_lines(*receiver);
    EXPECT_FALSE(IsReceiverRegistered(sender));
}

// Where the receiver is killed: holding a record, or after asking to end
// without following it up. Then who moves first: the sender (its next record
// finds the receiver gone) or a new receiver (which takes over the port).
struct KillCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    bool ask_end_first;
    bool sender_moves_first;
};

class ReceiverKillTest : public ProcessTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(ReceiverKillTest, SenderNoticesAndANewReceiverGetsTheNextJob) {
    const KillCase c = GetParam();
    auto receiver = start_receiver();
    if (c.ask_end_first) {
        // The argument 1 makes the receiver stop after the agreement, leaving end_state at 1 with
        // nobody to complete the end.
        ASSERT_TRUE(receiver->control(ControlAskEnd, 1));
        ASSERT_TRUE(receiver->wait_for("ask-end agreed"));
        EXPECT_EQ(sender->end_state, 1u);
    } else {
        ASSERT_NO_FATAL_FAILURE(hold_first_of_three(*receiver));
    }
    receiver->kill();
    // The exit is awaited so that the checks below meet a process that is really gone, not one
    // still dying.
    ASSERT_NE(receiver->wait_exit(), -1);

    if (c.sender_moves_first) {
        EXPECT_FALSE(IsReceiverRegistered(sender)) << "a dead receiver is not registered";
        // A dead receiver is not a cancel: the send returns 0 and the job may carry on.
        EXPECT_EQ(SendProgress(sender, 4), 0);
        EXPECT_EQ(sender->receiver_window, 0u);
        EXPECT_EQ(queued(sender), 0u) << "its queue is dropped";
    }
    // A log of its own keeps the dead receiver's lines out of the counts below.
    auto next = start_receiver("next.log");
    SendPageStart(sender, 1, 2, 1, 0);
    SendPageEnd(sender, 1);
    ASSERT_TRUE(next->wait_for("page-end 1 ")) << testing_lines(*next);
    EXPECT_EQ(next->matching("progress").size(), 0u) << "nothing of the dead receiver's job";
    // Code 2 gives length 3300 and width 637, a quarter of 2550 rounded down.
    EXPECT_EQ(next->matching("page-start 1 1 3300 637 0").size(), 1u);
}

// The four cases are every combination of the two flags.
INSTANTIATE_TEST_SUITE_P(Cases, ReceiverKillTest,
                         ::testing::Values(KillCase{"HoldingSenderFirst", false, true},
                                           KillCase{"HoldingReceiverFirst", false, false},
                                           KillCase{"EndAskedSenderFirst", true, true},
                                           KillCase{"EndAskedReceiverFirst", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessTest, AReceiverKilledWithItsInitUnansweredLeavesTheNextOneItsOwnInit) {
    // start_receiver can't be used, since it posts the Init record before the receiver could be
    // told to ignore it.
    auto receiver = std::make_unique<ReceiverProcess>(0, log("receiver.log"));
    ASSERT_NE(receiver->wait_registered(), 0u) << testing_lines(*receiver);
    ASSERT_TRUE(receiver->control(ControlIgnoreInit, 1));
    ASSERT_TRUE(receiver->wait_for("ignoring-init"));
    ASSERT_TRUE(IsReceiverRegistered(sender));
    SenderPostInit(sender);
    ASSERT_TRUE(receiver->wait_for("init")) << testing_lines(*receiver);
    EXPECT_NE(sender->posted_block_key, 0u) << "the Init record waits for its answer";
    receiver->kill();
    ASSERT_NE(receiver->wait_exit(), -1);

    EXPECT_FALSE(IsReceiverRegistered(sender));
    // No record is sent between the kill and this check, so the clean-up must not depend on a
    // later send.
    EXPECT_EQ(sender->posted_block_key, 0u) << "the dead receiver's Init record goes with it";
    auto next = start_receiver("next.log"); // which gets an Init record of its own
}

TEST_F(ProcessTest, SenderKilledMidJobLeavesTheReceiverWorkingForTheNextJob) {
    auto receiver = start_receiver();
    auto flood = kernel::start_process("qvrtestsender", std::vector<std::string>{"0", "register", "flood"});
    ASSERT_TRUE(flood.ok()) << flood.error().describe();
    // Five delivered records prove the kill lands in the middle of a running job.
    ASSERT_TRUE(receiver->wait_for("progress", 5)) << testing_lines(*receiver);
    ::kill(static_cast<pid_t>(flood->id), SIGKILL);
    // The wait has no limit of its own; the fixture's 60 second watchdog ends a hang.
    ASSERT_TRUE(kernel::wait_for_single(flood->handle, kernel::kInfinite).ok());
    (void)kernel::close_handle(flood->handle);

    // The next job's sender, in a new process.
    auto next = kernel::start_process("qvrtestsender", std::vector<std::string>{"0", "register", "pages", "1", "end"});
    ASSERT_TRUE(next.ok());
    ASSERT_TRUE(kernel::wait_for_single(next->handle, kernel::kInfinite).ok());
    // An unreadable exit code becomes 99 and so fails the comparison with 0.
    EXPECT_EQ(kernel::process_exit_code(next->handle).value_or(99), 0u);
    (void)kernel::close_handle(next->handle);
    ASSERT_TRUE(receiver->wait_for("page-end 1 ", 1, seconds(30))) << testing_lines(*receiver);

    // Everything was delivered: the polite end is agreed.
    ASSERT_TRUE(receiver->control(ControlAskEnd));
    // The agreement is itself the check, as a polite end is refused while records are queued.
    ASSERT_TRUE(receiver->wait_for("ask-end agreed")) << testing_lines(*receiver);
    ASSERT_TRUE(receiver->wait_for("ended"));
}

TEST_F(ProcessTest, ASecondReceiverIsRefusedWhileTheFirstLives) {
    auto first = start_receiver();
    ReceiverProcess second(0, log("second.log"));
    EXPECT_TRUE(second.wait_for("refused"));
    EXPECT_EQ(second.wait_exit(), 4);
    SendPageEnd(sender, 3);
    // The refused attempt must not disturb the first receiver's registration, so a record sent
    // afterwards still reaches it.
    EXPECT_TRUE(first->wait_for("page-end 3 "));
}

} // namespace
} // namespace qvr::monitor::testing
