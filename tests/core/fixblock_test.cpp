#include "fixblock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "p_report_counter.h"
#include "p_store_stream.h"
#include "srstr.h"

namespace {

using Extent = PFixedBlocks::FBEntry;

std::vector<Extent> ExtentsOf(const PFixedBlocks& map) {
    std::vector<Extent> out;
    for (int i = 0; i < map.GetCount(); ++i) out.push_back(map.GetEntry(i));
    return out;
}

enum Op { kAdd, kRemoveChain, kNewChainId };

struct Step {
    Op op;
    int a = 0, b = 0,
        c = 0;  // Add: start, length, chain; RemoveChain: start; NewChainId: the id expected
};

struct MapCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<Extent> extents;
    int reports;
};

TEST(PFixedBlocks, AddRemoveChainAndNewChainId) {
    const MapCase cases[] = {
        {"a fresh map's first id", {{kNewChainId, 1}, {kNewChainId, 2}}, {}, 0},
        {"a run continuing its chain merges",
         {{kAdd, 10240, 100, 1}, {kAdd, 10340, 50, 1}},
         {{10240, 150, 1}},
         0},
        {"a run of another chain stays apart",
         {{kAdd, 10240, 100, 1}, {kAdd, 10340, 50, 2}},
         {{10240, 100, 1}, {10340, 50, 2}},
         0},
        {"a run before the others moves into start order",
         {{kAdd, 10440, 10, 2}, {kAdd, 10340, 10, 3}, {kAdd, 10240, 100, 1}},
         {{10240, 100, 1}, {10340, 10, 3}, {10440, 10, 2}},
         0},
        {"a chain's first extent moved past one of its own is reported",
         {{kAdd, 10440, 10, 1}, {kAdd, 10240, 10, 1}},
         {{10240, 10, 1}, {10440, 10, 1}},
         1},
        {"removing a chain keeps the others in order",
         {{kAdd, 10240, 100, 1},
          {kAdd, 10340, 100, 2},
          {kAdd, 10440, 50, 1},
          {kAdd, 10490, 10, 3},
          {kRemoveChain, 10240}},
         {{10340, 100, 2}, {10490, 10, 3}},
         0},
        {"removing from a later extent keeps the chain's earlier ones, reported",
         {{kAdd, 10240, 100, 1},
          {kAdd, 10340, 100, 2},
          {kAdd, 10440, 50, 1},
          {kRemoveChain, 10440}},
         {{10240, 100, 1}, {10340, 100, 2}},
         1},
        {"removing a start no extent has changes nothing",
         {{kAdd, 10240, 100, 1}, {kRemoveChain, 10250}, {kRemoveChain, 20000}},
         {{10240, 100, 1}},
         2},
        {"new ids pass every chain in the map",
         {{kAdd, 10240, 10, 1}, {kAdd, 10300, 10, 3}, {kNewChainId, 4}},
         {{10240, 10, 1}, {10300, 10, 3}},
         0},
        {"an id given before is not given again",
         {{kNewChainId, 1}, {kNewChainId, 2}, {kAdd, 10240, 10, 1}, {kNewChainId, 3}},
         {{10240, 10, 1}},
         0},
        {"no id past the largest 32-bit id",
         {{kAdd, 10240, 10, INT32_MAX}, {kNewChainId, 0}, {kNewChainId, 0}},
         {{10240, 10, INT32_MAX}},
         0},
    };
    for (const MapCase& c : cases) {
        ReportCounter reports;
        PFixedBlocks map;
        for (const Step& s : c.steps) {
            switch (s.op) {
                case kAdd:
                    EXPECT_EQ(map.Add(s.a, s.b, s.c), 1) << c.name;
                    break;
                case kRemoveChain:
                    map.RemoveChain(s.a);
                    break;
                case kNewChainId:
                    EXPECT_EQ(map.NewChainId(), s.a) << c.name;
                    break;
            }
        }
        EXPECT_EQ(ExtentsOf(map), c.extents) << c.name;
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(c.reports)) << c.name;
    }
}

TEST(PFixedBlocks, FindsExtentsAndChainStarts) {
    PFixedBlocks map;
    map.Add(10240, 100, 2);
    map.Add(10340, 100, 1);
    map.Add(10440, 50, 2);
    EXPECT_EQ(map.FindByStart(10340), 1);
    EXPECT_EQ(map.FindByStart(10341), -1);
    EXPECT_EQ(map.ChainStart(2), 10240);
    EXPECT_EQ(map.ChainStart(1), 10340);
    EXPECT_EQ(map.ChainStart(3), -1);
    EXPECT_EQ(map.Validate(), 3);
}

struct RunCase {
    const char* name;
    int position, length, cursor;
    int found, newPosition, newLength, newCursor;
};

