// The framework's list of pointers.

#include "platform/framework/Collections.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> values(const CPtrList& list) {
    std::vector<int> out;
    // GetNext returns the element at the position and moves the position on. It becomes null past
    // the last element, which ends the loop, and an empty list starts out null.
    for (POSITION at = list.GetHeadPosition(); at;)
        out.push_back(*static_cast<int*>(list.GetNext(at)));
    return out;
}

TEST(PtrListTest, AddsRemovesAndFindsKeepingPositions) {
    int a = 1, b = 2, c = 3, d = 4;
    CPtrList list;
    EXPECT_EQ(list.RemoveHead(), nullptr);
    list.AddTail(&b);
    const POSITION at_c = list.AddTail(&c);
    list.AddHead(&a);
    list.AddTail(&d);
    EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(list.Find(&c), at_c);
    // The search starts after the given position, so c does not find itself there.
    EXPECT_EQ(list.Find(&c, at_c), nullptr);
    // The position was taken before the later AddHead and AddTail, and still names c.
    list.RemoveAt(at_c);
    EXPECT_EQ(values(list), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(list.RemoveHead(), &a);
    EXPECT_EQ(list.GetHead(), &b);
    EXPECT_EQ(list.GetTail(), &d);
    list.RemoveAt(list.GetTailPosition());
    list.RemoveAt(list.GetHeadPosition());
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    EXPECT_EQ(list.GetTailPosition(), nullptr);
    // Adding to a list that has been emptied checks that both ends were reset properly.
    list.AddTail(&a);
    EXPECT_EQ(list.GetCount(), 1);
}

} // namespace
