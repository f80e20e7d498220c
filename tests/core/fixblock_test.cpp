/*
 * Tests PFixedBlocks, a map of extents (start, length, chain) kept in start order, first through
 * small tables and then against LinearMap, a plain model whose linear walks give the expected
 * answer for every operation. The table tests build a map with Add, then check the extents, the
 * ids from NewChainId and the results of FindByStart, ChainStart, MapRun, CopyFrom, Write and
 * Read. The random tests run the same operations on the map and the model at once and compare
 * their results and their whole extent lists. A ReportCounter created at the start of a test
 * counts the reports that the map raises while it lives. That count is compared with the number
 * each case or the model expects.
 */
#include "fixblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "p_linear_block_map.h"
#include "p_report_counter.h"
#include "p_store_stream.h"
#include "p_xorshift.h"
#include "srstr.h"

namespace {

using Extent = PFixedBlocks::FBEntry;

// Copies the entries in index order, so that two maps, or a map and the model's extents, compare
// as plain vectors.
std::vector<Extent> ExtentsOf(const PFixedBlocks& map) {
    std::vector<Extent> out;
    for (int i = 0; i < map.GetCount(); ++i) out.push_back(map.GetEntry(i));
    return out;
}

// The three kinds of Step in the AddRemoveChainAndNewChainId table.
enum Op { kAdd, kRemoveChain, kNewChainId };

// The fields default to 0, so a NewChainId step written as {kNewChainId, 1} sets only a.
struct Step {
    Op op;
    int a = 0, b = 0,
        c = 0;  // Add: start, length, chain; RemoveChain: start; NewChainId: the id expected
};

// One table case: the steps to run, the extents left afterwards in index order, and how many
// reports those steps should raise.
struct MapCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<Extent> extents;
    int reports;
};

