#include "backpatc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "p_report_counter.h"

namespace {

PIoHelper* HelperTag(int i) { return reinterpret_cast<PIoHelper*>(0x10000 + 16 * i); }
void* ObjectTag(int i) { return reinterpret_cast<void*>(0x90000 + 16 * i); }

TEST(PBackpatch, ResolveFillsEveryLocationWaitingForTheRecord) {
    PBackpatch table;
    void* first = ObjectTag(99);
    void* second = ObjectTag(99);
    void* helper = ObjectTag(99);
    void* other = ObjectTag(99);
    ASSERT_EQ(table.Add(3, 0, &first), 1);
    EXPECT_EQ(first, nullptr) << "the first location registered ends the chain";
    ASSERT_EQ(table.Add(3, 0, &second), 1);
    EXPECT_EQ(second, &first) << "a later location links to the one before it";
    ASSERT_EQ(table.Add(3, 1, &helper), 1);
    ASSERT_EQ(table.Add(4, 0, &other), 1);
    EXPECT_EQ(table.GetPendingCount(), 2);
    table.Resolve(3, ObjectTag(3), HelperTag(3));
    EXPECT_EQ(first, ObjectTag(3));
    EXPECT_EQ(second, ObjectTag(3));
    EXPECT_EQ(helper, HelperTag(3));
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(table.GetPendingCount(), 1);
    table.Resolve(3, ObjectTag(7), HelperTag(7));  // no longer awaited: nothing changes
    EXPECT_EQ(first, ObjectTag(3));
    table.Resolve(4, ObjectTag(4), HelperTag(4));
    EXPECT_EQ(other, ObjectTag(4));
    EXPECT_EQ(table.GetPendingCount(), 0);
}

TEST(PBackpatch, ManyAwaitedRecordsResolveInAnyOrder) {
    constexpr int kIndexes = 5000;
    std::mt19937 random(7);
    struct Location {
        int index;
        int wantHelper;
        void* slot;
    };
    std::vector<Location> locations;
    for (int i = 0; i < kIndexes; ++i) {
        const int n = 1 + static_cast<int>(random() % 3);
        for (int k = 0; k < n; ++k) locations.push_back({i * 3, static_cast<int>(random() % 2), 0});
    }
    std::shuffle(locations.begin(), locations.end(), random);  // registered interleaved
    PBackpatch table;
    for (Location& l : locations) ASSERT_EQ(table.Add(l.index, l.wantHelper, &l.slot), 1);
    std::vector<int> order(kIndexes);
    for (int i = 0; i < kIndexes; ++i) order[i] = i * 3;
    std::shuffle(order.begin(), order.end(), random);
    for (size_t r = 0; r < order.size(); ++r) {
        table.Resolve(order[r], ObjectTag(order[r]), HelperTag(order[r]));
        if (r == order.size() / 2) {
            // Half resolved: what is resolved holds its value, the rest still waits.
            for (const Location& l : locations) {
                const bool resolved = std::find(order.begin(), order.begin() + r + 1, l.index) !=
                                      order.begin() + r + 1;
                if (resolved) {
                    ASSERT_EQ(l.slot, l.wantHelper ? static_cast<void*>(HelperTag(l.index))
                                                   : ObjectTag(l.index));
                }
            }
        }
    }
    for (const Location& l : locations) {
        ASSERT_EQ(l.slot,
                  l.wantHelper ? static_cast<void*>(HelperTag(l.index)) : ObjectTag(l.index));
    }
    EXPECT_EQ(table.GetPendingCount(), 0);
}

// As a load uses the table: records resolved in order while the front of awaited records moves
// on and widens, so that the awaited records wrap around the table as it grows. Some locations
// wait for a record far beyond the front: one that the front reaches later, while other
// locations come to wait for it there, and some that no record resolves.
TEST(PBackpatch, RecordsResolvedInOrderFillEveryLocationOfAMovingFront) {
    constexpr int kRecords = 30000;
    constexpr int kReachedLater = 25000;
    constexpr int kNeverRead = 1 << 24;
    struct Location {
        int index;
        int wantHelper;
        void* slot;
    };
    std::mt19937 random(11);
    std::vector<std::unique_ptr<Location>> locations;
    PBackpatch table;
    auto add = [&](int index) {
        locations.push_back(std::make_unique<Location>(
            Location{index, static_cast<int>(random() % 2), ObjectTag(0)}));
        Location& l = *locations.back();
        ASSERT_EQ(table.Add(l.index, l.wantHelper, &l.slot), 1);
    };
    for (int r = 0; r < kRecords; ++r) {
        const int width = 1 + r / 3;  // the front widens as the reader goes on
        for (int k = 0; k < 2; ++k) add(r + 1 + static_cast<int>(random() % width));
        if (r % 5000 == 0) {
            add(kReachedLater);
            add(r + kNeverRead);
        }
        table.Resolve(r, ObjectTag(r), HelperTag(r));
    }
    for (const auto& l : locations) {
        if (l->index < kRecords) {
            ASSERT_EQ(l->slot,
                      l->wantHelper ? static_cast<void*>(HelperTag(l->index)) : ObjectTag(l->index))
                << l->index;
        }
    }
    EXPECT_GT(table.Abandon(), 6);  // the never-read six and the front past the last record
    for (const auto& l : locations) {
        if (l->index >= kRecords) {
            ASSERT_EQ(l->slot, nullptr) << l->index;
        }
    }
    EXPECT_EQ(table.GetPendingCount(), 0);
}

TEST(PBackpatch, AbandonSetsEveryWaitingLocationToNull) {
    PBackpatch table;
    void* slots[6];
    for (int i = 0; i < 6; ++i) table.Add(i % 3, i % 2, &slots[i]);
    table.Resolve(1, ObjectTag(1), HelperTag(1));
    EXPECT_EQ(table.Abandon(), 4);  // indexes 0 and 2, each of both kinds
    for (int i = 0; i < 6; ++i) {
        if (i % 3 != 1) {
            EXPECT_EQ(slots[i], nullptr) << i;
        }
    }
    EXPECT_EQ(table.GetPendingCount(), 0);
    EXPECT_EQ(table.Abandon(), 0);
}

TEST(PBackpatch, ALocationRegisteredTwiceEndsTheWalk) {
    PBackpatch table;
    void* slot = nullptr;
    table.Add(5, 0, &slot);
    table.Add(5, 0, &slot);  // the location now links to itself
    table.Resolve(5, ObjectTag(5), HelperTag(5));
    EXPECT_EQ(slot, ObjectTag(5));
    table.Add(6, 1, &slot);
    table.Add(6, 1, &slot);
    EXPECT_EQ(table.Abandon(), 1);
    EXPECT_EQ(slot, nullptr);
}

TEST(PBackpatch, DestroyingATableWithObjectsPendingIsReported) {
    ReportCounter reports;
    void* slot = nullptr;
    {
        PBackpatch table;
        table.Add(1, 0, &slot);
    }
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
}

}  // namespace
