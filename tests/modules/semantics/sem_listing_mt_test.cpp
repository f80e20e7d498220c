// Semantics operations that list nodes and then use each, on one thread, while another thread
// links nodes into what they list and deletes them: each such node is used whole or not at all.
#include <atomic>
#include <functional>
#include <thread>

#include "p_watchdog.h"
#include "sem_fixture.h"

namespace {

class SemanticsThreadsTest : public SemanticsTest {
  protected:
    // Runs `call` `calls` times while another thread runs `churn` over and over.
    void WhileChurning(int calls, const std::function<void()>& churn,
                       const std::function<void()>& call) {
        Watchdog dog("a semantics listing beside DeleteNode");
        std::atomic<bool> done{false};
        std::thread other([&] {
            for (int round = 0; !done.load() && round < 1000000; ++round) churn();
        });
        for (int i = 0; i < calls; ++i) call();
        done.store(true);
        other.join();
    }
};

// DetachNode lists the item's categories, then unlinks it from each.
TEST_F(SemanticsThreadsTest, DetachNodeNeverUnlinksACategoryAnotherThreadDeletes) {
    auto* cat = Attach(NewCategory());
    PNode* item = Node("item");
    int32_t itemRole = kCatRoleItem;
    ASSERT_EQ(cat->AddNode(item, &itemRole), kOk);
    WhileChurning(
        50000,
        [&] {
            PNode* passing[4];
            for (PNode*& category : passing) {
                category = adb->CreateNode(PStr("passing"), nullptr);
                int32_t categoryRole = kCatRoleCategory;
                cat->AddNode(category, &categoryRole);
                cat->AddItemToCategory(category, item, 1.0f);
            }
            for (PNode* category : passing) adb->DeleteNode(category);
        },
        [&] { EXPECT_EQ(cat->DetachNode(item), kOk); });
}

// A class's description lists its parent classes, then reads each one's number; its members
// are gathered by listing the classes below it, then each one's members.
TEST_F(SemanticsThreadsTest, ClassListingsNeverReadAClassAnotherThreadDeletes) {
    auto* rec = Attach(NewRecency());
    PRecencyInfo info;
    info.name = "base";
    ASSERT_EQ(rec->SetClass(0, &info), kOk);
    PNode* base = nullptr;
    ASSERT_EQ(rec->GetClass(0, &info, &base), kOk);
    PNode* member = Node("member");
    ASSERT_EQ(rec->SetNodeClass(member, 0), kOk);
    WhileChurning(
        2000,
        [&] {
            PNode* above = adb->CreateNode(PStr("above"), nullptr);
            PNode* below = adb->CreateNode(PStr("below"), nullptr);
            adb->LinkInt(base, above, kRecParentLinkValue);
            adb->LinkInt(below, base, kRecParentLinkValue);
            adb->DeleteNode(above);
            adb->DeleteNode(below);
        },
        [&] {
            PRecencyInfo described;
            PNode* node = nullptr;
            EXPECT_EQ(rec->GetClass(0, &described, &node), kOk);
            PAry<PNode*> members;
            EXPECT_EQ(rec->ListClassMembers(0, &members), kOk);
            EXPECT_EQ(Names(members), "member");
        });
}

}  // namespace