// Worked cases: 10240+100 ends at 10340, so a second run of chain 1 there merges into {10240, 150,
// 1}. Adding chain 1 at 10240 after its 10440 extent makes the chain grow backward, which is one
// report. RemoveChain(10240) drops both extents of chain 1. RemoveChain(10440), a later extent of
// chain 1, drops only that one and is reported. Each RemoveChain on a start that no extent has
// leaves the map as it was and counts one report. Once chain INT32_MAX is present, NewChainId
// answers 0 every time.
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
    // A fresh counter and map for each case, so reports and ids from one case never reach the
    // next.
    for (const MapCase& c : cases) {
        ReportCounter reports;
        PFixedBlocks map;
        for (const Step& s : c.steps) {
            switch (s.op) {
                case kAdd:
                    // Add answers 1 on every step of these tables, even when a chain grows
                    // backward.
                    EXPECT_EQ(map.Add(s.a, s.b, s.c), 1) << c.name;
                    break;
                case kRemoveChain:
                    // RemoveChain gives no result, so its effect is checked only through the
                    // extents and the report count.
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

// FindByStart matches only an exact start: 10341 lies inside the extent at index 1 but is no
// start, so the answer is -1. ChainStart gives the start of the chain's first extent: chain 2 has
// 10240 and 10440, so the answer is 10240. An id with no extents gives -1. Validate answers 3
// here, the number of extents.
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

// The inputs position, length and cursor to MapRun, then the expected result and the values MapRun
// should leave in the three.
struct RunCase {
    const char* name;
    int position, length, cursor;
    int found, newPosition, newLength, newCursor;
};

// With cursor -1 the run flows around the extents: 10200+200 is cut at 10240 to 40. At 10300 the
// run lies inside the touching extents 10240..10490, so it moves to 10490 and keeps its 30. From
// 10480 the run also moves to 10490 and is cut to the 110 before 10600. With a cursor, the run
// follows the chain from that extent: from index 0 at 10340 it skips chain 2's extent and lands on
// index 2 (10440, 50). At the end of chain 1, or with cursor 4 past the four extents, the result
// is 0 and the values are left as they were.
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
    // MapRun writes through its pointers, so each case works on copies of its inputs.
    for (const RunCase& c : cases) {
        int position = c.position, length = c.length, cursor = c.cursor;
        EXPECT_EQ(map.MapRun(&position, &length, &cursor), c.found) << c.name;
        EXPECT_EQ(position, c.newPosition) << c.name;
        EXPECT_EQ(length, c.newLength) << c.name;
        EXPECT_EQ(cursor, c.newCursor) << c.name;
    }
}

// copy held chain 9, so it gives 10 first. After CopyFrom it gives 11, not 4, because ids it gave
// before still count. A fresh map that copies source starts past source's largest chain, 3, and so
// gives 4.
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

// The test checks Write against fixed golden bytes and then reads them back. After the Read,
// NewChainId gives 3, one past the largest chain read. An empty map writes only its count of 0,
// four bytes.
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

// words holds the stored form as raw int32 values, copied byte for byte in host order: a count,
// then start, length and chain for each extent.
struct StoredCase {
    const char* name;
    std::vector<int32_t> words;
    int result;
};

// Each map holds extent (20000, 10, 4) before its Read, so a count of 0 afterwards shows that a
// refused Read drops what the map held and keeps nothing of the file. Broken rules give kBadMagic,
// and a stream that ends too soon gives kEndOfData. For "end past 2^31", INT32_MAX - 5 + 10 ends
// past the largest position. A count of 1000000000 with one triple ends the data early.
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
        // memcpy needs a valid pointer even for zero bytes, and an empty vector's data() may be
        // null, so the empty case skips the copy.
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
    // Touching extents of different chains are allowed, and a count of 0 or below reads as an
    // empty map.
    for (const StoredCase& c : good) {
        StoreStream store;
        store.bytes.resize(c.words.size() * 4);
        std::memcpy(store.bytes.data(), c.words.data(), store.bytes.size());
        PSrStream typed(&store, nullptr, nullptr, 0);
        PFixedBlocks map;
        EXPECT_EQ(map.Read(&typed), kOk) << c.name;
        // The expected size is the stored count, clamped at 0.
        EXPECT_EQ(map.GetCount(), c.words[0] > 0 ? c.words[0] : 0) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// The map against a plain model (LinearMap), checked step by step over random sequences of every
// operation.

// The space the random runs fall in: small, so that they touch, merge and fill gaps.
constexpr int kLow = 10240;
// 2500 positions from kLow; FreeRun can still start a run past this, at the end of an extent.
constexpr int kSpan = 2500;

// The extents of each chain's last start, for picking chains that grow forward.
std::vector<int32_t> ChainsBefore(const LinearMap& model, int start, std::vector<int32_t>* any) {
    // Sorting the (chain, start) pairs groups each chain with its starts ascending, so the last
    // pair of each group holds the chain's last start. Each chain goes into `any` once. It goes
    // into `forward` only when its last start lies below start, so that a run there extends the
    // chain forward. Example: chain 1 at 10240 and 10440 with start 10300 gives 10440 ≥ 10300, so
    // chain 1 is not forward.
    std::vector<std::pair<int32_t, int32_t>> last;  // chain, its last start
    for (const Extent& e : model.extents) last.push_back({e.chain, e.start});
    std::sort(last.begin(), last.end());
    std::vector<int32_t> forward;
    for (size_t i = 0; i < last.size(); ++i) {
        if (i + 1 < last.size() && last[i + 1].first == last[i].first) continue;
        any->push_back(last[i].first);
        if (last[i].second < start) forward.push_back(last[i].first);
    }
    return forward;
}

// A run that overlaps no extent of the model, or false when none was found: from a random
// free position, or from the end of an extent (where a run of its chain merges).
bool FreeRun(const LinearMap& model, Random* random, int span, int* start, int* length) {
    // Up to 20 tries; false when every try lands inside an extent, and the caller then adds
    // nothing.
    for (int attempt = 0; attempt < 20; ++attempt) {
        int at = kLow + random->Below(span);
        // One time in three the run starts at the end of a random extent. That position is free
        // unless another extent starts there, which the loop below catches.
        if (!model.extents.empty() && random->OneIn(3)) {
            const Extent& e = model.extents[random->Below(static_cast<int>(model.extents.size()))];
            at = e.start + e.length;
        }
        // room is the distance to the nearest extent that starts after at, so the length never
        // reaches into it. Example: at 10300 with an extent at 10340 gives room 40. With no extent
        // after at, room stays INT32_MAX and only the random length of 1..40 or 1..400 applies.
        int64_t room = INT32_MAX;
        bool inside = false;
        for (const Extent& e : model.extents) {
            if (e.start <= at && at < LinearMap::End(e)) inside = true;
            if (e.start > at) room = std::min<int64_t>(room, e.start - at);
        }
        if (inside) continue;
        *start = at;
        *length = static_cast<int>(
            std::min<int64_t>(room, 1 + random->Below(random->OneIn(4) ? 400 : 40)));
        return true;
    }
    return false;
}

// A chain for a run at start: a new one, one whose extents all lie before start (so that it
// grows forward), the chain of the extent that ends at start, or now and then any chain (one
// that then grows backward, which debug builds report).
int ChainFor(LinearMap* model, PFixedBlocks* map, Random* random, int start) {
    // pick 0..3 prefers the chain whose extent ends at start, which merges; up to 6 it takes a
    // forward chain. 7 takes any chain one time in four; 8 takes an id above all. Any other pick,
    // or a band with nothing to offer, takes a new id.
    const int pick = random->Below(10);
    for (const Extent& e : model->extents) {
        if (LinearMap::End(e) == start && pick < 4) return e.chain;
    }
    std::vector<int32_t> any;
    const std::vector<int32_t> forward = ChainsBefore(*model, start, &any);
    if (pick < 7 && !forward.empty())
        return forward[random->Below(static_cast<int>(forward.size()))];
    if (pick == 7 && !any.empty() && random->OneIn(4))
        return any[random->Below(static_cast<int>(any.size()))];
    if (pick == 8) {
        // An id above those given, as a map read from a file may hold.
        int32_t top = model->lastChainId;
        for (int32_t c : any) top = std::max(top, c);
        return top + 1 + random->Below(5);
    }
    // The map and the model each give an id here, so their counters advance in step and must
    // agree.
    const int id = map->NewChainId();
    EXPECT_EQ(id, model->NewChainId());
    return id;
}

// A typed stream over the stored form of the extents (count, then a triple each).
struct StoredForm {
    StoreStream store;
    PSrStream typed{&store, nullptr, nullptr, 0};
};
// The one static StoredForm is reset on each call, so the stream it returns is good only until the
// next call.
PObjStream* StoredFormOf(const std::vector<Extent>& extents) {
    static StoredForm form;
    form.store.bytes.clear();
    form.store.position = 0;
    std::vector<int32_t> words{static_cast<int32_t>(extents.size())};
    for (const Extent& e : extents) words.insert(words.end(), {e.start, e.length, e.chain});
    form.store.bytes.resize(words.size() * 4);
    std::memcpy(form.store.bytes.data(), words.data(), form.store.bytes.size());
    return &form.typed;
}

// The seed and step in the message are enough to replay a failing sequence.
void CheckSameMap(const PFixedBlocks& map, const LinearMap& model, int step, uint32_t seed) {
    ASSERT_EQ(ExtentsOf(map), model.extents) << "seed " << seed << " step " << step;
}

// One random sequence; the flow's index is carried from run to run as a stream carries it,
// and now and then set to anything.
// With phases, the map grows for a while and then shrinks, so that it spreads over many of its
// blocks and they split and join.
void RunModel(uint32_t seed, int steps, int span = kSpan, bool phases = false) {
    // The counter covers the whole sequence and is compared with model.reports at the end.
    ReportCounter reports;
    Random random{seed};
    PFixedBlocks map;
    LinearMap model;
    // The flow is a hint that MapRun may take and update. Calls below also give it arbitrary
    // values and null, so the map's answers must not depend on it.
    int flow = 0;
    for (int step = 0; step < steps; ++step) {
        const int n = static_cast<int>(model.extents.size());
        // Bands of op: under 30 Add, to 37 RemoveChain, to 43 NewChainId, to 51 FindByStart, to 57
        // ChainStart, to 79 MapRun flowing, to 91 MapRun along a chain, to 94 CopyFrom, to 96
        // KeepOnly, else Read.
        int op = random.Below(100);
        if (phases) {
            // Phases alternate every 3000 steps: steps 0..2999 grow, 3000..5999 shrink, and so on.
            const bool growing = step / 3000 % 2 == 0;
            const int roll = random.Below(100);
            if (growing && roll < 75) op = 0;               // Add
            if (!growing && roll < 40) op = 30;             // RemoveChain
            if (growing && op >= 30 && op < 38) op = 40;    // no removal: NewChainId
            // op 30 set just above is no longer below 30, so a RemoveChain chosen here is never
            // turned into a MapRun.
            if (!growing && op < 30 && roll < 80) op = 60;  // few adds: MapRun
        }
        const char* what = "";
        if (op < 30) {
            what = "Add";
            int start = 0, length = 0;
            if (FreeRun(model, &random, span, &start, &length)) {
                const int chain = ChainFor(&model, &map, &random, start);
                ASSERT_EQ(map.Add(start, length, chain), 1);
                model.Add(start, length, chain);
            }
        } else if (op < 38) {
            what = "RemoveChain";
            if (n > 0) {
                // Mostly a chain's start; sometimes a later extent of it (reported) or a start
                // no extent has (reported, nothing changes).
                int start = model.extents[random.Below(n)].start;
                if (!random.OneIn(5))
                    start = model.ChainStart(model.extents[random.Below(n)].chain);
                if (random.OneIn(20)) start += 1;
                map.RemoveChain(start);
                model.RemoveChain(start);
            }
        } else if (op < 44) {
            what = "NewChainId";
            ASSERT_EQ(map.NewChainId(), model.NewChainId()) << "seed " << seed << " step " << step;
        } else if (op < 52) {
            what = "FindByStart";
            // Half the probes are existing starts and half are random positions, so both the found
            // and the -1 answers are covered.
            const int start = n > 0 && random.OneIn(2) ? model.extents[random.Below(n)].start
                                                       : kLow + random.Below(span);
            ASSERT_EQ(map.FindByStart(start), model.FindByStart(start))
                << "seed " << seed << " step " << step;
            ASSERT_EQ(map.IsChainStart(start), model.IsChainStart(start))
                << "seed " << seed << " step " << step;
        } else if (op < 58) {
            what = "ChainStart";
            // Up to lastChainId + 2, which includes ids no extent has; for those both sides answer
            // -1.
            const int chain = n > 0 && !random.OneIn(4) ? model.extents[random.Below(n)].chain
                                                        : 1 + random.Below(model.lastChainId + 3);
            ASSERT_EQ(map.ChainStart(chain), model.ChainStart(chain))
                << "seed " << seed << " step " << step;
        } else if (op < 80) {
            what = "MapRun flowing";
            // Mostly around the span, kLow - 50 to kLow + span + 49. Now and then the position is
            // within 8 of INT32_MAX, where no byte fits, or below kLow.
            int position = kLow - 50 + random.Below(span + 100);
            if (random.OneIn(50)) position = INT32_MAX - random.Below(8);
            if (random.OneIn(30)) position = random.Below(kLow);
            int length = 1 + random.Below(random.OneIn(3) ? 2000 : 60);
            // Values from -100 to 4899, which may be negative or past the map's end.
            if (random.OneIn(8)) flow = static_cast<int>(random.Next() % 5000) - 100;
            int p1 = position, l1 = length, c1 = -1;
            int p2 = position, l2 = length, c2 = -1;
            // Three times in four the carried flow is passed and otherwise null; the answers must
            // match the model either way.
            const bool carried = !random.OneIn(4);
            ASSERT_EQ(map.MapRun(&p1, &l1, &c1, carried ? &flow : nullptr),
                      model.MapRun(&p2, &l2, &c2))
                << "seed " << seed << " step " << step;
            ASSERT_EQ(p1, p2) << "seed " << seed << " step " << step;
            ASSERT_EQ(l1, l2) << "seed " << seed << " step " << step;
            // A flowing run starts with cursor -1, and MapRun leaves it there.
            ASSERT_EQ(c1, -1);
            // A writer goes on where the run ended.
            const int64_t after = int64_t{p1} + l1;
            if (carried && random.OneIn(2) && after < INT32_MAX) {
                int p3 = static_cast<int>(after), l3 = 1 + random.Below(100), c3 = -1;
                int p4 = p3, l4 = l3, c4 = -1;
                {
                    ASSERT_EQ(map.MapRun(&p3, &l3, &c3, &flow), model.MapRun(&p4, &l4, &c4));
                    ASSERT_EQ(p3, p4) << "seed " << seed << " step " << step;
                    ASSERT_EQ(l3, l4) << "seed " << seed << " step " << step;
                }
            }
        } else if (op < 92) {
            what = "MapRun along a chain";
            // Up to n + 1, so the cursor can be one or two past the last index.
            int cursor = random.Below(n + 2);
            int position = cursor < n && random.OneIn(2) ? model.extents[cursor].start
                                                         : kLow - 50 + random.Below(span + 100);
            int length = 1 + random.Below(300);
            int p1 = position, l1 = length, c1 = cursor;
            int p2 = position, l2 = length, c2 = cursor;
            // A flow value passed while a chain is followed; the answers must still equal the
            // model's.
            int unused = random.Below(n + 1);
            ASSERT_EQ(map.MapRun(&p1, &l1, &c1, random.OneIn(2) ? &unused : nullptr),
                      model.MapRun(&p2, &l2, &c2))
                << "seed " << seed << " step " << step;
            ASSERT_EQ(p1, p2) << "seed " << seed << " step " << step;
            ASSERT_EQ(l1, l2) << "seed " << seed << " step " << step;
            ASSERT_EQ(c1, c2) << "seed " << seed << " step " << step;
        } else if (op < 95) {
            what = "CopyFrom";
            // The model's extents, read from their stored form into another map and copied
            // from there, as a load hands them over.
            PFixedBlocks copy;
            // A map read from the model's stored form and copied into map keeps map's own given
            // ids, so the later NewChainId steps still agree.
            ASSERT_EQ(copy.Read(StoredFormOf(model.extents)), kOk);
            ASSERT_EQ(map.CopyFrom(&copy), 1);
        } else if (op < 97) {
            what = "KeepOnly";
            const int32_t parity = random.Below(2);
            const int from = random.Below(n + 1);
            // Keeps every extent before index from, and at or after from only those whose chain
            // has the chosen parity; the model is cut the same way.
            map.KeepOnly([parity](const Extent& e) { return e.chain % 2 == parity; }, from);
            std::vector<Extent> kept(model.extents.begin(), model.extents.begin() + from);
            for (int i = from; i < n; ++i) {
                if (model.extents[i].chain % 2 == parity) kept.push_back(model.extents[i]);
            }
            model.extents = kept;
        } else {
            what = "Read";
            // The model's extents read again from their stored form; the ids given stay.
            ASSERT_EQ(map.Read(StoredFormOf(model.extents)), kOk);
        }
        CheckSameMap(map, model, step, seed);
        // what names the operation of this step in the failure message.
        ASSERT_EQ(map.GetCount(), static_cast<int>(model.extents.size())) << what;
    }
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(model.reports)) << "seed " << seed;
}

TEST(PFixedBlocks, EveryOperationAnswersAsTheLinearWalksDo) {
    // The sequences run in turn and stop at the first seed with a fatal failure, so its messages
    // stay at the end of the output.
    const uint32_t seeds[] = {1,      2,          3,          46,         104,        777,
                              2024,   31337,      65521,      99991,      123456,     0xBEEF,
                              0xC0DE, 0x2545F491, 0x9E3779B9, 0xDEADBEEF, 0x7FFFFFFF, 5381};
    for (uint32_t seed : seeds) {
        RunModel(seed, 3000);
        if (HasFatalFailure()) return;
    }
}

// Maps of up to a few thousand extents, which grow and shrink in turn.
TEST(PFixedBlocks, LargeMapsAnswerAsTheLinearWalksDo) {
    for (uint32_t seed : {7u, 4646u}) {
        // A span of 400000 with phases lets the map grow to a few thousand extents spread wide.
        RunModel(seed, 12000, 400000, true);
        if (HasFatalFailure()) return;
    }
}

// Thousands of chains of one to three extents, interleaved, removed in a random order and
// stored again, as values are replaced: the map's blocks empty, join and fill again.
TEST(PFixedBlocks, ManyChainsComeAndGoAsTheLinearWalksSay) {
    Random random{104};
    PFixedBlocks map;
    LinearMap model;
    std::vector<int32_t> starts;
    int at = kLow;
    // Each chain's extents start past every earlier one, with a gap of 20 between a chain's own
    // extents and none after its last. So no chain grows backward, and starts records each chain's
    // first start.
    const auto store = [&](int extents) {
        const int chain = map.NewChainId();
        ASSERT_EQ(chain, model.NewChainId());
        int first = 0;
        for (int k = 0; k < extents; ++k) {
            const int length = 1 + random.Below(50);
            ASSERT_EQ(map.Add(at, length, chain), 1);
            model.Add(at, length, chain);
            if (k == 0) first = at;
            at += length + (k + 1 < extents ? 20 : 0);  // room for another chain between
        }
        starts.push_back(first);
        ASSERT_EQ(map.ChainStart(chain), first);
    };
    for (int i = 0; i < 3000; ++i) {
        store(1 + random.Below(3));
        if (HasFatalFailure()) return;
    }
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 2800; ++i) {
            // The chosen start is swapped with the last and popped, so it takes constant time and
            // each chain is removed once.
            const int k = random.Below(static_cast<int>(starts.size()));
            const int start = starts[k];
            starts[k] = starts.back();
            starts.pop_back();
            // Each recorded start belongs to a chain not yet removed, so it must still be that
            // chain's start.
            ASSERT_TRUE(map.IsChainStart(start));
            map.RemoveChain(start);
            model.RemoveChain(start);
            ASSERT_EQ(map.GetCount(), static_cast<int>(model.extents.size()));
            // The whole lists are compared only every 97 removals; the count and the probes below
            // are checked on every one.
            if (i % 97 == 0) {
                ASSERT_EQ(ExtentsOf(map), model.extents) << i;
            }
            const int probe =
                model.extents.empty()
                    ? kLow
                    : model.extents[random.Below(static_cast<int>(model.extents.size()))].start;
            ASSERT_EQ(map.FindByStart(probe), model.FindByStart(probe));
            ASSERT_EQ(map.IsChainStart(probe), model.IsChainStart(probe));
            // The cursor is the probe's index, or 0 when the map is empty and the probe kLow is no
            // start.
            int p1 = probe, l1 = 1000, c1 = std::max(0, model.FindByStart(probe));
            int p2 = p1, l2 = l1, c2 = c1;
            ASSERT_EQ(map.MapRun(&p1, &l1, &c1), model.MapRun(&p2, &l2, &c2));
            ASSERT_EQ(p1, p2);
            ASSERT_EQ(l1, l2);
            ASSERT_EQ(c1, c2);
            // Where a new chain's first run lands: the flow from the first block position,
            // over long stretches of touching extents.
            int flow = random.Below(3) == 0 ? random.Below(100000) : 0;
            // Below(3) * Below(2000) is 0 whenever the first factor is 0, so many flows start at
            // kLow itself.
            int f1 = kLow + random.Below(3) * random.Below(2000), n1 = 1 + random.Below(5000);
            int f2 = f1, n2 = n1, k1 = -1, k2 = -1;
            ASSERT_EQ(map.MapRun(&f1, &n1, &k1, &flow), model.MapRun(&f2, &n2, &k2));
            ASSERT_EQ(f1, f2) << i;
            ASSERT_EQ(n1, n2) << i;
        }
        ASSERT_EQ(ExtentsOf(map), model.extents);
        // at has only grown, so the new chains land after every extent left.
        for (int i = 0; i < 2800; ++i) {
            store(1 + random.Below(3));
            if (HasFatalFailure()) return;
        }
        ASSERT_EQ(ExtentsOf(map), model.extents);
        EXPECT_EQ(map.NewChainId(), model.NewChainId());
    }
}

