// One file-system domain gives sources to nodes of two adbs, each adb changed on its own thread:
// the domain's counts and its list of sources come out whole. Threads that make its sources at
// once share its one browser.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "i_dom.h"
#include "i_src.h"
#include "p_adb.h"
#include "p_domain.h"
#include "p_engine.h"
#include "p_report_counter.h"
#include "p_result.h"
#include "p_watchdog.h"

namespace {

constexpr int kSwaps = 2000;

TEST(DomainThreads, NodesOfTwoAdbsSwapSourcesOfOneDomainAtOnce) {
    PEngine* engine = nullptr;
    int version = kInterfaceVersion;
    ASSERT_EQ(VekInitialize(&engine, &version), kOk);
    auto* domain = static_cast<PDDomFilesysImp*>(engine->NewInstance(kKindDataDomain, 2));
    ASSERT_NE(domain, nullptr);
    PAdb* adbs[2] = {};
    PNode* nodes[2] = {};
    std::vector<PSource*> sources[2];
    for (int t = 0; t < 2; ++t) {
        ASSERT_EQ(engine->NewAdb(0, nullptr, &adbs[t]), kOk);
        nodes[t] = adbs[t]->CreateNode("node", nullptr);
        ASSERT_NE(nodes[t], nullptr);
        ASSERT_EQ(adbs[t]->SetRootNode(0, nodes[t]), kOk);
        // Made here: the browser serves one thread at a time.
        for (int i = 0; i < kSwaps; ++i) {
            sources[t].push_back(domain->GetBrowser()->CreateSource("/no/such/file", 0));
            ASSERT_NE(sources[t].back(), nullptr);
        }
    }
    ReportCounter reports;  // debug builds check the counts after every change
    {
        Watchdog dog("two adbs giving sources of one domain");
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            // Each new source makes the domain forget the adb (its count falls to 0 as the old
            // source goes) and list it again.
            threads.emplace_back([&, t] {
                for (PSource* source : sources[t]) nodes[t]->SetSource(source);
                nodes[t]->SetSource(nullptr);
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    EXPECT_EQ(domain->adbs.Count(), 0);
    EXPECT_EQ(domain->refCounts.Count(), 0);
    EXPECT_EQ(domain->firstSource, nullptr);  // every source given back was deleted
    EXPECT_EQ(reports.Count(), 0);
    VekFinalize(engine);
}

// Threads that make sources of a new domain at once each ask for its browser first: they all get
// the one browser, and none is made twice.
TEST(DomainThreads, ThreadsMakingSourcesAtOnceShareOneBrowser) {
    PEngine* engine = nullptr;
    int version = kInterfaceVersion;
    ASSERT_EQ(VekInitialize(&engine, &version), kOk);
    for (int round = 0; round < 50; ++round) {
        auto* domain = static_cast<PDataDomain*>(engine->NewInstance(kKindDataDomain, 2));
        ASSERT_NE(domain, nullptr);
        PDomainBrowser* seen[4] = {};
        PSource* made[4] = {};
        {
            Watchdog dog("threads asking for one domain's browser");
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back([&, t] {
                    seen[t] = domain->GetBrowser();
                    made[t] = seen[t]->CreateSource("/no/such/file", 0);
                });
            }
            for (std::thread& thread : threads) thread.join();
        }
        for (int t = 0; t < 4; ++t) {
            EXPECT_EQ(seen[t], seen[0]);
            ASSERT_NE(made[t], nullptr);
            domain->DeleteSource(made[t]);
        }
        engine->DeleteInstance(domain);
    }
    VekFinalize(engine);
}

}  // namespace
