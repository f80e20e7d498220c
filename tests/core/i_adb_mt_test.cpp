// Several threads change one adb at once through its interfaces; the adb's lock must keep the
// graph consistent (every link mirrored, every atom counted) and the notifications complete.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "i_adb.h"
#include "i_node.h"
#include "p_adb_fakes.h"
#include "p_result.h"

namespace {

// Four threads each add 200 nodes, so the checks below expect 800 thread nodes plus the hub.
constexpr int kThreads = 4;
constexpr int kNodesPerThread = 200;

// Gives a link's flags as seen from its other end: an incoming kind becomes outgoing and the
// reverse, with every bit outside kLinkKindMask kept. Any other kind is returned unchanged.
int32_t Mirror(int32_t flags) {
    switch (flags & kLinkKindMask) {
        case kLinkIncoming:
            return (flags & ~kLinkKindMask) | kLinkOutgoing;
        case kLinkOutgoing:
            return (flags & ~kLinkKindMask) | kLinkIncoming;
        default:
            return flags;
    }
}

// Counts the link notifications it is told of; it runs under the adb's lock.
class LinkCounter final : public PAdbMonitor {
  public:
    // Each counting handler bumps its field and then answers 0 through the comma expression. The
    // plain ints need no atomics only because the adb serializes these notifications.
    int32_t OnSave(PStream*, int32_t) override { return 0; }
    int32_t OnSaveFiltered(PStream*, PStream*, int32_t) override { return 0; }
    int32_t OnSaveSelection(PStream*, void*, int32_t) override { return 0; }
    int32_t OnSetUserData(const void*, int32_t) override { return 0; }
    int32_t OnCreateNode(const PStr&, PSource*, PNode**) override { return ++creates, 0; }
    int32_t OnCreateSemanticNode(const PStr&, PSource*, void*, PNode**) override { return 0; }
    int32_t OnDeleteNode(PNode*) override { return 0; }
    int32_t OnSetRootNode(int32_t, PNode*) override { return 0; }
    int32_t OnSetRootObject(int32_t, PIoHelper*) override { return 0; }
    int32_t OnLink(PNode*, PNode*, float) override { return ++links, 0; }
    int32_t OnLinkInt(PNode*, PNode*, int32_t) override { return ++links, 0; }
    int32_t OnLinkUndirected(PNode*, PNode*, float) override { return ++links, 0; }
    int32_t OnLinkUndirectedInt(PNode*, PNode*, int32_t) override { return ++links, 0; }
    int32_t OnUnlink(PNode*, PNode*) override { return ++unlinks, 0; }
    int32_t OnSetProperty(const PStr&, PVal&) override { return ++properties, 0; }
    int32_t OnSetPropertyAt(int32_t, PVal&) override { return ++properties, 0; }
    int32_t OnRemoveProperty(const PStr&) override { return 0; }
    int32_t OnRemovePropertyAt(int32_t) override { return 0; }
    int32_t OnSetName(const PStr&) override { return 0; }
    int32_t OnSetSource(PSource*) override { return 0; }
    // Release does nothing, since the counter lives on the test's stack.
    void Release() override {}

    int creates = 0;
    int links = 0;
    int unlinks = 0;
    int properties = 0;
};

TEST(AdbThreads, ConcurrentChangesLeaveAConsistentGraph) {
    InstallAdbOsal();
    PAdbImp* imp = new PAdbImp(1);
    PAdb* adb = imp;
    LinkCounter counter;
    // The counter joins the post-monitor list before the hub exists, so the hub's creation is
    // counted too.
    adb->GetAdvanced()->AddMonitor(&counter, 0);
    PNode* hub = adb->CreateNode("hub", nullptr);
    const int32_t hubSlot = adb->GetAdvanced()->ReserveRootSlots(1);
    adb->SetRootNode(hubSlot, hub);

    // The latch lets all threads go at once, so their calls into the adb overlap as much as
    // possible.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // Each thread takes its own run of slots. Overlapping or gapped reservations would
            // show up below as a null slot or a lost root.
            const int32_t first = adb->GetAdvanced()->ReserveRootSlots(kNodesPerThread);
            PNode* previous = nullptr;
            for (int i = 0; i < kNodesPerThread; ++i) {
                const std::string name = "t" + std::to_string(t) + "n" + std::to_string(i);
                PNode* node = adb->CreateNode(name.c_str(), nullptr);
                adb->SetRootNode(first + i, node);
                PVal v;
                v.SetInt(i);
                // Every node sets "shared", one of seven keyed names and one of three positional
                // indexes, which makes three property notifications per node.
                node->SetProperty("shared", v);
                node->SetProperty(("own" + std::to_string(i % 7)).c_str(), v);
                node->SetPropertyAt(i % 3, v);
                // Every node links to the hub with its thread number as the value, so all threads
                // write the hub's link table at once.
                adb->LinkInt(node, hub, t);
                if (previous != nullptr) adb->LinkUndirected(previous, node, 1.0f + i);
                // This runs at i = 4, 9, ..., 199, which is 40 times per thread, and always with a
                // non-null previous node.
                if (i % 5 == 4) adb->Unlink(node, previous);
                previous = node;
            }
        });
    }
    for (std::thread& th : threads) th.join();

    const int total = kThreads * kNodesPerThread;
    EXPECT_EQ(static_cast<PNodeImp*>(hub)->links.Count(), total);
    EXPECT_EQ(imp->names->RefCount(imp->FindName("shared")), total);
    EXPECT_EQ(counter.creates, total + 1);  // the hub too
    EXPECT_EQ(counter.properties, total * 3);
    const int unlinksPerThread = kNodesPerThread / 5;
    EXPECT_EQ(counter.unlinks, kThreads * unlinksPerThread);
    // The expected count is 800 hub links plus 199 undirected links per thread: 800 + 4 × 199 =
    // 1596.
    EXPECT_EQ(counter.links, total + kThreads * (kNodesPerThread - 1));

    int nodes = 0;
    // Every slot must hold a node and the count must reach 801. That holds only if the
    // reservations neither overlapped nor left gaps.
    for (int32_t i = 0; i < imp->rootNodes.Count(); ++i) {
        PNodeImp* node = static_cast<PNodeImp*>(imp->rootNodes[i]);
        ASSERT_NE(node, nullptr) << i;
        ++nodes;
        for (int32_t k = 0; k < node->links.Count(); ++k) {
            const PLinkInfo& here = node->links[k];
            PLinkInfo there{};
            // Each link is looked up again from its far end. It must exist there with mirrored
            // flags and the same value.
            ASSERT_EQ(adb->GetLink(here.node, node, &there), kOk);
            EXPECT_EQ(there.flags, Mirror(here.flags));
            EXPECT_EQ(there.value.number, here.value.number);
        }
    }
    EXPECT_EQ(nodes, total + 1);
    // The counter is removed first, so deleting the adb does not release it.
    adb->GetAdvanced()->RemoveMonitor(&counter, 0);
    delete imp;
}

}  // namespace
