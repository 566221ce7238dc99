/*
 * Checks mutex ownership between threads of one process and across a fork. Ownership belongs to a
 * thread and is counted: each successful wait by the owner needs one release, and other threads
 * are refused with EPERM. When an owning thread ends, the next wait gets the mutex as abandoned
 * with a count of one. The main thread plays one side and platform threads play the other, with
 * events to fix the order of their steps.
 */
#include "platform/kernel/Kernel.h"

#include "platform/testing/TestMachine.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace qvr::kernel;

class MutexTest : public qvr::testing::MachineTest {};

namespace {

// Runs body on a platform thread and returns its exit code (bounded wait).
uint32_t on_other_thread(std::function<uint32_t()> body) {
    auto t = create_thread(std::move(body));
    EXPECT_TRUE(t.ok());
    // The thread must have ended before its exit code is read. A body that owns a mutex has
    // thereby also given it up as abandoned when this function returns.
    EXPECT_EQ(wait_for_single(t->handle, 10000)->status, WaitStatus::Signalled);
    const uint32_t code = thread_exit_code(t->handle).value();
    EXPECT_TRUE(close_handle(t->handle).ok());
    return code;
}

WaitStatus wait_status(Handle h, uint32_t ms) { return wait_for_single(h, ms).value().status; }

} // namespace

TEST_F(MutexTest, CreateOrOpenTellsWhetherItExisted) {
    auto first = create_mutex("M", InitialOwner::Yes);
    auto second = create_mutex("M", InitialOwner::Yes);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_FALSE(first->already_existed);
    EXPECT_TRUE(second->already_existed);
    // The opener took no ownership: one release frees it.
    ASSERT_TRUE(release_mutex(first->handle).ok());
    EXPECT_EQ(release_mutex(first->handle).error().code, EPERM);
    auto opened = open_mutex("M");
    ASSERT_TRUE(opened.ok());
    // The name goes only with the last of the three handles; a single one left open would make the
    // next open succeed.
    for (Handle h : {first->handle, second->handle, opened.value()})
        ASSERT_TRUE(close_handle(h).ok());
    EXPECT_EQ(open_mutex("M").error().code, ENOENT);
    EXPECT_FALSE(create_mutex("M", InitialOwner::No)->already_existed);
}

TEST_F(MutexTest, RecursionNeedsAsManyReleasesAndNonOwnerReleaseChangesNothing) {
    auto m = create_mutex("R", InitialOwner::No);
    ASSERT_TRUE(m.ok());
    const Handle h = m->handle;
    // The count is now three, because the owner can wait on its own mutex again without blocking.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(wait_status(h, 0), WaitStatus::Signalled);
    EXPECT_EQ(on_other_thread([h] { return release_mutex(h).ok() ? 1u : 0u; }), 0u);
    // After one and after two releases the count is still two and one, so another thread times
    // out. Only the third release below frees the mutex.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(release_mutex(h).ok());
        EXPECT_EQ(on_other_thread([h] { return static_cast<uint32_t>(wait_status(h, 0)); }),
                  static_cast<uint32_t>(WaitStatus::TimedOut));
    }
    ASSERT_TRUE(release_mutex(h).ok());
    EXPECT_EQ(release_mutex(h).error().code, EPERM);
    // The body releases the mutex before it ends, so that its thread does not leave it abandoned.
    EXPECT_EQ(on_other_thread([h] {
                  auto r = wait_for_single(h, 0);
                  (void)release_mutex(h);
                  return static_cast<uint32_t>(r->status);
              }),
              static_cast<uint32_t>(WaitStatus::Signalled));
}

TEST_F(MutexTest, TimedWaitOnAnOwnedMutexTimesOutAfterItsTime) {
    auto m = create_mutex({}, InitialOwner::Yes);
    ASSERT_TRUE(m.ok());
    const Handle h = m->handle;
    EXPECT_EQ(on_other_thread([h] {
                  const uint32_t start = get_tick_count();
                  auto r = wait_for_single(h, 50);
                  const uint32_t waited = get_tick_count() - start;
                  // Both conditions are folded into one exit code. Only a lower limit is checked,
                  // as a busy machine may wake the thread late.
                  return r->status == WaitStatus::TimedOut && waited >= 50 ? 1u : 0u;
              }),
              1u);
}