// A store packed with touching values, which holes open in one by one: a flow from anywhere
// passes every extent up to the next hole, whole blocks of them at a time.
TEST(PFixedBlocks, FlowsPassLongStretchesOfTouchingExtentsAsTheLinearWalksDo) {
    // 3000 one-extent chains, each starting where the last ended, form one unbroken stretch. The
    // removals then open holes in it, and a flow must pass every extent up to the first hole.
    Random random{5104};
    PFixedBlocks map;
    LinearMap model;
    std::vector<int32_t> starts;
    for (int i = 0, at = kLow; i < 3000; ++i) {
        const int chain = map.NewChainId();
        model.NewChainId();
        const int length = 1 + random.Below(8);
        map.Add(at, length, chain);
        model.Add(at, length, chain);
        starts.push_back(at);
        at += length;
    }
    for (int removal = 0; removal < 400; ++removal) {
        const int k = random.Below(static_cast<int>(starts.size()));
        map.RemoveChain(starts[k]);
        model.RemoveChain(starts[k]);
        starts[k] = starts.back();
        starts.pop_back();
        for (int probe = 0; probe < 12; ++probe) {
            const int n = static_cast<int>(model.extents.size());
            // The first probe starts at kLow. Others start on an extent's start or up to 2 past
            // it, inside the extent when its length allows.
            int p1 = probe == 0 ? kLow : model.extents[random.Below(n)].start + random.Below(3);
            int l1 = 1 + random.Below(probe % 2 == 0 ? 4 : 5000);
            int p2 = p1, l2 = l1, c1 = -1, c2 = -1;
            // The flow is 0 on one probe in three and a random hint up to 3999 otherwise; it is
            // null when probe % 4 == 0.
            int flow = probe % 3 == 0 ? 0 : static_cast<int>(random.Next() % 4000);
            ASSERT_EQ(map.MapRun(&p1, &l1, &c1, probe % 4 == 0 ? nullptr : &flow),
                      model.MapRun(&p2, &l2, &c2));
            ASSERT_EQ(p1, p2) << removal << " " << probe;
            ASSERT_EQ(l1, l2) << removal << " " << probe;
        }
    }
    ASSERT_EQ(ExtentsOf(map), model.extents);
}

