// A node with many links (a category, a recency class) finds the record for a far node without
// scanning; what it holds and saves must not show it. Each test keeps a plain model of every
// node's records, kept the way links are defined: a new far node's record is appended, a relink
// overwrites in place, a removal moves the last record into the hole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "i_adb.h"
#include "i_node.h"
#include "p_engine.h"
#include "p_report_counter.h"
#include "p_result.h"
#include "p_saved_files.h"
#include "p_store_stream.h"

namespace {

struct Rec {
    PNode* far;
    int32_t flags;
    int32_t bits;
};

// What every node of a graph must hold, record by record.
class Model {
  public:
    void Put(PNode* at, PNode* far, int32_t flags, int32_t bits) {
        std::vector<Rec>& r = records[at];
        auto it = std::find_if(r.begin(), r.end(), [&](const Rec& x) { return x.far == far; });
        if (it != r.end()) {
            *it = {far, flags, bits};
        } else {
            r.push_back({far, flags, bits});
        }
    }
    void Remove(PNode* at, PNode* far) {
        std::vector<Rec>& r = records[at];
        auto it = std::find_if(r.begin(), r.end(), [&](const Rec& x) { return x.far == far; });
        if (it == r.end()) return;
        *it = r.back();
        r.pop_back();
    }
    void Link(PNode* a, PNode* b, int32_t here, int32_t there, int32_t bits) {
        Put(a, b, here, bits);
        Put(b, a, there, bits);
    }
    void Unlink(PNode* a, PNode* b) {
        Remove(a, b);
        Remove(b, a);
    }
    bool Has(PNode* at, PNode* far) {
        const std::vector<Rec>& r = records[at];
        return std::any_of(r.begin(), r.end(), [&](const Rec& x) { return x.far == far; });
    }
    // UnlinkKind: from the first record on, the position is examined again after a removal.
    int UnlinkKind(PNode* a, int32_t kind) {
        std::vector<Rec>& r = records[a];
        int removed = 0;
        for (size_t i = 0; i < r.size();) {
            if (kind != kFilterAnyKind && (r[i].flags & kLinkKindMask) != kind) {
                ++i;
                continue;
            }
            Remove(r[i].far, a);
            r[i] = r.back();
            r.pop_back();
            ++removed;
        }
        return removed;
    }
    // A deleted node: its records go from the last to the first.
    void Delete(PNode* a) {
        std::vector<Rec>& r = records[a];
        while (!r.empty()) {
            Remove(r.back().far, a);
            r.pop_back();
        }
        records.erase(a);
    }