TEST_F(MutexTest, InfiniteWaitGetsTheMutexWhenReleased) {
    auto m = create_mutex({}, InitialOwner::Yes);
    auto started = create_event({}, Reset::Manual, InitialState::Clear);
    ASSERT_TRUE(m.ok() && started.ok());
    const Handle h = m->handle, e = started->handle;
    auto t = create_thread([h, e] {
        (void)set_event(e);
        auto r = wait_for_single(h, kInfinite);
        (void)release_mutex(h);
        return static_cast<uint32_t>(r->status);
    });
    ASSERT_TRUE(t.ok());
    // The thread has at least started and is about to wait on the mutex.
    ASSERT_EQ(wait_status(e, 10000), WaitStatus::Signalled);
    sleep_ms(20);
    // Still running after the pause, so the infinite wait has not come back while the main thread
    // owns the mutex.
    EXPECT_EQ(thread_exit_code(t->handle).value(), kStillActive);
    ASSERT_TRUE(release_mutex(h).ok());
    ASSERT_EQ(wait_status(t->handle, 10000), WaitStatus::Signalled);
    EXPECT_EQ(thread_exit_code(t->handle).value(), static_cast<uint32_t>(WaitStatus::Signalled));
}

TEST_F(MutexTest, OwnerThreadEndingAbandonsToExactlyOneWaiterWithCountOne) {
    auto m = create_mutex({}, InitialOwner::No);
    ASSERT_TRUE(m.ok());
    const Handle h = m->handle;
    // The owner takes it twice and ends without releasing.
    EXPECT_EQ(on_other_thread([h] {
                  (void)wait_for_single(h, 0);
                  return static_cast<uint32_t>(wait_status(h, 0));
              }),
              static_cast<uint32_t>(WaitStatus::Signalled));
    // The owner thread has ended with a count of two, which must not pass to the new owner.
    EXPECT_EQ(wait_status(h, 1000), WaitStatus::Abandoned);
    ASSERT_TRUE(release_mutex(h).ok()); // count 1: one release frees it
    EXPECT_EQ(release_mutex(h).error().code, EPERM);
    // The abandoned state was used up by the first wait and does not return.
    EXPECT_EQ(wait_status(h, 0), WaitStatus::Signalled);
    ASSERT_TRUE(release_mutex(h).ok());
}

TEST_F(MutexTest, AbandonmentWakesASleepingWaiter) {
    auto m = create_mutex({}, InitialOwner::No);
    auto go = create_event({}, Reset::Manual, InitialState::Clear);
    auto owned = create_event({}, Reset::Manual, InitialState::Clear);
    ASSERT_TRUE(m.ok() && go.ok() && owned.ok());
    const Handle h = m->handle, g = go->handle, o = owned->handle;
    auto owner = create_thread([=] {
        (void)wait_for_single(h, 0);
        (void)set_event(o);
        (void)wait_for_single(g, kInfinite);
        return 0u;
    });
    ASSERT_TRUE(owner.ok());
    // The waiter may start only after the owner has the mutex; otherwise it could take the free
    // mutex and get signalled.
    ASSERT_EQ(wait_status(o, 10000), WaitStatus::Signalled);
    auto waiter = create_thread([h] {
        auto r = wait_for_single(h, 10000);
        (void)release_mutex(h);
        return static_cast<uint32_t>(r->status);
    });
    ASSERT_TRUE(waiter.ok());
    // Lets the waiter fall asleep first, so that the end of the owner has to wake it.
    sleep_ms(20);
    // The owner now returns without a release, and its end is what hands the mutex on.
    ASSERT_TRUE(set_event(g).ok());
    ASSERT_EQ(wait_status(waiter->handle, 10000), WaitStatus::Signalled);
    EXPECT_EQ(thread_exit_code(waiter->handle).value(), static_cast<uint32_t>(WaitStatus::Abandoned));
}

using MutexDeathTest = MutexTest;

TEST_F(MutexDeathTest, AForkedChildIsNotTheOwnerItsParentIs) {
    auto m = create_mutex("M", InitialOwner::Yes);
    ASSERT_TRUE(m.ok());
    const Handle h = m->handle;
    // The child has the handle value but not the ownership: it exits with 0 only if its wait times
    // out and its release is refused. _exit ends it without running the exit handlers it inherited
    // from the test program.
    EXPECT_EXIT(::_exit(wait_status(h, 0) == WaitStatus::TimedOut && !release_mutex(h).ok() ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
    // The refused attempts of the child leave the parent as owner, so this release still works.
    EXPECT_TRUE(release_mutex(h).ok());
}
