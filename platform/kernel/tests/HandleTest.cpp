/*
 * Checks the rules shared by every kind of kernel object: which handles and names are accepted,
 * and which error tells why one is refused. Bad handles give EBADF, whether closed, never given
 * out or of the wrong kind. Malformed names give EINVAL or ENAMETOOLONG, and a name in use by
 * another kind gives EEXIST. After refusals the tests use the objects again to show that nothing
 * has changed.
 */
#include "platform/kernel/Kernel.h"

#include "platform/testing/TestMachine.h"

#include <gtest/gtest.h>
#include <string>

using namespace qvr::kernel;

class HandleTest : public qvr::testing::MachineTest {};

TEST_F(HandleTest, InvalidAndClosedHandlesGiveErrors) {
    auto mutex = create_mutex("m", InitialOwner::No);
    ASSERT_TRUE(mutex.ok()) << mutex.error().describe();
    const Handle h = mutex->handle;
    ASSERT_TRUE(close_handle(h).ok());
    // Covers null, a handle that was valid until it was closed, and two values that were never
    // given out here.
    for (Handle bad : {kNullHandle, h, Handle{0xFFFFFFFF}, Handle{0x12345}}) {
        EXPECT_EQ(close_handle(bad).error().code, EBADF) << bad;
        EXPECT_EQ(release_mutex(bad).error().code, EBADF) << bad;
        EXPECT_EQ(set_event(bad).error().code, EBADF) << bad;
        EXPECT_EQ(wait_for_single(bad, 0).error().code, EBADF) << bad;
        EXPECT_EQ(map_view(bad).error().code, EBADF) << bad;
        EXPECT_EQ(handle_kind(bad).error().code, EBADF) << bad;
    }
    // The slot's next handle is another value: the stale one stays invalid.
    auto event = create_event({}, Reset::Manual, InitialState::Clear);
    ASSERT_TRUE(event.ok());
    EXPECT_NE(event->handle, h);
    EXPECT_EQ(close_handle(h).error().code, EBADF);
    EXPECT_TRUE(set_event(event->handle).ok());
}

TEST_F(HandleTest, WrongKindOfHandleIsRefusedAndChangesNothing) {
    // The mutex starts owned and the event starts set, so that any side effect of a refused call
    // would show in the last checks.
    auto mutex = create_mutex({}, InitialOwner::Yes);
    auto event = create_event({}, Reset::Auto, InitialState::Set);
    auto mapping = create_file_mapping({}, kCommitGranularity);
    ASSERT_TRUE(mutex.ok() && event.ok() && mapping.ok());
    EXPECT_EQ(set_event(mutex->handle).error().code, EBADF);
    EXPECT_EQ(reset_event(mutex->handle).error().code, EBADF);
    EXPECT_EQ(release_mutex(event->handle).error().code, EBADF);
    EXPECT_EQ(map_view(event->handle).error().code, EBADF);
    EXPECT_EQ(wait_for_single(mapping->handle, 0).error().code, EBADF);
    EXPECT_EQ(thread_exit_code(event->handle).error().code, EBADF);
    EXPECT_EQ(process_exit_code(mutex->handle).error().code, EBADF);
    // A list with one bad handle consumes nothing.
    const Handle list[] = {event->handle, mapping->handle};
    // The signalled event stands first in the list. All handles must be checked before one is
    // consumed, or the auto-reset event would be cleared by a call that fails.
    EXPECT_EQ(wait_for_multiple(list, 0).error().code, EBADF);
    // Signalled only if the failed call above left the event set.
    EXPECT_EQ(wait_for_single(event->handle, 0)->status, WaitStatus::Signalled);
    EXPECT_TRUE(release_mutex(mutex->handle).ok());
    EXPECT_EQ(handle_kind(mapping->handle).value(), ObjectKind::FileMapping);
}

TEST_F(HandleTest, BadNamesAreRefusedAndCreateNothing) {
    // The limit itself is allowed: this name is accepted below, and one character more is too
    // long.
    const std::string longest(kMaxNameLength, 'n');
    struct Case {
        std::string name;
        int code;
    } cases[] = {
        {longest + "x", ENAMETOOLONG},
        {"a\\b", EINVAL},
        {"a/b", EINVAL},
        {"/", EINVAL},
        {std::string("a\0b", 3), EINVAL},
    };
    // Creating and opening apply the same name rules, so a bad name is never reported as merely
    // not found.
    for (const Case& c : cases) {
        EXPECT_EQ(create_mutex(c.name, InitialOwner::No).error().code, c.code) << c.name;
        EXPECT_EQ(create_event(c.name, Reset::Auto, InitialState::Clear).error().code, c.code) << c.name;
        EXPECT_EQ(create_file_mapping(c.name, kCommitGranularity).error().code, c.code) << c.name;
        EXPECT_EQ(open_mutex(c.name).error().code, c.code) << c.name;
    }
    // If the name with a NUL inside had been cut at the NUL, an object called "a" would exist now.
    EXPECT_EQ(open_mutex("a").error().code, ENOENT);
    auto ok = create_mutex(longest, InitialOwner::No);
    ASSERT_TRUE(ok.ok());
    EXPECT_FALSE(ok->already_existed);
}

TEST_F(HandleTest, NamesAreSharedAcrossKinds) {
    auto mutex = create_mutex("shared name", InitialOwner::No);
    ASSERT_TRUE(mutex.ok());
    EXPECT_EQ(create_event("shared name", Reset::Auto, InitialState::Clear).error().code, EEXIST);
    EXPECT_EQ(create_file_mapping("shared name", kCommitGranularity).error().code, EEXIST);
    // Opening gives EEXIST and not ENOENT, so a caller can tell a name of another kind from a free
    // one.
    EXPECT_EQ(open_event("shared name").error().code, EEXIST);
    auto again = create_mutex("shared name", InitialOwner::No);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->already_existed);
}
