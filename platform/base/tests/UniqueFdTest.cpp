/*
 * Checks on real descriptors of /dev/null that moving, resetting and releasing a UniqueFd close
 * each descriptor exactly when its ownership ends.
 */
#include "platform/base/UniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace qvr {
namespace {

// F_GETFD fails on a closed descriptor and changes nothing on an open one.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFdTest, ClosesOnceWhenTheLastOwnerGoes) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        UniqueFd a(raw);
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), raw);
        UniqueFd c;
        // The descriptor has now passed from a through b to c, so only c's destructor has anything
        // to close.
        c = std::move(b);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));
}

TEST(UniqueFdTest, ReleaseHandsTheDescriptorOnAndResetClosesTheOldOne) {
    int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    UniqueFd fd(first);
    fd.reset(second);
    EXPECT_FALSE(is_open(first));
    int kept = fd.release();
    EXPECT_EQ(kept, second);
    EXPECT_FALSE(fd.valid());
    EXPECT_TRUE(is_open(second));
    ::close(second);
}

} // namespace
} // namespace qvr
