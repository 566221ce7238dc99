// Message boxes: the headless default, scripted answers, boxes in other
// processes and on worker threads.

#include "PeerMessages.h"
#include "PeerProcess.h"
#include "RecordingWindow.h"
#include "Watchdog.h"
#include "platform/machine/Machine.h"
#include "platform/user/MessageBoxScript.h"
#include "platform/user/User.h"

#include <filesystem>
#include <future>
#include <gtest/gtest.h>

using namespace qvr::user;
using namespace qvr::user::testing;
using namespace std::chrono_literals;

namespace {

// Checks what MessageBox answers without a screen and what it records. Tests first load answers
// into MessageBoxScript, then raise boxes here or in a peer process, and compare the returned
// button and the log. Answers are queued under a program name, and both queue and log reach across
// processes, so a box raised by a peer uses an answer queued here and appears in the log read
// here.
class MessageBoxTest : public UserTest {};

TEST_F(MessageBoxTest, TheHeadlessBoxAnswersItsDefaultButtonAndLogsIt) {
    struct Case {
        UINT type;
        int answer;
        const char* buttons;
    };
    const Case cases[] = {
        {MB_OK | MB_TASKMODAL, IDOK, "OK"},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL, "OK|Cancel"},
        {MB_YESNO | MB_ICONQUESTION, IDYES, "Yes|No"},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL, "Yes|No|Cancel"},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY, "Abort|Retry|Ignore"},
        {MB_RETRYCANCEL | MB_DEFBUTTON3, IDRETRY, "Retry|Cancel"},  // no third button: the first
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageBox(0, "Line one\nline two", "VH Lumora Toolbox", c.type), c.answer) << c.buttons;
    const auto log = MessageBoxScript::log();
    ASSERT_EQ(log.size(), std::size(cases));
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].text, "Line one\nline two");
        EXPECT_EQ(log[i].caption, "VH Lumora Toolbox");
        EXPECT_EQ(log[i].buttons, cases[i].buttons);
        EXPECT_EQ(log[i].answer, cases[i].answer);
        EXPECT_EQ(log[i].type, cases[i].type);
        EXPECT_EQ(log[i].pid, static_cast<uint32_t>(::getpid()));
    }
}

TEST_F(MessageBoxTest, TheLogKeepsTheLatestBoxesWithinItsBound) {
    const std::string big(100u << 10, 'x');
    for (int i = 0; i < 30; ++i)
        MessageBoxScript::record({1, "QVRTOOL.EXE", "box " + std::to_string(i), big, "OK", IDOK});
    EXPECT_LE(std::filesystem::file_size(qvr::machine::root() / "messagebox" / "log"), 1u << 20);
    const auto log = MessageBoxScript::log();
    ASSERT_FALSE(log.empty());
    EXPECT_GE(log.size(), 4u);
    EXPECT_EQ(log.back().caption, "box 29");
    EXPECT_EQ(log.front().caption, "box " + std::to_string(30 - log.size())) << "whole boxes, in order";
    for (const auto& box : log)
        EXPECT_EQ(box.text, big);
}

TEST_F(MessageBoxTest, ScriptedAnswersAreTakenInOrderThenByTextThenTheDefault) {
    // The queue goes by this short program name, so these entries apply to the test process
    // itself.
    const std::string me = program_invocation_short_name;
    MessageBoxScript::answer_matching("may be set to print to file", IDCANCEL);
    MessageBoxScript::queue_answer(me, IDNO);
    MessageBoxScript::queue_answer("someone-else", IDNO);
    // The unusable answer is still used up: the second box falls back to Yes, and the third gets
    // the IDCANCEL queued after it. The entry for another program is passed over.
    MessageBoxScript::queue_answer("*", IDRETRY);  // not a button of the box: the default
    MessageBoxScript::queue_answer(me, IDCANCEL);
    EXPECT_EQ(MessageBox(0, "first", "", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBox(0, "second", "", MB_YESNO), IDYES);
    EXPECT_EQ(MessageBox(0, "third", "", MB_OKCANCEL), IDCANCEL);
    const char* text = "Your VH Lumora printer may be set to print to file. \nYou will not be able";
    // This program's queue is empty by now, so the text rule decides; the default would have been
    // OK.
    EXPECT_EQ(MessageBox(0, text, "", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(MessageBox(0, text, "", MB_OKCANCEL), IDCANCEL);  // a text rule stays
    EXPECT_EQ(MessageBox(0, "other", "", MB_OKCANCEL), IDOK);
}

TEST_F(MessageBoxTest, AWindowlessProcessRaisesABoxFromAWorkerThread) {
    // A single answer for two peers: the first takes No, the second finds the queue empty and gets
    // the default, Yes.
    MessageBoxScript::queue_answer("qvr_user_peer", IDNO);
    PeerProcess b({"box-worker", "Install failed"});
    EXPECT_EQ(b.read_until("answer"), std::to_string(IDNO));
    EXPECT_EQ(b.wait(), 0);
    PeerProcess c({"box-worker", "Install failed"});
    EXPECT_EQ(c.read_until("answer"), std::to_string(IDYES));
    const auto log = MessageBoxScript::log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].program, "qvr_user_peer");
    EXPECT_EQ(log[0].pid, static_cast<uint32_t>(b.pid()));
    EXPECT_EQ(log[1].answer, IDYES);
}

TEST_F(MessageBoxTest, AThreadInABoxStillHandlesMessagesSentToIt) {
    // The peer's box stays up for a while before its scripted answer.
    MessageBoxScript::queue_answer("qvr_user_peer", IDCANCEL, 60000);
    PeerProcess b({"sink"});
    const HWND w = b.read_number("hwnd");
    auto boxed = std::async(std::launch::async, [&] { return SendMessage(w, kBox, 0, 0); });
    ASSERT_TRUE(b.read_until("boxing"));
    // The peer is inside MessageBox now: a send is served by the box.
    EXPECT_EQ(SendMessage(w, kEcho, 4, 0), 8);
    EXPECT_EQ(boxed.wait_for(0ms), std::future_status::timeout);
    // Ends the box long before its scripted answer is due, and with it the send still blocked on
    // it.
    b.kill();
    ASSERT_EQ(boxed.wait_for(10s), std::future_status::ready);
}

} // namespace
