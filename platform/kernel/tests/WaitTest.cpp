/*
 * Exercises waits on events, mutexes and threads against a fresh fixture per test. Most checks use
 * a zero timeout, which polls the state without blocking. Waits that should succeed only after
 * another thread acts get ten seconds, so a slow host does not fail them.
 */
#include "platform/kernel/Kernel.h"

#include "platform/testing/TestMachine.h"

#include <gtest/gtest.h>

using namespace qvr::kernel;

class WaitTest : public qvr::testing::MachineTest {};

TEST_F(WaitTest, LowestSignalledIndexWinsAndOnlyItIsConsumed) {
    auto a = create_event({}, Reset::Auto, InitialState::Clear);
    auto b = create_event({}, Reset::Auto, InitialState::Set);
    auto c = create_event({}, Reset::Auto, InitialState::Set);
    auto m = create_mutex({}, InitialOwner::No);
    ASSERT_TRUE(a.ok() && b.ok() && c.ok() && m.ok());
    // Only a is clear at the start. Each successful wait uses up the object it reports, so
    // repeating the same call moves through indices 1, 2 and 3.
    const Handle list[] = {a->handle, b->handle, c->handle, m->handle};
    auto r = wait_for_multiple(list, 0);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, WaitStatus::Signalled);
    EXPECT_EQ(r->index, 1u);
    EXPECT_EQ(wait_for_single(b->handle, 0)->status, WaitStatus::TimedOut); // consumed
    EXPECT_EQ(wait_for_multiple(list, 0)->index, 2u);
    EXPECT_EQ(wait_for_multiple(list, 0)->index, 3u); // the mutex, now owned
    ASSERT_TRUE(release_mutex(m->handle).ok());
    // A second release is refused because the waits that reported 1 and 2 must not have acquired
    // the mutex as well.
    EXPECT_EQ(release_mutex(m->handle).error().code, EPERM); // taken only once
}

TEST_F(WaitTest, WaitForAnyWakesOnTheObjectSignalledLaterAndTimesOutOtherwise) {
    auto a = create_event({}, Reset::Auto, InitialState::Clear);
    auto b = create_event({}, Reset::Manual, InitialState::Clear);
    ASSERT_TRUE(a.ok() && b.ok());
    const Handle list[] = {a->handle, b->handle};
    EXPECT_EQ(wait_for_multiple(list, 30)->status, WaitStatus::TimedOut);
    // The lambda captures the plain handle by value, so the thread does not depend on the result
    // object b.
    const Handle hb = b->handle;
    auto t = create_thread([hb] {
        sleep_ms(30);
        (void)set_event(hb);
        return 0u;
    });
    ASSERT_TRUE(t.ok());
    auto r = wait_for_multiple(list, 10000);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, WaitStatus::Signalled);
    EXPECT_EQ(r->index, 1u);
}

TEST_F(WaitTest, BadListsAreRefused) {
    auto a = create_event({}, Reset::Auto, InitialState::Set);
    ASSERT_TRUE(a.ok());
    std::vector<Handle> too_many(kMaximumWaitObjects + 1, a->handle);
    EXPECT_EQ(wait_for_multiple(too_many, 0).error().code, EINVAL);
    EXPECT_EQ(wait_for_multiple({}, 0).error().code, EINVAL);
    // The event is still set, which shows that the refused list full of its handle did not consume
    // it.
    EXPECT_EQ(wait_for_single(a->handle, 0)->status, WaitStatus::Signalled);
}

TEST_F(WaitTest, ThreadHandleIsSignalledWhenTheThreadEndsAndSuspendedThreadsWaitForResume) {
    auto t = create_thread([] { return 7u; }, StartMode::Suspended, Priority::TimeCritical);
    ASSERT_TRUE(t.ok()) << t.error().describe();
    EXPECT_TRUE(is_thread_alive(t->id));
    // The thread has not run yet, so its handle stays unsignalled and its exit code reads
    // kStillActive.
    EXPECT_EQ(wait_for_single(t->handle, 30)->status, WaitStatus::TimedOut);
    EXPECT_EQ(thread_exit_code(t->handle).value(), kStillActive);
    // The value is the suspend count before the call: 1 here, and 0 below once the thread has
    // ended.
    EXPECT_EQ(resume_thread(t->handle).value(), 1u);
    EXPECT_EQ(wait_for_single(t->handle, 10000)->status, WaitStatus::Signalled);
    EXPECT_EQ(thread_exit_code(t->handle).value(), 7u);
    EXPECT_FALSE(is_thread_alive(t->id));
    EXPECT_EQ(open_thread(t->id).error().code, ENOENT);
    EXPECT_EQ(resume_thread(t->handle).value(), 0u);
}

TEST_F(WaitTest, ThreadIdsAreSystemWideAndOpenable) {
    const ThreadId self = current_thread_id();
    EXPECT_NE(self, 0u);
    auto h = open_thread(self);
    ASSERT_TRUE(h.ok()) << h.error().describe();
    // The caller is still running, so a handle to its own thread cannot be signalled.
    EXPECT_EQ(wait_for_single(h.value(), 0)->status, WaitStatus::TimedOut);
    EXPECT_TRUE(is_process_alive(current_process_id()));
}