    std::map<PNode*, std::vector<Rec>> records;
};

// Appended, not prepended: g++ 12 warns falsely about the inlined insert of a prefix.
std::string Numbered(const char* prefix, int n) {
    std::string name = prefix;
    name += std::to_string(n);
    return name;
}

int32_t Bits(float f) {
    int32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

class HubLinks : public ::testing::Test {
  protected:
    void SetUp() override {
        int version = kInterfaceVersion;
        ASSERT_EQ(VekInitialize(&engine, &version), kOk);
        adb = NewAdb();
    }
    void TearDown() override {
        EXPECT_EQ(reports.Count(), 0) << "a debug report nobody expected: " << reports.LastText();
        VekFinalize(engine);
    }

    PAdb* NewAdb() {
        PAdb* made = nullptr;
        EXPECT_EQ(engine->NewAdb(0, nullptr, &made), kOk);
        return made;
    }
    static PNode* Rooted(PAdb* in, int32_t slot, const std::string& name) {
        PNode* node = in->CreateNode(PStr(name.c_str()), nullptr);
        EXPECT_EQ(in->SetRootNode(slot, node), kOk);
        return node;
    }
    static Bytes Saved(PAdb* which) {
        StoreStream target;
        EXPECT_EQ(which->Save(&target, 0), kOk);
        return target.bytes;
    }
    PAdb* Loaded(const Bytes& bytes) {
        StoreStream source;
        source.bytes = bytes;
        PAdb* out = nullptr;
        EXPECT_EQ(engine->LoadAdb(0, &source, 0, nullptr, &out), kOk);
        return out;
    }
    static std::string Name(PNode* node) {
        PStr s;
        node->GetName(&s);
        return s.Text();
    }

    // The node holds exactly the model's records in the model's order, GetLinks answers them
    // in that order, and GetLink finds each one.
    static void ExpectRecords(PAdb* in, const Model& model, PNode* node) {
        static const std::vector<Rec> kNone;
        auto it = model.records.find(node);
        const std::vector<Rec>& want = it != model.records.end() ? it->second : kNone;
        PAry<PLinkInfo> got;
        const PLinkFilter all{kFilterAnyKind, 0, 0, {0.0f}};
        ASSERT_EQ(in->GetLinks(node, &all, &got), kOk);
        ASSERT_EQ(got.Count(), static_cast<int32_t>(want.size())) << Name(node);
        for (int32_t i = 0; i < got.Count(); ++i) {
            ASSERT_EQ(got[i].node, want[i].far) << Name(node) << " record " << i;
            ASSERT_EQ(got[i].flags, want[i].flags) << Name(node) << " record " << i;
            ASSERT_EQ(got[i].value.number, want[i].bits) << Name(node) << " record " << i;
            PLinkInfo one{};
            ASSERT_EQ(in->GetLink(node, want[i].far, &one), kOk) << Name(node) << " " << i;
            ASSERT_EQ(one.flags, want[i].flags);
        }
    }

    ReportCounter reports;
    PEngine* engine = nullptr;
    PAdb* adb = nullptr;
};

// Many links, unlinks and relinks on a hub leave its records, and its members', in the order
// the model gives; the file it saves is the file of a graph linked straight in that order, and
// it loads back to the same records and the same bytes.
TEST_F(HubLinks, ChurnLeavesTheRecordOrderAndTheSavedBytesOfAPlainArray) {
    constexpr int kMembers = 700;
    PNode* hub = Rooted(adb, 0, "hub");
    std::vector<PNode*> members;
    for (int i = 0; i < kMembers; ++i) members.push_back(Rooted(adb, i + 1, Numbered("m", i)));
    Model model;
    std::mt19937 random(24);
    for (int round = 0; round < 6000; ++round) {
        PNode* m = members[random() % kMembers];
        const int what = static_cast<int>(random() % 10);
        if (what < 5) {
            const float w = 1.0f + static_cast<float>(random() % 50);
            ASSERT_EQ(adb->Link(m, hub, w), kOk);
            model.Link(m, hub, kLinkOutgoing, kLinkIncoming, Bits(w));
        } else if (what < 7) {
            const int32_t v = static_cast<int32_t>(random());
            ASSERT_EQ(adb->LinkUndirectedInt(hub, m, v), kOk);
            model.Link(hub, m, kLinkInteger | kLinkUndirected, kLinkInteger | kLinkUndirected, v);
        } else {
            // Unlinking what is not linked is a caller's fault, which debug builds report.
            if (model.Has(hub, m)) {
                ASSERT_EQ(adb->Unlink(hub, m), kOk);
                model.Unlink(hub, m);
            }
        }
    }
    ASSERT_GT(model.records[hub].size(), 200u);
    EXPECT_TRUE(static_cast<PNodeImp*>(hub)->links.Indexed());
    ExpectRecords(adb, model, hub);
    for (PNode* m : members) ExpectRecords(adb, model, m);

    // The same graph linked once, in the model's order.
    PAdb* straight = NewAdb();
    PNode* hub2 = Rooted(straight, 0, "hub");
    std::map<PNode*, PNode*> twin;
    for (int i = 0; i < kMembers; ++i) twin[members[i]] = Rooted(straight, i + 1, Name(members[i]));
    for (const Rec& r : model.records[hub]) {
        float w;
        std::memcpy(&w, &r.bits, 4);
        if (r.flags == kLinkIncoming) {
            ASSERT_EQ(straight->Link(twin[r.far], hub2, w), kOk);
        } else {
            ASSERT_EQ(straight->LinkUndirectedInt(hub2, twin[r.far], r.bits), kOk);
        }
    }
    const Bytes saved = Saved(adb);
    EXPECT_EQ(saved, Saved(straight));
    PAdb* loaded = Loaded(saved);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Saved(loaded), saved);
    PNodeImp* loadedHub = static_cast<PNodeImp*>(loaded->GetRootNode(0));
    ASSERT_EQ(loadedHub->links.Count(), static_cast<int32_t>(model.records[hub].size()));
    for (int32_t i = 0; i < loadedHub->links.Count(); ++i) {
        PNode* far = loadedHub->links[i].node;
        EXPECT_EQ(Name(far), Name(model.records[hub][i].far)) << i;
        PLinkInfo back{};
        EXPECT_EQ(loaded->GetLink(far, loadedHub, &back), kOk) << i;
        EXPECT_EQ(loaded->GetLink(loadedHub, far, &back), kOk) << i;
    }
}

// Lookups stay right while a node's records grow past the point where it starts indexing them
// and shrink back below the point where it stops, then grow again.
TEST_F(HubLinks, ANodeCrossesTheIndexThresholdBothWays) {
    PNode* hub = Rooted(adb, 0, "hub");
    PNodeImp* imp = static_cast<PNodeImp*>(hub);
    std::vector<PNode*> members;
    for (int i = 0; i < 80; ++i) members.push_back(Rooted(adb, i + 1, Numbered("m", i)));
    PNode* stranger = Rooted(adb, 81, "stranger");
    Model model;
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        ExpectRecords(adb, model, hub);
        PLinkInfo none{};
        EXPECT_EQ(adb->GetLink(hub, stranger, &none), kNotFound);
        for (PNode* m : members) {
            EXPECT_EQ(adb->GetLink(hub, m, &none), model.Has(hub, m) ? kOk : kNotFound) << Name(m);
        }
    };
    auto link = [&](int i) {
        ASSERT_EQ(adb->LinkInt(hub, members[i], i), kOk);
        model.Link(hub, members[i], kLinkInteger | kLinkOutgoing, kLinkInteger | kLinkIncoming, i);
    };
    auto unlink = [&](int i) {
        ASSERT_EQ(adb->Unlink(members[i], hub), kOk);
        model.Unlink(hub, members[i]);
    };
    for (int i = 0; i < PLinkList::kIndexFrom - 1; ++i) link(i);
    EXPECT_FALSE(imp->links.Indexed());
    check("below the threshold");
    for (int i = PLinkList::kIndexFrom - 1; i < 80; ++i) {
        link(i);
        check("growing");
    }
    EXPECT_TRUE(imp->links.Indexed());
    for (int i = 0; i < 80; i += 2) link(i);  // relinks overwrite in place
    check("relinked");
    // Removed from the middle, the front and the back, down to a few.
    std::vector<int> order;
    for (int i = 0; i < 80; ++i) order.push_back((i * 37) % 80);
    for (int k = 0; k < 76; ++k) {
        unlink(order[k]);
        check("shrinking");
    }
    EXPECT_FALSE(imp->links.Indexed());
    for (int k = 0; k < 76; ++k) link(order[k]);
    EXPECT_TRUE(imp->links.Indexed());
    check("grown again");
    // Deleting the hub takes its records from every member.
    ASSERT_EQ(adb->DeleteNode(hub), kOk);
    for (PNode* m : members) EXPECT_EQ(static_cast<PNodeImp*>(m)->links.Count(), 0) << Name(m);
}