// Many chains, and long flows over them: a map of a few thousand extents, interleaved chains
// included, and writers and readers moving forward through it.
TEST(PFixedBlocks, LongFlowsAnswerAsTheLinearWalksDo) {
    Random random{46};
    PFixedBlocks map;
    LinearMap model;
    int at = kLow;
    for (int i = 0; i < 3000; ++i) {
        // Ids from 1 to 400 are reused, so many chains take several interleaved extents.
        const int chain = 1 + random.Below(400);
        at += random.Below(3) == 0 ? 0 : random.Below(30);
        const int length = 1 + random.Below(20);
        // The run is added only if each extent of its chain starts before at, so every chain grows
        // forward.
        bool forward = true;
        for (const Extent& e : model.extents)
            forward = forward && (e.chain != chain || e.start < at);
        if (forward) {
            map.Add(at, length, chain);
            model.Add(at, length, chain);
        }
        at += length;
    }
    ASSERT_EQ(ExtentsOf(map), model.extents);
    for (int pass = 0; pass < 6; ++pass) {
        int flow = random.Below(100);
        int p = kLow - 100 + random.Below(200);
        // Each run starts where the last one ended, with one flow carried through the pass, as a
        // writer moves forward.
        while (p < at + 100) {
            int l1 = 1 + random.Below(pass % 2 == 0 ? 40 : 300), c1 = -1;
            int p1 = p, p2 = p, l2 = l1, c2 = -1;
            ASSERT_EQ(map.MapRun(&p1, &l1, &c1, &flow), model.MapRun(&p2, &l2, &c2));
            ASSERT_EQ(p1, p2);
            ASSERT_EQ(l1, l2);
            p = p1 + l1;
        }
    }
    // Existing starts, which are a chain's first extent or a later one, must get the same answer
    // as from the model.
    for (int i = 0; i < 400; ++i) {
        const int start = model.extents[random.Below(static_cast<int>(model.extents.size()))].start;
        ASSERT_EQ(map.IsChainStart(start), model.IsChainStart(start));
    }
}

}  // namespace
