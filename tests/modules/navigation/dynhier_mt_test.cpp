// A hierarchy browsed on one thread while another thread adds items and deletes them: each
// listing sees such an item whole or not at all, and never uses it once it is freed.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "../semantics/sem_fixture.h"
#include "p_nav.h"
#include "p_watchdog.h"

namespace {

constexpr int kBrowses = 300;
constexpr int kCategories = 10;
constexpr int kItems = 12;

class HierarchyThreadsTest : public SemanticsTest {
  protected:
    void SetUp() override {
        SemanticsTest::SetUp();
        cat = Attach(NewCategory());
        rec = Attach(NewRecency());
        PRecencyInfo info;
        info.name = "recent";
        ASSERT_EQ(rec->SetClass(0, &info), kOk);
        int32_t categoryRole = kCatRoleCategory;
        for (int c = 0; c < kCategories; ++c) {
            categories.push_back(Node("c"));
            ASSERT_EQ(cat->AddNode(categories.back(), &categoryRole), kOk);
        }
        // More items than a level shows, over exactly ten categories: the keys are the
        // categories, whichever items another thread adds to them.
        for (int i = 0; i < kItems; ++i) AddItem(Node("i"), i % kCategories);
    }
    void AddItem(PNode* item, int category) {
        int32_t itemRole = kCatRoleItem;
        ASSERT_EQ(cat->AddNode(item, &itemRole), kOk);
        ASSERT_EQ(cat->AddItemToCategory(categories[category], item, 1.0f), kOk);
        ASSERT_EQ(rec->SetNodeClass(item, 0), kOk);
    }
    bool AreTheCategories(const PAry<PNode*>& keys) {
        if (keys.Count() != kCategories) return false;
        for (int i = 0; i < keys.Count(); ++i) {
            if (std::find(categories.begin(), categories.end(), keys[i]) == categories.end()) {
                return false;
            }
        }
        return true;
    }

    PCatSemantics* cat = nullptr;
    PRecencySemantics* rec = nullptr;
    std::vector<PNode*> categories;
};

// The root's listing and a level below a recency class both list the items, then ask the
// category module for each item's categories.
TEST_F(HierarchyThreadsTest, ListingsNeverUseAnItemAnotherThreadDeletes) {
    Watchdog dog("browsing beside DeleteNode");
    auto* hier = static_cast<PDynHierarchy*>(engine->NewInstance(kKindNavigation, 1));
    ASSERT_NE(hier, nullptr);
    PAry<PSemanticsModule*> modules;
    adb->GetSemantics(&modules);
    ASSERT_EQ(hier->SetSemantics(&modules), kOk);

    std::atomic<bool> done{false};
    std::thread churn([&] {
        for (int round = 0; !done.load() && round < 1000000; ++round) {
            PNode* item = adb->CreateNode(PStr("churn"), nullptr);
            AddItem(item, round % kCategories);
            adb->DeleteNode(item);
        }
    });
    int wrong = 0;
    for (int browse = 0; browse < kBrowses; ++browse) {
        PAry<PDynHierConfig> levels;
        levels.Append({kLevelSubcategory, 0});
        hier->SetConfig(&levels, 1);
        PAry<PNode*> keys;
        EXPECT_EQ(hier->GetChildKeys(nullptr, &keys), kOk);
        wrong += !AreTheCategories(keys);

        levels.Free();
        levels.Append({kLevelRecency, 0});
        levels.Append({kLevelSubcategory, 0});
        hier->SetConfig(&levels, 1);
        PAry<PNode*> classes;
        EXPECT_EQ(hier->GetChildKeys(nullptr, &classes), kOk);
        PDynHierOperator* root = nullptr;
        PDynHierOperator* below = nullptr;
        EXPECT_EQ(hier->GetChild(nullptr, 0, &root), kOk);
        EXPECT_EQ(hier->GetChild(root, 0, &below), kOk);
        PAry<PNode*> subKeys;
        EXPECT_EQ(hier->GetChildKeys(below, &subKeys), kOk);
        wrong += !AreTheCategories(subKeys);
    }
    done.store(true);
    churn.join();
    EXPECT_EQ(wrong, 0);
    engine->DeleteInstance(hier);
}

}  // namespace
