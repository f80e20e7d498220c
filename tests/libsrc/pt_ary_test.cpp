/*
 * Tests PAry, a growable array with public count, capacity and data, along with PSAry's Find and
 * the Min and Max helpers. Growth is checked through capacity after SetAt and Append, and removal
 * through the order of what is left. Refused calls must answer 0 and leave the array unchanged.
 */
#include "pt_ary.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PAry, NewArrayIsEmptyAndFreeIsHarmless) {
    PAry<int> a;
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.capacity, 0);
    EXPECT_EQ(a.data, nullptr);
    a.Free();
    EXPECT_EQ(a.Count(), 0);
}

struct GrowthCase {
    int index;
    int capacity;
    int count;
};

TEST(PAry, SetAtGrowsToNextMultipleOfTenAboveIndex) {
    // Capacity becomes the next multiple of ten above the index, and the count becomes the index
    // plus one: index 9 gives 10, index 10 gives 20, index 25 gives 30.
    const GrowthCase cases[] = {{0, 10, 1}, {9, 10, 10}, {10, 20, 11}, {25, 30, 26}};
    for (const GrowthCase& c : cases) {
        PAry<int> a;
        EXPECT_EQ(a.SetAt(c.index, 7), 1);
        EXPECT_EQ(a.capacity, c.capacity) << c.index;
        EXPECT_EQ(a.Count(), c.count) << c.index;
        EXPECT_EQ(a[c.index], 7);
    }
}

TEST(PAry, RefusedWritesChangeNothing) {
    PAry<int> a;
    EXPECT_EQ(a.SetAt(-1, 1), 0);
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.capacity, 0);
    // A negative index, a capacity past 32 bits and an index of INT32_MAX all answer 0 and leave
    // count and capacity at 0.
    EXPECT_EQ(a.Grow(INT32_MAX), 0);  // capacity would not fit 32 bits
    EXPECT_EQ(a.capacity, 0);
    EXPECT_EQ(a.SetAt(INT32_MAX, 1), 0);
}

TEST(PAry, EleventhAppendKeepsOrder) {
    PAry<int> a;
    for (int i = 0; i < 11; ++i) ASSERT_EQ(a.Append(i * 3), 1);
    EXPECT_EQ(a.capacity, 20);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(a[i], i * 3);
}

TEST(PAry, SetAtBelowCountReplaces) {
    PAry<int> a;
    for (int i = 0; i < 5; ++i) a.Append(i);
    a.SetAt(2, 42);
    EXPECT_EQ(a.Count(), 5);
    EXPECT_EQ(a[2], 42);
}

TEST(PAry, RemoveAtMovesLastIntoHole) {
    struct Case {
        int index;
        int result;
        std::string left;
    };
    // The last element fills the hole, so removing index 0 from "abc" leaves "cb". Indices 3 and
    // -1 are out of range: they answer 0 and change nothing.
    const Case cases[] = {{1, 1, "ac"}, {2, 1, "ab"}, {0, 1, "cb"}, {3, 0, "abc"}, {-1, 0, "abc"}};
    for (const Case& c : cases) {
        PAry<char> a;
        for (char ch : std::string("abc")) a.Append(ch);
        EXPECT_EQ(a.RemoveAt(c.index), c.result) << c.index;
        EXPECT_EQ(std::string(a.data, a.Count()), c.left) << c.index;
    }
}

TEST(PAry, FreeThenAppendStartsOver) {
    PAry<int> a;
    for (int i = 0; i < 25; ++i) a.Append(i);
    a.Free();
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.data, nullptr);
    a.Append(1);
    EXPECT_EQ(a.capacity, 10);
}

TEST(PSAry, FindAnswersFirstEqualOrMinusOne) {
    PSAry<long> a;
    EXPECT_EQ(a.Find(3), -1);
    for (long v : {5L, 3L, 9L, 3L}) a.Append(v);
    // Find answers the first equal index, so 3, held at 1 and 3, gives 1.
    EXPECT_EQ(a.Find(3), 1);
    EXPECT_EQ(a.Find(9), 2);
    EXPECT_EQ(a.Find(4), -1);
}

TEST(PAry, ClassElementsAreCopiedByAssignment) {
    PAry<std::string> a;
    // Twelve appends pass the first capacity of 10, so std::string elements must survive growth.
    // RemoveAt(0) then assigns the last one, of 'l', into slot 0.
    for (int i = 0; i < 12; ++i) a.Append(std::string(40, static_cast<char>('a' + i)));
    EXPECT_EQ(a.capacity, 20);
    EXPECT_EQ(a[0], std::string(40, 'a'));
    EXPECT_EQ(a[11], std::string(40, 'l'));
    a.RemoveAt(0);
    EXPECT_EQ(a[0], std::string(40, 'l'));
    EXPECT_EQ(a.Count(), 11);
}

TEST(MinMax, AnswerSmallerAndLarger) {
    EXPECT_EQ(Min(3, -4), -4);
    EXPECT_EQ(Max(3, -4), 3);
    EXPECT_EQ(Min<int16_t>(7, 7), 7);
}

}  // namespace
