/*
 * Checks that QVR_TRY and QVR_TRY_ASSIGN unwrap a good Result and return early with a failed one's
 * error, and how that error describes itself.
 */
#include "platform/base/Result.h"

#include <gtest/gtest.h>

#include <memory>

namespace qvr {
namespace {

Result<std::unique_ptr<int>> make(bool ok, int v) {
    if (!ok)
        return Error::with(22, "make");
    return std::make_unique<int>(v);
}

Result<int> doubled(bool ok) {
    // make's unique_ptr cannot be copied, so this compiles only while the macro moves the value
    // out; 21 doubled is the 42 expected below.
    QVR_TRY_ASSIGN(auto p, make(ok, 21));
    QVR_TRY_ASSIGN(const int twice, Result<int>(*p * 2));
    return twice;
}

Result<void> checked(bool ok) {
    QVR_TRY(make(ok, 1));
    return {};
}

TEST(ResultTest, TryAssignHandsBackMoveOnlyValuesAndPassesErrorsOn) {
    auto good = doubled(true);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 42);

    auto bad = doubled(false);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code, 22);
    EXPECT_EQ(bad.error().what, "make");

    EXPECT_TRUE(checked(true).ok());
    EXPECT_EQ(checked(false).error().what, "make");
}

TEST(ResultTest, AnErrorIsMovedOutOfATemporary) {
    Error e = make(false, 0).error();
    EXPECT_EQ(e.describe(), "make: " + std::string(std::strerror(22)));
    Error moved = Result<void>(Error::with(5000, "big")).error();
    // Code 5000 is described by its bare number, where 22 above gets strerror's text.
    EXPECT_EQ(moved.describe(), "big (5000)");
}

} // namespace
} // namespace qvr
