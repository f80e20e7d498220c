/*
 * Tests PQueue, a ring of pointers whose slot array starts empty, takes 10 slots on the first
 * enqueue and doubles when a full ring takes one more entry. Head and tail are slot indexes, and a
 * full ring has tail equal to head, so Count is what tells it from an empty one. Dequeue clears
 * the slot it leaves. ExpectOnlyQueuedSlotsSet is run after each change to check that exactly the
 * queued slots hold pointers. The fixture's arrays only give distinct addresses to queue.
 */
#include "t_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "p_report_counter.h"

namespace {

using Queue = PQueue<int*>;

// Every slot outside the queued range holds null, and the queued range holds entries.
void ExpectOnlyQueuedSlotsSet(const Queue& q) {
    ASSERT_EQ(q.slots.Count(), q.Capacity());
    for (int i = 0; i < q.Capacity(); ++i) {
        // The entry's place counted from head: with capacity 20 and head 13, slot 3 gives (3 - 13
        // + 20) % 20 = 10, the eleventh entry, so it must be set while Count is 11.
        const int offset = (i - q.head + q.Capacity()) % q.Capacity();
        EXPECT_EQ(offset < q.Count(), q.slots[i] != nullptr) << "slot " << i;
    }
}

class QueueTest : public ::testing::Test {
  protected:
    int a[10] = {};
    int b[3] = {};
    int c = 0;
    Queue q;
};

TEST_F(QueueTest, NewQueueIsEmptyWithoutSlots) {
    EXPECT_EQ(q.Count(), 0);
    EXPECT_EQ(q.Capacity(), 0);
    EXPECT_EQ(q.Dequeue(), nullptr);
    EXPECT_EQ(q.Capacity(), 0);
}

TEST_F(QueueTest, FillsTenSlotsThenGrowsIntoTheEleventh) {
    ASSERT_EQ(q.Enqueue(&a[0]), 1);
    EXPECT_EQ(q.Capacity(), 10);
    EXPECT_EQ(q.head, 0);
    EXPECT_EQ(q.tail, 1);
    ExpectOnlyQueuedSlotsSet(q);
    for (int i = 1; i < 10; ++i) q.Enqueue(&a[i]);
    EXPECT_EQ(q.Capacity(), 10);
    // Ten entries fill the ring and tail wraps back to head 0.
    EXPECT_EQ(q.tail, 0);
    q.Enqueue(&c);
    // With head at 0, growing keeps the ten entries where they were, so the new one lands in slot
    // 10.
    EXPECT_EQ(q.Capacity(), 20);
    EXPECT_EQ(q.slots[10], &c);
    EXPECT_EQ(q.tail, 11);
    EXPECT_EQ(q.Count(), 11);
    ExpectOnlyQueuedSlotsSet(q);
}

TEST_F(QueueTest, GrowingAWrappedRingMovesItsUpperPartAndKeepsOrder) {
    for (int& x : a) q.Enqueue(&x);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(q.Dequeue(), &a[i]);
    EXPECT_EQ(q.head, 3);
    for (int& x : b) q.Enqueue(&x);
    EXPECT_EQ(q.Capacity(), 10);
    // Ring full again, but wrapped: entries run from slot 3 to slot 9 and then from 0 to 2.
    EXPECT_EQ(q.tail, q.head);

    q.Enqueue(&c);
    EXPECT_EQ(q.Capacity(), 20);
    // Growing moved the upper part a[3..9] up by the old capacity of 10, from slots 3..9 to
    // 13..19, and head went with it. b stays in 0..2 and c goes into the next free slot, 3.
    EXPECT_EQ(q.head, 13);
    for (int i = 3; i < 10; ++i) EXPECT_EQ(q.slots[i + 10], &a[i]);
    for (int i = 4; i < 13; ++i) EXPECT_EQ(q.slots[i], nullptr) << "slot " << i;
    EXPECT_EQ(q.slots[3], &c);
    ExpectOnlyQueuedSlotsSet(q);

    std::vector<int*> order;
    while (int* p = q.Dequeue()) order.push_back(p);
    const std::vector<int*> expected = {&a[3], &a[4], &a[5], &a[6], &a[7], &a[8],
                                        &a[9], &b[0], &b[1], &b[2], &c};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(q.Count(), 0);
    ExpectOnlyQueuedSlotsSet(q);
}

TEST_F(QueueTest, RepeatedWrapAndGrowKeepsFifoOrderAndNullFreeSlots) {
    std::vector<int> values(200);
    size_t next = 0;
    std::vector<int*> taken;
    // Two in, one out: the ring wraps and grows at many different head positions.
    for (int round = 0; round < 100; ++round) {
        q.Enqueue(&values[next++]);
        q.Enqueue(&values[next++]);
        taken.push_back(q.Dequeue());
        ExpectOnlyQueuedSlotsSet(q);
    }
    while (int* p = q.Dequeue()) taken.push_back(p);
    ASSERT_EQ(taken.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(taken[i], &values[i]);
}

TEST_F(QueueTest, ReplaceChangesOnlyTheLowestSlotHoldingThePointer) {
    q.Enqueue(&a[0]);
    q.Enqueue(&a[1]);
    q.Enqueue(&a[0]);
    // The search runs from slot 0 rather than from head, so only slot 0 changes and the second
    // copy in slot 2 is kept.
    EXPECT_EQ(q.Replace(&a[0], &c), kOk);
    EXPECT_EQ(q.slots[0], &c);
    EXPECT_EQ(q.slots[2], &a[0]);
    EXPECT_EQ(q.Replace(&a[0], &a[0]), kOk);  // the writer's "already queued?" test
    EXPECT_EQ(q.slots[2], &a[0]);
}

TEST_F(QueueTest, ReplaceOfAPointerNotQueuedChangesNothing) {
    q.Enqueue(&a[0]);
    q.Enqueue(&a[1]);
    q.Dequeue();
    // Dequeue nulled slot 0, so the old pointer is no longer found there.
    EXPECT_EQ(q.Replace(&a[0], &c), kAbsent);  // dequeued slots were cleared
    EXPECT_EQ(q.Replace(&a[5], &c), kAbsent);
    EXPECT_EQ(q.Replace(nullptr, &c), kAbsent);  // free slots hold null, but are not entries
    EXPECT_EQ(q.Count(), 1);
    ExpectOnlyQueuedSlotsSet(q);
    EXPECT_EQ(q.Dequeue(), &a[1]);
}

TEST_F(QueueTest, NullIsRefusedAndReported) {
    ReportCounter reports;
    q.Enqueue(&a[0]);
    // The refused null is not queued, and it makes exactly one report.
    EXPECT_EQ(q.Enqueue(nullptr), 0);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    EXPECT_EQ(q.Count(), 1);
    EXPECT_EQ(q.Dequeue(), &a[0]);
    EXPECT_EQ(q.Dequeue(), nullptr);
}

TEST(Queue, DestroyingANonEmptyQueueLeavesTheEntriesAlone) {
    std::vector<std::string> owned(12, "kept");
    {
        PQueue<std::string*> q;
        // Twelve entries also force one growth before the queue is destroyed.
        for (std::string& s : owned) q.Enqueue(&s);
    }
    for (const std::string& s : owned) EXPECT_EQ(s, "kept");
}

}  // namespace