TEST(PFixedBlocks, MapRunFlowsAroundExtentsOrFollowsAChain) {
    PFixedBlocks map;
    map.Add(10240, 100, 1);
    map.Add(10340, 100, 2);
    map.Add(10440, 50, 1);
    map.Add(10600, 10, 3);
    const RunCase cases[] = {
        {"before every extent", 100, 50, -1, 1, 100, 50, -1},
        {"up to the first extent", 10200, 200, -1, 1, 10200, 40, -1},
        {"inside adjacent extents", 10300, 30, -1, 1, 10490, 30, -1},
        {"after the adjacent ones, up to the next", 10480, 500, -1, 1, 10490, 110, -1},
        {"after every extent", 20000, 5, -1, 1, 20000, 5, -1},
        {"no byte fits below 2^31", INT32_MAX, 5, -1, 0, INT32_MAX, 5, -1},
        {"a chain's first extent", 10240, 500, 0, 1, 10240, 100, 0},
        {"a chain steps over another", 10340, 500, 0, 1, 10440, 50, 2},
        {"inside a chain's extent", 10450, 5, 2, 1, 10450, 5, 2},
        {"a chain at its end", 10490, 5, 2, 0, 10490, 5, 2},
        {"a cursor past the map", 10490, 5, 4, 0, 10490, 5, 4},
    };
    for (const RunCase& c : cases) {
        int position = c.position, length = c.length, cursor = c.cursor;
        EXPECT_EQ(map.MapRun(&position, &length, &cursor), c.found) << c.name;
        EXPECT_EQ(position, c.newPosition) << c.name;
        EXPECT_EQ(length, c.newLength) << c.name;
        EXPECT_EQ(cursor, c.newCursor) << c.name;
    }
}

TEST(PFixedBlocks, CopyFromTakesTheOtherMapIndexForIndex) {
    PFixedBlocks source;
    source.Add(10240, 10, 1);
    source.Add(10300, 10, 3);
    PFixedBlocks copy;
    copy.Add(20000, 5, 9);
    EXPECT_EQ(copy.NewChainId(), 10);
    EXPECT_EQ(copy.CopyFrom(&source), 1);
    EXPECT_EQ(ExtentsOf(copy), ExtentsOf(source));
    EXPECT_EQ(copy.NewChainId(), 11) << "ids it gave before still count";
    PFixedBlocks fresh;
    fresh.CopyFrom(&source);
    EXPECT_EQ(fresh.NewChainId(), 4);
}

TEST(PFixedBlocks, StoredFormIsTheCountThenATriplePerExtent) {
    PFixedBlocks map;
    map.Add(10240, 100, 1);
    map.Add(10440, 50, 2);
    StoreStream store;
    PSrStream typed(&store, nullptr, nullptr, 0);
    ASSERT_EQ(map.Write(&typed), kOk);
    const std::vector<uint8_t> golden = {2, 0, 0,    0,    0x00, 0x28, 0,  0, 100, 0, 0, 0, 1, 0,
                                         0, 0, 0xC8, 0x28, 0,    0,    50, 0, 0,   0, 2, 0, 0, 0};
    EXPECT_EQ(store.bytes, golden);

    PFixedBlocks back;
    store.position = 0;
    ASSERT_EQ(back.Read(&typed), kOk);
    EXPECT_EQ(ExtentsOf(back), ExtentsOf(map));
    EXPECT_EQ(back.NewChainId(), 3);

    StoreStream empty;
    PSrStream typedEmpty(&empty, nullptr, nullptr, 0);
    ASSERT_EQ(PFixedBlocks().Write(&typedEmpty), kOk);
    EXPECT_EQ(empty.bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
}

struct StoredCase {
    const char* name;
    std::vector<int32_t> words;
    int result;
};

TEST(PFixedBlocks, ReadRefusesAMapThatBreaksItsRulesAndKeepsNothing) {
    const StoredCase cases[] = {
        {"start 0", {1, 0, 10, 1}, kBadMagic},
        {"negative start", {1, -5, 10, 1}, kBadMagic},
        {"length 0", {1, 10240, 0, 1}, kBadMagic},
        {"negative length", {1, 10240, -1, 1}, kBadMagic},
        {"chain 0", {1, 10240, 10, 0}, kBadMagic},
        {"end past 2^31", {1, INT32_MAX - 5, 10, 1}, kBadMagic},
        {"same start twice", {2, 10240, 10, 1, 10240, 10, 2}, kBadMagic},
        {"descending", {2, 10300, 10, 1, 10240, 10, 2}, kBadMagic},
        {"overlapping", {2, 10240, 100, 1, 10300, 10, 2}, kBadMagic},
        {"a count the data do not back", {1000000000, 10240, 10, 1}, kEndOfData},
        {"cut inside an extent", {1, 10240, 10}, kEndOfData},
        {"no count", {}, kEndOfData},
    };
    for (const StoredCase& c : cases) {
        StoreStream store;
        store.bytes.resize(c.words.size() * 4);
        if (!c.words.empty()) std::memcpy(store.bytes.data(), c.words.data(), store.bytes.size());
        PSrStream typed(&store, nullptr, nullptr, 0);
        PFixedBlocks map;
        map.Add(20000, 10, 4);
        EXPECT_EQ(map.Read(&typed), c.result) << c.name;
        EXPECT_EQ(map.GetCount(), 0) << c.name;
    }
    // What the rules allow: touching extents of different chains, a count of 0 or below.
    const StoredCase good[] = {
        {"touching extents", {2, 10240, 100, 1, 10340, 10, 2}, kOk},
        {"count 0", {0}, kOk},
        {"negative count", {-3}, kOk},
    };
    for (const StoredCase& c : good) {
        StoreStream store;
        store.bytes.resize(c.words.size() * 4);
        std::memcpy(store.bytes.data(), c.words.data(), store.bytes.size());
        PSrStream typed(&store, nullptr, nullptr, 0);
        PFixedBlocks map;
        EXPECT_EQ(map.Read(&typed), kOk) << c.name;
        EXPECT_EQ(map.GetCount(), c.words[0] > 0 ? c.words[0] : 0) << c.name;
    }
}

}  // namespace
