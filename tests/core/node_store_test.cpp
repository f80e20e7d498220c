#include "node_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "i_adb.h"
#include "i_node.h"
#include "p_adb_fakes.h"
#include "p_engine.h"
#include "p_heap_in_use.h"
#include "p_result.h"

namespace {

class NodeStoreTest : public ::testing::Test {
  protected:
    void SetUp() override { InstallAdbOsal(); }
};

// Nodes that share slabs are deleted in any order, some while their adb is open, some by its
// destruction and some only after it; every slab goes back once its last node has (the leak
// check and the address checker of the sanitizer builds see the rest).
TEST_F(NodeStoreTest, NodesOfSeveralSlabsGoInAnyOrderAlsoAfterTheirAdb) {
    constexpr int kNodes = 300;
    PAdbImp* imp = new PAdbImp(1);
    PAdb* adb = imp;
    std::vector<PNode*> nodes;
    for (int i = 0; i < kNodes; ++i) {
        PNode* node =
            adb->CreateNode(i % 2 == 0 ? "n" : "a name too long to sit in any buffer", nullptr);
        ASSERT_NE(node, nullptr);
        nodes.push_back(node);
    }
    std::mt19937 random(5);
    std::shuffle(nodes.begin(), nodes.end(), random);
    // A third deleted now, a third rooted (destroyed with the adb), a third left over.
    const int third = kNodes / 3;
    for (int i = 0; i < third; ++i) EXPECT_EQ(adb->DeleteNode(nodes[i]), kOk);
    for (int i = third; i < 2 * third; ++i) adb->SetRootNode(i - third, nodes[i]);
    for (int i = 2 * third; i < kNodes; ++i) {
        PStr name;
        nodes[i]->GetName(&name);
        EXPECT_GT(name.Length(), 0);
    }
    delete imp;
    for (int i = 2 * third; i < kNodes; ++i) {
        static_cast<PNodeImp*>(nodes[i])->adb = nullptr;  // its adb is gone
        static_cast<PNode_Imp*>(nodes[i])->Delete();
    }
}

TEST_F(NodeStoreTest, AnEmptyNodeForALoadLivesInItsAdbsStorageOrOnTheHeap) {
    PAdbImp adb(0);
    for (PAdbImp* storage : {&adb, static_cast<PAdbImp*>(nullptr)}) {
        PNodeImp* node = PNodeImp::MakeEmpty(storage);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->adb, nullptr);
        EXPECT_EQ(node->name.Length(), 0);
        EXPECT_EQ(node->source, nullptr);
        EXPECT_EQ(node->slab != nullptr, storage != nullptr);
        node->Delete();
    }
}

// The nodes of an adb up to the first slab of the largest size: the slabs before it hold
// 32 + 64 + ... + 2048 nodes.
constexpr int kBeforeTheLargestSlab = 4064;

class NodeStoreEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        start = HeapInUse();
        int version = kInterfaceVersion;
        ASSERT_EQ(VekInitialize(&engine, &version), kOk);
    }

    PAdb* NewAdb() {
        PAdb* adb = nullptr;
        EXPECT_EQ(engine->NewAdb(0, nullptr, &adb), kOk);
        return adb;
    }

    // The heap's growth from before to now, signed.
    static int64_t GrownSince(size_t before) {
        return static_cast<int64_t>(HeapInUse()) - static_cast<int64_t>(before);
    }

    size_t start = 0;
    PEngine* engine = nullptr;
};

// With no engine left, a node kept past the last VekFinalize gives its slab back to the heap as
// it goes, also a slab of the largest size, which adbs keep for later ones while an engine lives.
// Only a node whose adb field is null can be deleted then: a host's Delete would read the adb.
TEST_F(NodeStoreEngineTest, ANodeOfNoAdbDeletedPastTheLastVekFinalizeFreesItsSlab) {
    PAdb* adb = NewAdb();
    PNode* hub = adb->CreateNode("hub", nullptr);
    adb->SetRootNode(0, hub);
    for (int i = 1; i < kBeforeTheLargestSlab; ++i) {
        adb->Link(hub, adb->CreateNode("n", nullptr), 1.0f);
    }
    PNode* kept = adb->CreateNode("kept", nullptr);  // alone in that slab, reached by nothing
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(engine->ReleaseAdb(adb), kOk);
    VekFinalize(engine);

    const size_t before = HeapInUse();
    static_cast<PNodeImp*>(kept)->adb = nullptr;  // its adb is gone
    static_cast<PNode_Imp*>(kept)->Delete();
    EXPECT_LE(GrownSince(before), -static_cast<int64_t>(4096 * sizeof(PNodeImp)));
}

// A host that runs for days makes and deletes nodes all the time. About kLive nodes stay alive
// while twenty times as many, each named anew, are made: the heap per live node then is about
// the same in every order of deletion, as the slots of deleted nodes take the new ones. The adbs
// stay until the end, so that more slabs of the largest size go at once than the engine keeps
// for later adbs; after the last VekFinalize the heap is back where it started.
TEST_F(NodeStoreEngineTest, NodeMemoryFollowsTheNodesAliveInEveryOrderOfDeletion) {
    constexpr int kLive = 50000;
    constexpr int kMade = 20 * kLive;
    struct Case {
        const char* order;
        int keepOneIn;  // every so many nodes made, one stays for good; 0: none
        bool random;    // a random live node goes, else the oldest
    };
    const Case cases[] = {
        {"oldest first", 0, false},
        {"oldest first, one in 4096 kept", 4096, false},
        {"a random live node", 0, true},
    };
    std::mt19937 random(45);
    std::vector<PAdb*> adbs;
    std::vector<double> perLiveNode;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        const size_t before = HeapInUse();
        PAdb* adb = NewAdb();
        ASSERT_NE(adb, nullptr);
        adbs.push_back(adb);
        std::deque<PNode*> live;
        std::vector<PNode*> kept;
        for (int made = 0; made < kMade; ++made) {
            PNode* node = adb->CreateNode(("node " + std::to_string(made)).c_str(), nullptr);
            ASSERT_NE(node, nullptr);
            if (c.keepOneIn != 0 && made % c.keepOneIn == 0) {
                kept.push_back(node);
                continue;
            }
            live.push_back(node);
            if (static_cast<int>(live.size()) <= kLive) continue;
            auto gone = live.begin();
            if (c.random) {
                gone += std::uniform_int_distribution<size_t>(0, live.size() - 1)(random);
                std::swap(*gone, live.back());
                gone = live.end() - 1;
            }
            ASSERT_EQ(adb->DeleteNode(*gone), kOk);
            live.erase(gone);
        }
        perLiveNode.push_back(static_cast<double>(GrownSince(before)) /
                              static_cast<double>(live.size() + kept.size()));
        // Nothing roots them, so they would outlive the adb.
        for (PNode* node : live) ASSERT_EQ(adb->DeleteNode(node), kOk);
        for (PNode* node : kept) ASSERT_EQ(adb->DeleteNode(node), kOk);
    }
    for (size_t i = 1; i < perLiveNode.size(); ++i) {
        EXPECT_LE(perLiveNode[i], 1.5 * perLiveNode[0])
            << cases[i].order << " against " << cases[0].order;
    }
    for (PAdb* adb : adbs) EXPECT_EQ(engine->ReleaseAdb(adb), kOk);
    VekFinalize(engine);
    EXPECT_LE(GrownSince(start), int64_t{1} << 20);
}

}  // namespace
