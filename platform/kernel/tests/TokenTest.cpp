/*
 * Checks that equal values share one token, that a token leads back to its value, and that zero
 * and released tokens resolve to zero.
 */
#include "platform/kernel/Token.h"

#include <gtest/gtest.h>

using namespace qvr::kernel;

namespace {
int callback_a(int x) { return x + 1; }
int callback_b(int x) { return x + 2; }
} // namespace

TEST(Token, SameValueSameTokenAndRoundTrip) {
    const Token a = token_for_pointer(&callback_a);
    const Token b = token_for_pointer(&callback_b);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, token_for_pointer(&callback_a));
    // callback_a(1) is 2 and callback_b(1) is 3, so the results tell the two functions apart.
    EXPECT_EQ(token_pointer<int(int)>(a)(1), 2);
    EXPECT_EQ(token_pointer<int(int)>(b)(1), 3);
    EXPECT_EQ(token_for(0), 0u);
    EXPECT_EQ(token_value(0), 0u);
}

TEST(Token, ReleasedTokenResolvesToNothing) {
    const Token h = token_for_handle(0x1234);
    EXPECT_EQ(token_handle(h), 0x1234u);
    release_token(h);
    EXPECT_EQ(token_value(h), 0u);
    EXPECT_EQ(token_value(0xFFFFFFF0u), 0u);
}
