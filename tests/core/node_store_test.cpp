#include "node_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

// With no engine left, a node kept past the last VekFinalize gives its slab back to the heap as
// it goes, also a slab of the largest size, which adbs keep for later ones while an engine lives.
TEST(NodeStoreEngineTest, ANodeKeptPastTheLastVekFinalizeFreesItsSlab) {
    PEngine* engine = nullptr;
    int version = kInterfaceVersion;
    ASSERT_EQ(VekInitialize(&engine, &version), kOk);
    PAdb* adb = nullptr;
    ASSERT_EQ(engine->NewAdb(0, nullptr, &adb), kOk);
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
    EXPECT_GE(before - HeapInUse(), 4096 * sizeof(PNodeImp));
}

}  // namespace
