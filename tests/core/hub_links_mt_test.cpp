// Looking links up changes nothing, so threads that only look (the node's own operations take no
// lock) do not race, whatever the number of links; the sanitizer for threads watches it.
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "i_adb.h"
#include "i_node.h"
#include "p_adb_fakes.h"
#include "p_result.h"

namespace {

TEST(HubLinkThreads, LookupsOfOneNodeFromManyThreadsOnlyRead) {
    InstallAdbOsal();
    PAdbImp* adb = new PAdbImp(1);
    PNode* hub = adb->CreateNode("hub", nullptr);
    adb->SetRootNode(0, hub);
    // Sizes around the one from which a node indexes its links, and well past it.
    for (const int32_t links : {PLinkList::kIndexFrom - 1, PLinkList::kIndexFrom,
                                PLinkList::kIndexFrom + 1, 10 * PLinkList::kIndexFrom}) {
        SCOPED_TRACE(links);
        std::vector<PNode*> members;
        for (int32_t i = 0; i < links; ++i) {
            PNode* m = adb->CreateNode("m", nullptr);
            adb->SetRootNode(adb->rootNodes.Count(), m);
            ASSERT_EQ(adb->LinkInt(hub, m, i), kOk);
            members.push_back(m);
        }
        constexpr int kThreads = 4;
        std::latch start(kThreads);
        std::vector<int> found(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                PNode_Imp* node = static_cast<PNode_Imp*>(hub);
                for (int round = 0; round < 20; ++round) {
                    for (PNode* m : members) {
                        PLinkInfo record{};
                        found[t] += node->GetLink(m, &record) == kOk;
                    }
                }
            });
        }
        for (std::thread& th : threads) th.join();
        for (int t = 0; t < kThreads; ++t) EXPECT_EQ(found[t], 20 * links);
        for (PNode* m : members) adb->DeleteNode(m);
    }
    delete adb;
}

}  // namespace
