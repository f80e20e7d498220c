// The file-system domain's count of sources per adb, as nodes of two adbs get, swap and lose
// sources through PNode::SetSource and PAdb::CreateNode.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "c_str.h"
#include "i_dom.h"
#include "i_src.h"
#include "p_adb.h"
#include "p_domain.h"
#include "p_engine.h"
#include "p_report_counter.h"
#include "p_result.h"

namespace {

class DomainAdbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int version = kInterfaceVersion;
        ASSERT_EQ(VekInitialize(&engine, &version), kOk);
        domain = static_cast<PDDomFilesysImp*>(engine->NewInstance(kKindDataDomain, 2));
        ASSERT_NE(domain, nullptr);
        ASSERT_EQ(engine->NewAdb(0, nullptr, &first), kOk);
        ASSERT_EQ(engine->NewAdb(0, nullptr, &second), kOk);
    }

    void TearDown() override { VekFinalize(engine); }

    // A node that the adb destroys with itself.
    static PNode* RootedNode(PAdb* adb, int index, PSource* source = nullptr) {
        PNode* node = adb->CreateNode("node", source);
        EXPECT_NE(node, nullptr);
        if (node != nullptr) {
            EXPECT_EQ(adb->SetRootNode(index, node), kOk);
        }
        return node;
    }

    PSource* NewSource() { return domain->GetBrowser()->CreateSource("/no/such/file", 0); }

    // The domain's list of adbs with their counts, in list order.
    std::vector<std::pair<PAdb*, int>> Counts() const {
        EXPECT_EQ(domain->adbs.Count(), domain->refCounts.Count());
        std::vector<std::pair<PAdb*, int>> counts;
        for (int i = 0; i < domain->adbs.Count(); ++i) {
            counts.emplace_back(domain->adbs[i], domain->refCounts[i]);
        }
        return counts;
    }

    int LiveSources() const {
        int n = 0;
        for (PDDomFilesysSrc* s = domain->firstSource; s != nullptr; s = s->nextInDomain) ++n;
        return n;
    }

    using Counted = std::vector<std::pair<PAdb*, int>>;

    PEngine* engine = nullptr;
    PDDomFilesysImp* domain = nullptr;
    PAdb* first = nullptr;
    PAdb* second = nullptr;
};

TEST_F(DomainAdbTest, CountsFollowNodesGettingSwappingAndLosingSources) {
    ReportCounter reports;  // the nodes keep every precondition of the domain
    PNode* a1 = RootedNode(first, 0);
    PNode* a2 = RootedNode(first, 1);
    PNode* b1 = RootedNode(second, 0);
    ASSERT_TRUE(a1 != nullptr && a2 != nullptr && b1 != nullptr);

    EXPECT_EQ(a1->SetSource(NewSource()), kOk);
    EXPECT_EQ(Counts(), (Counted{{first, 1}}));
    EXPECT_EQ(a2->SetSource(NewSource()), kOk);
    EXPECT_EQ(Counts(), (Counted{{first, 2}}));
    EXPECT_EQ(b1->SetSource(NewSource()), kOk);
    EXPECT_EQ(Counts(), (Counted{{first, 2}, {second, 1}}));
    EXPECT_EQ(LiveSources(), 3);

    PSource* replacement = NewSource();
    EXPECT_EQ(a1->SetSource(replacement), kOk);  // the old source goes back and is deleted
    EXPECT_EQ(a1->GetSource(), replacement);
    EXPECT_EQ(Counts(), (Counted{{first, 2}, {second, 1}}));
    EXPECT_EQ(LiveSources(), 3);

    EXPECT_EQ(a1->SetSource(nullptr), kOk);
    EXPECT_EQ(Counts(), (Counted{{first, 1}, {second, 1}}));
    EXPECT_EQ(a2->SetSource(nullptr), kOk);  // the last entry moves into the freed place
    EXPECT_EQ(Counts(), (Counted{{second, 1}}));
    EXPECT_EQ(b1->SetSource(nullptr), kOk);
    EXPECT_EQ(Counts(), Counted{});
    EXPECT_EQ(LiveSources(), 0);
    EXPECT_EQ(reports.Count(), 0);
}

TEST_F(DomainAdbTest, CreateNodeWithASourceCountsNothing) {
    PSource* source = NewSource();
    PNode* node = RootedNode(first, 0, source);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetSource(), source);
    EXPECT_EQ(Counts(), Counted{});
    EXPECT_EQ(first->GetSourceNode(source), nullptr);
}

// Nodes and adbs do not give their sources back when they go; shut-down frees the sources,
// which the sanitizer build's leak check holds the domain to.
TEST_F(DomainAdbTest, SourcesOfReleasedAdbsAreFreedAtShutDown) {
    PNode* node = RootedNode(first, 0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->SetSource(NewSource()), kOk);
    EXPECT_NE(RootedNode(second, 0, NewSource()), nullptr);
    EXPECT_EQ(engine->ReleaseAdb(first), kOk);
    EXPECT_EQ(LiveSources(), 2);
}

}  // namespace