// Random link operations of every kind on a hub, its members and among them, checked against
// the model after each round: each node holds the model's records in its order (so at most one
// per far node), every record is mirrored at its far node with the mirrored kind, the same value
// and integer bit, no node holds a record of itself, and the graph saves and loads back whole.
TEST_F(HubLinks, RandomOperationsKeepEveryLinkInvariant) {
    for (const uint32_t seed : {1u, 7u, 1009u, 65537u, 424242u}) {
        SCOPED_TRACE(seed);
        PAdb* g = NewAdb();
        std::mt19937 random(seed);
        PNode* hub = Rooted(g, 0, "hub");
        std::vector<PNode*> nodes{hub};
        int32_t named = 0;
        auto add = [&] {
            ++named;
            nodes.push_back(Rooted(g, named, Numbered("n", named)));
        };
        for (int i = 0; i < 120; ++i) add();
        Model model;
        auto pick = [&]() -> PNode* {
            // Half the operations touch the hub.
            return random() % 2 == 0 ? hub : nodes[1 + random() % (nodes.size() - 1)];
        };
        for (int round = 0; round < 8; ++round) {
            for (int op = 0; op < 700; ++op) {
                PNode* a = pick();
                PNode* b = nodes[1 + random() % (nodes.size() - 1)];
                if (a == b) continue;
                const int32_t v = static_cast<int32_t>(random() % 1000);
                const float w = 0.5f + static_cast<float>(v);
                switch (random() % 12) {
                    case 0:
                    case 1:
                        ASSERT_EQ(g->Link(a, b, w), kOk);
                        model.Link(a, b, kLinkOutgoing, kLinkIncoming, Bits(w));
                        break;
                    case 2:
                    case 3:
                        ASSERT_EQ(g->LinkInt(b, a, v), kOk);
                        model.Link(b, a, kLinkInteger | kLinkOutgoing, kLinkInteger | kLinkIncoming,
                                   v);
                        break;
                    case 4:
                        ASSERT_EQ(g->LinkUndirected(a, b, w), kOk);
                        model.Link(a, b, kLinkUndirected, kLinkUndirected, Bits(w));
                        break;
                    case 5:
                        ASSERT_EQ(g->LinkUndirectedInt(a, b, v), kOk);
                        model.Link(a, b, kLinkInteger | kLinkUndirected,
                                   kLinkInteger | kLinkUndirected, v);
                        break;
                    case 6:
                    case 7:
                    case 8: {
                        if (model.Has(a, b)) {
                            ASSERT_EQ(g->Unlink(a, b), kOk);
                            model.Unlink(a, b);
                        }
                        break;
                    }
                    case 9:
                        if (random() % 8 == 0) {
                            const int32_t kind = std::vector<int32_t>{1, 2, 4, 7}[random() % 4];
                            ASSERT_EQ(static_cast<PNode_Imp*>(a)->UnlinkKind(kind),
                                      model.UnlinkKind(a, kind));
                        }
                        break;
                    case 10:
                        if (random() % 8 == 0) {
                            // A member goes; its root slot stays empty and a new one comes.
                            model.Delete(b);
                            ASSERT_EQ(g->DeleteNode(b), kOk);
                            nodes.erase(std::find(nodes.begin(), nodes.end(), b));
                            add();
                        }
                        break;
                    default: {
                        PLinkInfo got{};
                        const auto& r = model.records[a];
                        auto it = std::find_if(r.begin(), r.end(),
                                               [&](const Rec& x) { return x.far == b; });
                        ASSERT_EQ(g->GetLink(a, b, &got), it != r.end() ? kOk : kNotFound);
                        if (it != r.end()) {
                            ASSERT_EQ(got.value.number, it->bits);
                        }
                        break;
                    }
                }
            }
            for (PNode* n : nodes) {
                ExpectRecords(g, model, n);
                PLinkInfo none{};
                EXPECT_EQ(g->GetLink(n, n, &none), kNotFound);
                for (const Rec& r : model.records[n]) {
                    PLinkInfo back{};
                    ASSERT_EQ(g->GetLink(r.far, n, &back), kOk);
                    const int32_t mirrored = (r.flags & kLinkKindMask) == kLinkUndirected
                                                 ? r.flags
                                                 : r.flags ^ (kLinkIncoming | kLinkOutgoing);
                    EXPECT_EQ(back.flags, mirrored);
                    EXPECT_EQ(back.value.number, r.bits);
                }
            }
        }
        EXPECT_TRUE(static_cast<PNodeImp*>(hub)->links.Indexed());
        ExpectSavesAndReloadsCleanly(engine, g, 0);
    }
}

}  // namespace
