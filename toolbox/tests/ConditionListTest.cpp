// The condition list: priority order, the head, values and removal.

#include "toolbox/ConditionList.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// The list's (condition, value) pairs from the head.
std::vector<std::pair<uint32_t, int32_t>> entries(const CConditionList& list) {
    std::vector<std::pair<uint32_t, int32_t>> out;
    for (POSITION at = list.GetHeadPosition(); at;) {
        const auto* e = static_cast<const ConditionEntry*>(list.GetNext(at));
        out.emplace_back(e->condition, e->value);
    }
    return out;
}

struct Step {
    enum { Add, Remove } what;
    uint32_t condition;
    uint32_t priority;  // Add only
    int32_t value;      // Add only
    int answer;
    std::vector<std::pair<uint32_t, int32_t>> after;
};

TEST(ConditionListTest, EntriesStandInPriorityOrderTheOldestFirstAmongEquals) {
    const std::vector<Step> steps = {
        {Step::Add, 18, 19, 1, 1, {{18, 1}}},
        {Step::Add, 19, 19, 2, 1, {{18, 1}, {19, 2}}},  // the older stays on top
        {Step::Add, 9, 2, 1, 1, {{9, 1}, {18, 1}, {19, 2}}},
        {Step::Add, 4, 0, 0, 0, {{9, 1}, {18, 1}, {19, 2}}},  // value 0: nothing
        {Step::Add, 9, 2, 7, 1, {{9, 7}, {18, 1}, {19, 2}}},  // same priority: the value
        {Step::Add, 9, 20, 7, 1, {{18, 1}, {19, 2}, {9, 7}}}, // another: the entry moves
        {Step::Remove, 18, 0, 0, 1, {{19, 2}, {9, 7}}},
        {Step::Remove, 18, 0, 0, 0, {{19, 2}, {9, 7}}},
        {Step::Add, 5, 0xFFFFFFFF, 3, 1, {{19, 2}, {9, 7}, {5, 3}}},  // unsigned: last
        {Step::Add, 6, 0, -1, 1, {{6, -1}, {19, 2}, {9, 7}, {5, 3}}},
    };
    CConditionList list;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        const int answer = s.what == Step::Add ? list.Add(s.condition, s.priority, s.value) : list.Remove(s.condition);
        EXPECT_EQ(answer, s.answer) << "step " << i;
        EXPECT_EQ(entries(list), s.after) << "step " << i;
    }
}

TEST(ConditionListTest, TheHeadIsTheMostUrgentAndTheOlderOfEqualsAfterIt) {
    CConditionList list;
    uint32_t condition = 99;
    int32_t value = 99;
    EXPECT_EQ(list.GetTop(condition, value), 0);
    EXPECT_EQ(condition, 99u);  // untouched
    EXPECT_EQ(list.HasEntries(), 0);
    list.Add(18, 19, 1);
    list.Add(19, 19, 3);
    list.Add(2, 2, 5);
    ASSERT_EQ(list.GetTop(condition, value), 1);
    EXPECT_EQ(std::pair(condition, value), std::pair(2u, 5));
    list.Remove(2);
    ASSERT_EQ(list.GetTop(condition, value), 1);
    EXPECT_EQ(std::pair(condition, value), std::pair(18u, 1));
    EXPECT_EQ(list.GetValue(19), 3);
    EXPECT_EQ(list.GetValue(7), 0);
    EXPECT_EQ(list.RemoveAll(), 1);
    EXPECT_EQ(list.HasEntries(), 0);
    EXPECT_EQ(list.GetValue(18), 0);
}

// A condition moved to a more urgent priority, when an entry of a priority
// between the two stands before its old one, is still in the list once.
TEST(ConditionListTest, AConditionMovedAheadIsInTheListOnce) {
    CConditionList list;
    list.Add(1, 5, 1);
    list.Add(2, 10, 1);
    list.Add(3, 12, 1);
    ASSERT_EQ(list.Add(3, 7, 4), 1);
    EXPECT_EQ(entries(list), (std::vector<std::pair<uint32_t, int32_t>>{{1, 1}, {3, 4}, {2, 1}}));
    ASSERT_EQ(list.Remove(3), 1);
    EXPECT_EQ(list.GetValue(3), 0);
    EXPECT_EQ(list.GetCount(), 2);
}

} // namespace
