/*
 * Checks events within one process: what a wait does to the state in each reset mode, what opening
 * an existing event keeps, and how many sleeping threads one set wakes. Results are read through
 * waits, since a wait shows the state and, for an auto-reset event, also clears it. Threads hand
 * their wait status back as exit code.
 */
#include "platform/kernel/Kernel.h"

#include "platform/testing/TestMachine.h"

#include <gtest/gtest.h>

using namespace qvr::kernel;

class EventTest : public qvr::testing::MachineTest {};

namespace {
WaitStatus wait_status(Handle h, uint32_t ms) { return wait_for_single(h, ms).value().status; }
} // namespace

TEST_F(EventTest, AutoResetReleasesOneWaitAndManualStaysSet) {
    struct Case {
        Reset reset;
        WaitStatus second_wait;
    } cases[] = {{Reset::Auto, WaitStatus::TimedOut}, {Reset::Manual, WaitStatus::Signalled}};
    for (const Case& c : cases) {
        auto e = create_event({}, c.reset, InitialState::Clear);
        ASSERT_TRUE(e.ok());
        EXPECT_EQ(wait_status(e->handle, 0), WaitStatus::TimedOut);
        ASSERT_TRUE(set_event(e->handle).ok());
        ASSERT_TRUE(set_event(e->handle).ok()); // a second set counts once
        EXPECT_EQ(wait_status(e->handle, 0), WaitStatus::Signalled);
        // The first wait has cleared the auto event despite two sets, so this one times out; the
        // manual event still stands.
        EXPECT_EQ(wait_status(e->handle, 0), c.second_wait);
        ASSERT_TRUE(reset_event(e->handle).ok());
        EXPECT_EQ(wait_status(e->handle, 0), WaitStatus::TimedOut);
    }
}

TEST_F(EventTest, OpenedEventKeepsItsModeAndState) {
    auto e = create_event("E", Reset::Manual, InitialState::Set);
    ASSERT_TRUE(e.ok());
    // The name exists, so the mode and state asked for here are ignored.
    auto again = create_event("E", Reset::Auto, InitialState::Clear);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->already_existed);
    EXPECT_EQ(wait_status(again->handle, 0), WaitStatus::Signalled);
    // An auto-reset event would time out on this second wait; success shows that the manual mode
    // was kept.
    EXPECT_EQ(wait_status(again->handle, 0), WaitStatus::Signalled);
    EXPECT_EQ(open_event("F").error().code, ENOENT);
}

TEST_F(EventTest, SetWakesEveryWaiterOfAManualEventAndOneOfAnAutoEvent) {
    for (Reset reset : {Reset::Manual, Reset::Auto}) {
        auto e = create_event({}, reset, InitialState::Clear);
        ASSERT_TRUE(e.ok());
        const Handle h = e->handle;
        std::vector<Handle> threads;
        for (int i = 0; i < 3; ++i) {
            // The 300 ms limit lets the threads that an auto event leaves asleep end by
            // themselves.
            auto t = create_thread([h] { return static_cast<uint32_t>(wait_status(h, 300)); });
            ASSERT_TRUE(t.ok());
            threads.push_back(t->handle);
        }
        sleep_ms(30);
        ASSERT_TRUE(set_event(h).ok());
        int signalled = 0;
        for (Handle t : threads) {
            ASSERT_EQ(wait_status(t, 10000), WaitStatus::Signalled);
            signalled += thread_exit_code(t).value() == static_cast<uint32_t>(WaitStatus::Signalled);
        }
        EXPECT_EQ(signalled, reset == Reset::Manual ? 3 : 1);
    }
}
