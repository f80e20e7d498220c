/*
 * Tests how an adb records links between nodes: each link leaves a record at each end, kept in a
 * per-node array that the tests read directly through PNodeImp::links. The LinkTest fixture builds
 * seven named root nodes. Its helpers turn record arrays and filtered lookups into name strings
 * and return single records as PLinkInfo, so each expectation is one comparison. The tests cover
 * link kinds and their flags, overwriting on relink, swap-with-last removal, removal by kind, node
 * deletion, filter matching including NaN and signed zero, and the refusal of self links through
 * both the adb and the node, ending with a save and reload.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "i_adb.h"
#include "i_node.h"
#include "p_adb_fakes.h"
#include "p_engine.h"
#include "p_report_counter.h"
#include "p_result.h"
#include "p_store_stream.h"

namespace {

// Builds a link value carrying a float weight, for float records and filters.
PLinkValue Float(float f) {
    PLinkValue v;
    v.weight = f;
    return v;
}

// Builds a link value carrying an integer number, used for integer filters and as the default
// filter value.
PLinkValue Int(int32_t i) {
    PLinkValue v;
    v.number = i;
    return v;
}

// The two zeros fill the middle filter fields, so each case sets only the flags and the compared
// value.
PLinkFilter Filter(int32_t flags, PLinkValue value = Int(0)) { return {flags, 0, 0, value}; }

class LinkTest : public ::testing::Test {
  protected:
    // Each SetRootNode call uses the current root count as its index, so A through Z land at roots
    // 0 to 6 and appear in nodes in that order.
    void SetUp() override {
        InstallAdbOsal();
        imp = new PAdbImp(1);
        adb = imp;
        for (const char* name : {"A", "B", "C", "D", "X", "Y", "Z"}) {
            PNode* node = adb->CreateNode(name, nullptr);
            adb->SetRootNode(imp->rootNodes.Count(), node);
            nodes.push_back(node);
        }
    }
    // Deleting the adb is the only teardown; the nodes are not freed one by one here.
    void TearDown() override { delete imp; }

    // Linear search over the fixture's seven nodes only; nodes created inside a test are not found
    // and give nullptr.
    PNode* N(const char* name) {
        for (PNode* n : nodes) {
            PStr s;
            n->GetName(&s);
            if (s == name) return n;
        }
        return nullptr;
    }
    std::string NameOf(PNode* n) {
        PStr s;
        n->GetName(&s);
        return s.Text();
    }
    // The far nodes of a node's records, in record order.
    std::string Records(PNode* n) {
        std::string out;
        PNodeImp* p = static_cast<PNodeImp*>(n);
        for (int32_t i = 0; i < p->links.Count(); ++i) out += NameOf(p->links[i].node);
        return out;
    }
    // Asks GetLinkedNodes for the far nodes that pass the filter and joins their names, so "XY"
    // means X then Y in result order; a failing status is flagged, but the names are still
    // returned.
    std::string LinkedNodes(PNode* n, const PLinkFilter& filter) {
        PAry<PNode*> out;
        EXPECT_EQ(adb->GetLinkedNodes(n, &filter, &out), kOk);
        std::string names;
        for (int32_t i = 0; i < out.Count(); ++i) names += NameOf(out[i]);
        return names;
    }
    // Same as LinkedNodes but through GetLinks, which yields full PLinkInfo records; only their
    // far nodes are kept, so the two lookups can be compared case by case.
    std::string Links(PNode* n, const PLinkFilter& filter) {
        PAry<PLinkInfo> out;
        EXPECT_EQ(adb->GetLinks(n, &filter, &out), kOk);
        std::string names;
        for (int32_t i = 0; i < out.Count(); ++i) names += NameOf(out[i].node);
        return names;
    }
    // Fetches the record that n keeps for other; a zeroed PLinkInfo comes back when the lookup
    // fails.
    PLinkInfo Record(PNode* n, PNode* other) {
        PLinkInfo info{};
        EXPECT_EQ(adb->GetLink(n, other, &info), kOk);
        return info;
    }

    PAdbImp* imp = nullptr;
    PAdb* adb = nullptr;
    std::vector<PNode*> nodes;
};

// A node keeps its first few records in itself and the rest elsewhere: records keep their order,
// their far ends and their values while a node's links outgrow that room, are relinked, removed
// from the back, the middle and the front, grow again, and go with the node.
TEST_F(LinkTest, RecordsKeepTheirOrderAsTheyOutgrowTheNodeAndShrinkBack) {
    PNode* a = N("A");
    // Nine extra roots give a more records than the fixture's seven nodes could.
    std::vector<PNode*> far;
    for (int i = 0; i < 9; ++i) {
        PNode* f = adb->CreateNode(("f" + std::to_string(i)).c_str(), nullptr);
        adb->SetRootNode(imp->rootNodes.Count(), f);
        far.push_back(f);
    }
    std::vector<PNode*> model;  // a's records, in record order
    // Compares a's array with the model, and checks that each far node holds exactly one record
    // back to A when linked and none otherwise.
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        std::string expected;
        for (PNode* f : model) expected += NameOf(f);
        EXPECT_EQ(Records(a), expected);
        for (PNode* f : far) {
            const bool linked = std::find(model.begin(), model.end(), f) != model.end();
            EXPECT_EQ(Records(f), linked ? "A" : "") << NameOf(f);
        }
    };
    for (int i = 0; i < 9; ++i) {
        // Weights run from 1 to 9, so far[3] carries 4.0 below.
        ASSERT_EQ(adb->Link(a, far[i], static_cast<float>(i + 1)), kOk);
        model.push_back(far[i]);
        check("linked");
    }
    // LinkInt on an existing pair replaces both the flags and the value: the record turns from
    // float outgoing to integer outgoing without moving, which the later order checks confirm.
    ASSERT_EQ(adb->LinkInt(a, far[6], 77), kOk);  // overwritten in place
    PLinkInfo record{};
    ASSERT_EQ(adb->GetLink(a, far[6], &record), kOk);
    EXPECT_EQ(record.flags, kLinkInteger | kLinkOutgoing);
    EXPECT_EQ(record.value.number, 77);
    ASSERT_EQ(adb->GetLink(a, far[3], &record), kOk);
    EXPECT_EQ(record.value.weight, 4.0f);
    auto unlink = [&](PNode* f) {
        ASSERT_EQ(adb->Unlink(a, f), kOk);
        auto at = std::find(model.begin(), model.end(), f);
        *at = model.back();  // the last record moves into the hole
        model.pop_back();
        check("unlinked");
    };
    // Traced on the model: starting from f0..f8, removing f8, f2, f0, f5, f1 and f7 leaves f6 f4
    // f3, because each removal of anything but the last record pulls the current last record into
    // the hole.
    for (int i : {8, 2, 0, 5, 1, 7}) unlink(far[i]);
    for (int i : {0, 1, 2, 5, 7, 8}) {
        // Linking from the far end still appends a's record at the back, so the relinked nodes
        // follow f6 f4 f3 in this order.
        ASSERT_EQ(adb->LinkUndirected(far[i], a, 2.0f), kOk);
        model.push_back(far[i]);
        check("linked again");
    }
    // DeleteNode must strip every far record that points back to a, whether Link or LinkUndirected
    // made it.
    adb->DeleteNode(a);
    for (PNode* f : far) EXPECT_EQ(Records(f), "") << NameOf(f);
}

TEST_F(LinkTest, ALinkIsRecordedAtBothEnds) {
    PNode* a = N("A");
    PNode* b = N("B");
    // Link stores the weight at both ends and marks the caller's end outgoing and the far end
    // incoming.
    EXPECT_EQ(adb->Link(a, b, 2.5f), kOk);
    const PLinkInfo here = Record(a, b);
    EXPECT_EQ(here.node, b);
    EXPECT_EQ(here.flags, kLinkOutgoing);
    EXPECT_EQ(here.value.weight, 2.5f);
    const PLinkInfo there = Record(b, a);
    EXPECT_EQ(there.node, a);
    EXPECT_EQ(there.flags, kLinkIncoming);
    EXPECT_EQ(there.value.weight, 2.5f);
    // The sentinel flags 99 show that a failed GetLink leaves its output untouched rather than
    // clearing it.
    PLinkInfo untouched{nullptr, 99, Int(5)};
    EXPECT_EQ(adb->GetLink(a, N("C"), &untouched), kNotFound);
    EXPECT_EQ(untouched.flags, 99);
}

TEST_F(LinkTest, EachKindStoresItsFlagsAtEachEnd) {
    struct Case {
        const char* what;
        int32_t (*link)(PAdb*, PNode*, PNode*);
        int32_t here;
        int32_t there;
    };
    // Read against the other tests, the expected flags are kLinkOutgoing 2, kLinkIncoming 1 and
    // kLinkUndirected 4, with kLinkInteger 0x20 added for the integer forms; the undirected kinds
    // store the same flags at both ends.
    const Case cases[] = {
        {"Link", [](PAdb* adb, PNode* a, PNode* b) { return adb->Link(a, b, 1.0f); }, 2, 1},
        {"LinkInt", [](PAdb* adb, PNode* a, PNode* b) { return adb->LinkInt(a, b, 7); }, 0x22,
         0x21},
        {"LinkUndirected",
         [](PAdb* adb, PNode* a, PNode* b) { return adb->LinkUndirected(a, b, 1.0f); }, 4, 4},
        {"LinkUndirectedInt",
         [](PAdb* adb, PNode* a, PNode* b) { return adb->LinkUndirectedInt(a, b, 7); }, 0x24, 0x24},
    };
    // Every case relinks the same pair, so each one overwrites the record that the case before it
    // left.
    for (const Case& c : cases) {
        EXPECT_EQ(c.link(adb, N("A"), N("B")), kOk) << c.what;
        EXPECT_EQ(Record(N("A"), N("B")).flags, c.here) << c.what;
        EXPECT_EQ(Record(N("B"), N("A")).flags, c.there) << c.what;
        EXPECT_EQ(Records(N("A")), "B") << c.what;  // relinking overwrites in place
    }
    // The last case, LinkUndirectedInt with 7, decides what the record holds at the end.
    EXPECT_EQ(Record(N("A"), N("B")).value.number, 7);
}

TEST_F(LinkTest, RelinkingFromTheOtherEndOverwritesBothRecords) {
    PNode* a = N("A");
    PNode* b = N("B");
    adb->Link(a, b, 1.5f);
    // Linking b to a over an existing a-to-b link flips the direction at both ends and replaces
    // the weight, rather than adding records.
    adb->Link(b, a, 2.0f);
    EXPECT_EQ(Record(b, a).flags, kLinkOutgoing);
    EXPECT_EQ(Record(b, a).value.weight, 2.0f);
    EXPECT_EQ(Record(a, b).flags, kLinkIncoming);
    EXPECT_EQ(Record(a, b).value.weight, 2.0f);
    // Changing the kind from the other end likewise rewrites both records.
    adb->LinkUndirectedInt(a, b, 7);
    EXPECT_EQ(Record(a, b).flags, kLinkInteger | kLinkUndirected);
    EXPECT_EQ(Record(b, a).flags, kLinkInteger | kLinkUndirected);
    EXPECT_EQ(Record(b, a).value.number, 7);
}

TEST_F(LinkTest, UnlinkMovesTheLastRecordIntoTheGap) {
    PNode* a = N("A");
    for (const char* far : {"B", "C", "D"}) adb->Link(a, N(far), 1.0f);
    // Removing C from B C D moves D, the last record, into C's slot, which gives BD.
    EXPECT_EQ(adb->Unlink(a, N("C")), kOk);
    EXPECT_EQ(Records(a), "BD");
    EXPECT_EQ(Records(N("C")), "");
    ReportCounter reports;  // unlinking unlinked nodes: both records are missing
    // Unlinking the now unlinked pair still answers kOk and leaves BD; the missing records at both
    // ends are reported instead of failing the call.
    EXPECT_EQ(adb->Unlink(a, N("C")), kOk);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(2));
    EXPECT_EQ(Records(a), "BD");
}

TEST_F(LinkTest, UnlinkKindRemovesOneKindAtBothEndsAndCountsIt) {
    PNode* a = N("A");
    adb->Link(a, N("B"), 1.0f);
    adb->Link(N("C"), a, 1.0f);
    adb->LinkInt(a, N("D"), 3);
    adb->LinkUndirected(a, N("X"), 1.0f);
    // UnlinkKind belongs to the node implementation and not to PAdb, hence the cast.
    PNode_Imp* imp = static_cast<PNode_Imp*>(a);
    {
        ReportCounter reports;  // not a kind: removes nothing
        // 3 combines the incoming and outgoing bits; the call removes nothing and returns 0.
        EXPECT_EQ(imp->UnlinkKind(3), 0);
    }
    // a's records in link order: B outgoing, C incoming, D integer outgoing, X undirected.
    EXPECT_EQ(Records(a), "BCDX");
    // Outgoing matches both B and the integer D, so two records go: X fills B's slot, then D is
    // last and simply drops, leaving XC.
    EXPECT_EQ(imp->UnlinkKind(kLinkOutgoing), 2);
    EXPECT_EQ(Records(a), "XC");
    // The far records go too, while C keeps its record of the incoming link.
    EXPECT_EQ(Records(N("B")) + Records(N("D")), "");
    EXPECT_EQ(Records(N("C")), "A");
    // kFilterAnyKind clears the remaining two records at both ends and counts them.
    EXPECT_EQ(imp->UnlinkKind(kFilterAnyKind), 2);
    EXPECT_EQ(Records(a), "");
    EXPECT_EQ(Records(N("C")) + Records(N("X")), "");
}

TEST_F(LinkTest, DeletingANodeLeavesNoRecordOfItAnywhere) {
    // doomed is never made a root, so at deletion only its links tie it to the graph.
    PNode* doomed = adb->CreateNode("doomed", nullptr);
    for (const char* far : {"A", "B", "C"}) adb->Link(doomed, N(far), 1.0f);
    adb->LinkUndirected(N("D"), doomed, 1.0f);
    adb->DeleteNode(doomed);
    for (const char* far : {"A", "B", "C", "D"}) EXPECT_EQ(Records(N(far)), "") << far;
}

// The records {X, 2, 1.0}, {Y, 0x22, 3} and {Z, 4, 3.0} under both lookups.
TEST_F(LinkTest, FiltersSelectByKindValueTypeAndValue) {
    PNode* a = N("A");
    adb->Link(a, N("X"), 1.0f);
    adb->LinkInt(a, N("Y"), 3);
    adb->LinkUndirected(a, N("Z"), 3.0f);
    // B's link gives a an incoming record after Z, so a holds X, Y, Z, B in that order.
    adb->Link(N("B"), a, 4.0f);
    struct Case {
        int32_t flags;
        PLinkValue value;
        const char* linkedNodes;
        const char* links;
    };
    // Flags 2, 1 and 7 select outgoing, incoming and all kinds, in record order; 0 and 3 select
    // nothing. Where the two columns differ, the same filter narrows GetLinkedNodes further than
    // GetLinks: 0x402, for example, gives Y alone from one and X and Y from the other.
    const Case cases[] = {
        {2, Int(0), "XY", "XY"},       {1, Int(0), "B", "B"},
        {7, Int(0), "XYZB", "XYZB"},   {0, Int(0), "", ""},
        {3, Int(0), "", ""},           {0x402, Int(0), "Y", "XY"},
        {0x202, Int(0), "X", "XY"},    {0x502, Int(3), "Y", "Y"},
        {0x107, Float(3.0f), "", "Z"}, {0x307, Float(3.0f), "Z", "Z"},
        {0x107, Int(3), "", "Y"},  // GetLinks compares an integer link as a float
        {0x507, Int(3), "Y", "Y"},     {0x704, Float(3.0f), "Z", "Z"},
    };
    // Each case runs through both lookups; the hex flags in a failure message name the case.
    for (const Case& c : cases) {
        const PLinkFilter filter = Filter(c.flags, c.value);
        EXPECT_EQ(LinkedNodes(a, filter), c.linkedNodes) << std::hex << c.flags;
        EXPECT_EQ(Links(a, filter), c.links) << std::hex << c.flags;
    }
}

TEST_F(LinkTest, FloatComparisonsCountNaNAsEqualAndZeroAsItsNegative) {
    PNode* a = N("A");
    ReportCounter reports;  // weights not above 0 are a caller's fault, stored all the same
    // NaN and -0.0 are stored as given, so a holds three records, X, Y and Z.
    adb->Link(a, N("X"), std::numeric_limits<float>::quiet_NaN());
    adb->Link(a, N("Y"), -0.0f);
    adb->Link(a, N("Z"), 2.0f);
    // With a NaN filter value every record matches under both lookups, the NaN record included.
    const PLinkFilter nanFilter = Filter(0x302, Float(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(LinkedNodes(a, nanFilter), "XYZ");
    EXPECT_EQ(Links(a, Filter(0x102, Float(std::numeric_limits<float>::quiet_NaN()))), "XYZ");
    // A zero filter matches the -0.0 record and, since NaN counts as equal, the NaN record too,
    // but not 2.0.
    EXPECT_EQ(LinkedNodes(a, Filter(0x302, Float(0.0f))), "XY");
    // In the same way, a 2.0 filter under GetLinks keeps Z and the NaN record X.
    EXPECT_EQ(Links(a, Filter(0x102, Float(2.0f))), "XZ");
}

TEST_F(LinkTest, LookupsAppendToWhatTheListHolds) {
    adb->Link(N("A"), N("X"), 1.0f);
    PAry<PNode*> out;
    // B is placed first to show that the lookup appends after it rather than clearing the list.
    out.Append(N("B"));
    const PLinkFilter filter = Filter(7);
    adb->GetLinkedNodes(N("A"), &filter, &out);
    ASSERT_EQ(out.Count(), 2);
    EXPECT_EQ(out[0], N("B"));
    EXPECT_EQ(out[1], N("X"));
}

// A node holds no record of itself, and a file with one does not load: every link operation,
// through the adb (before any monitor hears of it) and on the node, refuses a self link with
// 100 and changes nothing, so the graph still saves a file that loads.
TEST(SelfLink, IsRefusedEverywhereAndTheSavedFileLoads) {
    // Runs on a full engine and adb from VekInitialize instead of the fixture's PAdbImp, so the
    // graph can be saved and loaded.
    PEngine* engine = nullptr;
    int version = kInterfaceVersion;
    ASSERT_EQ(VekInitialize(&engine, &version), kOk);
    PAdb* adb = nullptr;
    ASSERT_EQ(engine->NewAdb(0, nullptr, &adb), kOk);
    PNode* a = adb->CreateNode("a", nullptr);
    PNode* b = adb->CreateNode("b", nullptr);
    adb->SetRootNode(0, a);
    // Each node starts with one record, and that count must survive every self-link attempt.
    ASSERT_EQ(adb->Link(a, b, 1.5f), kOk);
    std::vector<std::string> log;
    RecordingMonitor pre("pre", &log);
    RecordingMonitor post("post", &log);
    // One monitor is registered with 1 and one with 0; any notification from either would land in
    // log.
    adb->GetAdvanced()->AddMonitor(&pre, 1);
    adb->GetAdvanced()->AddMonitor(&post, 0);
    // The modified counter is captured to show that the refused calls do not count as changes.
    const int32_t modified = adb->GetModified();

    struct Case {
        const char* what;
        int32_t (*link)(PAdb*, PNode*);
    };
    const Case cases[] = {
        {"adb Link", [](PAdb* g, PNode* n) { return g->Link(n, n, 1.0f); }},
        {"adb LinkInt", [](PAdb* g, PNode* n) { return g->LinkInt(n, n, 3); }},
        {"adb LinkUndirected", [](PAdb* g, PNode* n) { return g->LinkUndirected(n, n, 1.0f); }},
        {"adb LinkUndirectedInt", [](PAdb* g, PNode* n) { return g->LinkUndirectedInt(n, n, 3); }},
        {"node Link", [](PAdb*, PNode* n) { return static_cast<PNode_Imp*>(n)->Link(n, 1.0f); }},
        {"node LinkInt", [](PAdb*, PNode* n) { return static_cast<PNode_Imp*>(n)->LinkInt(n, 3); }},
        {"node LinkUndirected",
         [](PAdb*, PNode* n) { return static_cast<PNode_Imp*>(n)->LinkUndirected(n, 1.0f); }},
        {"node LinkUndirectedInt",
         [](PAdb*, PNode* n) { return static_cast<PNode_Imp*>(n)->LinkUndirectedInt(n, 3); }},
    };
    for (const Case& c : cases) {
        // Each operation is tried on both a and b; each time it must fail with kAbsent, report
        // once, keep the one record and leave no self record for GetLink to find.
        for (PNode* n : {a, b}) {
            ReportCounter reports;  // a caller's fault: debug builds report it
            EXPECT_EQ(c.link(adb, n), kAbsent) << c.what;
            EXPECT_EQ(reports.Count(), ReportCounter::Expected(1)) << c.what;
            EXPECT_EQ(static_cast<PNodeImp*>(n)->links.Count(), 1) << c.what;
            PLinkInfo record{};
            EXPECT_EQ(adb->GetLink(n, n, &record), kNotFound) << c.what;
        }
    }
    // The streamed log.front() is evaluated only when the check fails, which is when log is not
    // empty.
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(adb->GetModified(), modified);
    adb->GetAdvanced()->RemoveMonitor(&pre, 1);
    adb->GetAdvanced()->RemoveMonitor(&post, 0);

    // The saved bytes are copied into a separate stream, so loading reads from a fresh source.
    StoreStream file;
    ASSERT_EQ(adb->Save(&file, 0), kOk);
    StoreStream source;
    source.bytes = file.bytes;
    PAdb* loaded = nullptr;
    ASSERT_EQ(engine->LoadAdb(0, &source, 0, nullptr, &loaded), kOk);
    // Root 0 of the loaded adb is a; its single record must still be outgoing, and the far node's
    // first record must point back at it.
    PNodeImp* la = static_cast<PNodeImp*>(loaded->GetRootNode(0));
    ASSERT_EQ(la->links.Count(), 1);
    EXPECT_EQ(la->links[0].flags, kLinkOutgoing);
    EXPECT_EQ(static_cast<PNodeImp*>(la->links[0].node)->links[0].node, la);
    VekFinalize(engine);
}

}  // namespace
