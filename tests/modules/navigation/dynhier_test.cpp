/*
 * Tests a dynamic hierarchy that builds a tree of operators, one per depth, from a configured list
 * of level types and a period. In these tests type 1 makes a sub-category operator, 2 a recency
 * operator and 3 a fixed one. The fixture binds category and recency semantics to a fresh
 * instance, and the helpers turn the keys and items it returns into name strings. A parent
 * operator must list its keys before any child can be made or any items read under them. The tests
 * cover which operator each depth gets, caching and dropping of children, how category keys are
 * chosen, recency class loading with gaps, and the order in which a tree is destroyed.
 */
#include <string>
#include <vector>

#include "../semantics/sem_fixture.h"
#include "dh_ops.h"
#include "p_nav.h"
#include "p_report_counter.h"

namespace {

class HierarchyTest : public SemanticsTest {
  protected:
    // The modules come from adb after both attachments, and the kOk check needs both of them,
    // because SetSemantics refuses a list missing either one.
    void SetUp() override {
        SemanticsTest::SetUp();
        cat = Attach(NewCategory());
        rec = Attach(NewRecency());
        hier = static_cast<PDynHierarchy*>(engine->NewInstance(2, 1));
        ASSERT_NE(hier, nullptr);
        PAry<PSemanticsModule*> modules;
        adb->GetSemantics(&modules);
        ASSERT_EQ(hier->SetSemantics(&modules), kOk);
    }
    // Each level gets param 0; the period is passed unchanged, and the hierarchy stores a period
    // below 1 as 1.
    void Configure(std::initializer_list<int32_t> types, int period) {
        PAry<PDynHierConfig> levels;
        for (int32_t t : types) levels.Append({t, 0});
        ASSERT_EQ(hier->SetConfig(&levels, period), kOk);
    }
    // Registers the node with the category role, so it can take items but is never an item itself.
    PNode* Category(const std::string& name) {
        PNode* node = Node(name.c_str());
        int32_t role = kCatRoleCategory;
        cat->AddNode(node, &role);
        return node;
    }
    // An item in the given categories.
    PNode* Item(const std::string& name, std::initializer_list<PNode*> categories = {}) {
        PNode* node = Node(name.c_str());
        int32_t role = kCatRoleItem;
        cat->AddNode(node, &role);
        for (PNode* c : categories) cat->AddItemToCategory(c, node, 1.0f);
        return node;
    }
    // A null op stands for the hierarchy's root. EXPECT is used because gtest ASSERT macros only
    // work in functions returning void.
    std::string Keys(PDynHierOperator* op = nullptr) {
        PAry<PNode*> keys;
        EXPECT_EQ(hier->GetChildKeys(op, &keys), kOk);
        return Names(keys);
    }
    // expect lets a test check a failure code; a failed call gives an empty string in every case
    // below.
    std::string Items(PDynHierOperator* op, int index, int expect = kOk) {
        PAry<PNode*> items;
        EXPECT_EQ(hier->GetItems(op, index, &items), expect);
        return Names(items);
    }
    // child starts null, so a failed call yields null; the failing cases below show GetChild also
    // clears its output itself.
    PDynHierOperator* Child(PDynHierOperator* parent, int index) {
        PDynHierOperator* child = nullptr;
        EXPECT_EQ(hier->GetChild(parent, index, &child), kOk);
        return child;
    }

    PCatSemantics* cat = nullptr;
    PRecencySemantics* rec = nullptr;
    PDynHierarchy* hier = nullptr;
};

// A null op fails every dynamic_cast and gives '?', so a missing operator shows up in the kind
// string instead of crashing.
char KindOf(PDynHierOperator* op) {
    if (dynamic_cast<PDynHierOpSubcat*>(op) != nullptr) return 'S';
    if (dynamic_cast<PDynHierOpRecency*>(op) != nullptr) return 'R';
    if (dynamic_cast<PDynHierOpFixed*>(op) != nullptr) return 'F';
    return '?';
}

// The operator made for each depth. Below the root it is asked of a chain of recency operators
// standing in for the levels above, since a fixed level has no key to descend through.
TEST_F(HierarchyTest, DepthsBeyondTheLevelsRepeatTheLastPeriod) {
    // Recency operators need at least class 0 to have a key at index 0 to make a child for.
    PRecencyInfo info;
    info.name = "class0";
    rec->SetClass(0, &info);
    ReportCounter reports;  // the chain's top is not the hierarchy's root
    struct Case {
        std::vector<int32_t> levels;
        int period;
        std::string kinds;  // by depth: S sub-category, R recency, F fixed
    };
    // Depths past the list repeat its last period levels: for {1, 2, 3} with period 2, depths 0 to
    // 2 give S R F, then R F repeats to give SRFRFRF. Period 0 becomes 1, so {3, 2} repeats only R
    // after F.
    const Case cases[] = {
        {{1, 2, 3}, 2, "SRFRFRF"},
        {{2, 3}, 2, "RFRFRFR"},
        {{3, 2}, 0, "FRRRRRR"},  // period 0 is stored as 1
    };
    for (const Case& k : cases) {
        PAry<PDynHierConfig> levels;
        // Param 7 on every level is checked again through GetConfig below.
        for (int32_t t : k.levels) levels.Append({t, 7});
        hier->SetConfig(&levels, k.period);
        std::string kinds(1, KindOf(Child(nullptr, 0)));
        for (int depth = 1; depth < 7; ++depth) {
            std::vector<PDynHierOpRecency*> chain;
            // Builds depth recency operators linked parent to child, so the last one sits at the
            // depth under test.
            for (int d = 0; d < depth; ++d) {
                chain.push_back(new PDynHierOpRecency(rec));
                chain.back()->Init(d > 0 ? chain[d - 1] : nullptr, 0);
            }
            PAry<PNode*> keys;
            // Keys must be computed first; without them Child at index 0 is refused, as
            // OtherKeyAndUncomputedKeysAnswer100 shows.
            chain.back()->GetChildKeys(&keys);
            kinds += KindOf(Child(chain.back(), 0));
            for (PDynHierOpRecency* op : chain) op->Destroy();  // the last takes the child along
        }
        EXPECT_EQ(kinds, k.kinds);
        // The {9, 9} entry stays at index 0: GetConfig appends, so the first configured level is
        // read back at index 1 and the count is one more than the levels.
        PAry<PDynHierConfig> back;
        back.Append({9, 9});
        int period = 0;
        hier->GetConfig(&back, &period);
        EXPECT_EQ(back.Count(), 1 + static_cast<int>(k.levels.size()));
        EXPECT_EQ(back[1].param, 7);
        // Period 0 in the third case reads back as 1.
        EXPECT_EQ(period, k.period < 1 ? 1 : k.period);
    }
}

TEST_F(HierarchyTest, UnknownOrMissingLevelsMakeNoOperator) {
    PDynHierOperator* op = nullptr;
    EXPECT_EQ(hier->GetChild(nullptr, 0, &op), kAbsent);  // no levels at all
    ReportCounter reports;
    // Type 4 is none of the level kinds 1, 2 or 3, so no operator can be made.
    Configure({4}, 1);
    EXPECT_EQ(hier->GetChild(nullptr, 0, &op), kAbsent);
    EXPECT_EQ(op, nullptr);
    Configure({1}, 3);  // a period longer than the levels
    EXPECT_EQ(hier->GetChild(nullptr, 0, &op), kAbsent);
    PAry<PNode*> keys;
    EXPECT_EQ(hier->GetChildKeys(nullptr, &keys), kAbsent);
    // With no root operator, both keys and items are refused for the root too.
    EXPECT_EQ(hier->GetItems(nullptr, 0, &keys), kAbsent);
}

TEST_F(HierarchyTest, ChildrenAreMadeOnceAndSetConfigDropsTheTree) {
    Configure({1, 1}, 1);
    PNode* c = Category("c");
    Item("a", {c});
    PDynHierOperator* root = Child(nullptr, 0);
    // A second request returns the same cached root rather than a new one.
    EXPECT_EQ(Child(nullptr, 0), root);
    // The root's keys must exist before its child at index 0 can be made.
    Keys(root);
    PDynHierOperator* child = Child(root, 0);
    EXPECT_EQ(Child(root, 0), child);
    EXPECT_EQ(child->GetParent(), root);
    // SetConfig drops the whole tree, so the next root is built fresh.
    Configure({1}, 1);
    EXPECT_NE(Child(nullptr, 0), nullptr);  // a new root; ASan sees the old tree freed
}

TEST_F(HierarchyTest, SetSemanticsNeedsBothModulesAndTakesOnlySemantics) {
    PDynHierarchy* other = static_cast<PDynHierarchy*>(engine->NewInstance(2, 1));
    PAry<PSemanticsModule*> onlyCategory;
    // Slot 0, used for recency, is null here, so the call fails.
    onlyCategory.Append(nullptr);
    onlyCategory.Append(cat);
    EXPECT_EQ(other->SetSemantics(&onlyCategory), kAbsent);
    PAry<PSemanticsModule*> bound;
    other->GetSemantics(&bound);
    // A failed SetSemantics binds nothing, not even the category module it was given.
    ASSERT_EQ(bound.Count(), 2);
    EXPECT_EQ(bound[0], nullptr);
    EXPECT_EQ(bound[1], nullptr);

    FakeSemantics foreign(nullptr, nullptr);  // describes itself as another kind, subkind 2
    foreign.info = {kKindNavigation, 2, kModuleFindable, 1, 0};
    PAry<PSemanticsModule*> mixed;
    mixed.Append(&foreign);
    // rec is listed before cat and the foreign module is skipped; each module lands in its own
    // slot, recency at 0 and category at 1, whatever the list order.
    mixed.Append(rec);
    mixed.Append(cat);
    ReportCounter reports;
    EXPECT_EQ(other->SetSemantics(&mixed), kOk);
    // The list is emptied before GetSemantics fills it again.
    bound.Free();
    other->GetSemantics(&bound);
    EXPECT_EQ(bound[0], rec);
    EXPECT_EQ(bound[1], cat);
    EXPECT_EQ(engine->DeleteInstance(other), kOk);  // frees nothing: the template does at the end
}

// The category choice: at most nine categories by item count, first seen winning ties, and a
// null "other" key; too few categories and the items themselves are the keys.
TEST_F(HierarchyTest, SubcategoryKeysChooseTheMostFrequentCategories) {
    // Each case below makes a fresh fixture and configures it again; this first call only sets up
    // the instance that the first TearDown discards.
    Configure({1}, 1);
    struct Case {
        const char* name;
        int items;
        std::vector<std::vector<int>> membership;  // per item, category numbers
        int categories;
        std::string keys;
    };
    std::vector<std::vector<int>> ownCategory, threeShared, tenCategories, ties;
    for (int i = 0; i < 12; ++i) ownCategory.push_back({i});
    for (int i = 0; i < 12; ++i) threeShared.push_back({0, 1, 2});
    for (int i = 0; i < 12; ++i) tenCategories.push_back({i % 10});
    // counts 1, 3, 3, 2 and eight more of 1: c1 first, then c2, then c3.
    ties = {{0, 1, 2, 3}, {1, 2, 3}, {1, 2}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}};
    // Eight items with no categories, and twelve items in only three categories, both yield the
    // items as keys. Exactly ten categories yields all ten with no null key. Twelve categories
    // yield nine, highest count first, and then a null key.
    const Case cases[] = {
        {"eight items", 8, {}, 0, "i0,i1,i2,i3,i4,i5,i6,i7"},
        {"three categories", 12, threeShared, 3, "i0,i1,i2,i3,i4,i5,i6,i7,i8,i9,i10,i11"},
        {"exactly ten", 12, tenCategories, 10, "c0,c1,c2,c3,c4,c5,c6,c7,c8,c9"},
        {"twelve of one each", 12, ownCategory, 12, "c0,c11,c10,c9,c8,c7,c6,c5,c4,(null)"},
        {"ties", 11, ties, 12, "c1,c2,c3,c0,c8,c7,c6,c5,c4,(null)"},
    };
    int round = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // TearDown and SetUp give each case a fresh database and hierarchy, so nodes from earlier
        // cases never count.
        TearDown();
        SetUp();
        Configure({1}, 1);
        std::vector<PNode*> categories;
        for (int c = 0; c < k.categories; ++c) {
            categories.push_back(Category("c" + std::to_string(c)));
        }
        for (int i = 0; i < k.items; ++i) {
            PNode* item = Item("i" + std::to_string(i));
            // Items past the membership list belong to no category.
            if (i < static_cast<int>(k.membership.size())) {
                for (int c : k.membership[i]) cat->AddItemToCategory(categories[c], item, 1.0f);
            }
        }
        EXPECT_EQ(Keys(), k.keys);
        EXPECT_EQ(Keys(), k.keys);  // computed again from the kept items: the same
        ++round;
    }
    // The count confirms that all five cases ran.
    EXPECT_EQ(round, 5);
}

TEST_F(HierarchyTest, OtherKeyAndUncomputedKeysAnswer100) {
    // Two sub-category levels, so the root has a level below it to make children for.
    Configure({1, 1}, 1);
    for (int i = 0; i < 12; ++i) {
        Item("i" + std::to_string(i), {Category("c" + std::to_string(i))});
    }
    PDynHierOperator* root = Child(nullptr, 0);
    EXPECT_EQ(Items(root, 0, kAbsent), "");  // no keys computed yet
    PDynHierOperator* op = nullptr;
    // As with items, no child can be made before the keys exist.
    EXPECT_EQ(hier->GetChild(root, 0, &op), kAbsent);
    // Twelve categories of one item each give nine category keys and the null other key at index
    // 9.
    ASSERT_EQ(Keys(root), "c0,c11,c10,c9,c8,c7,c6,c5,c4,(null)");
    EXPECT_EQ(Items(root, 0), "i0");
    EXPECT_EQ(Items(root, 9, kAbsent), "");   // the other key
    EXPECT_EQ(Items(root, 10, kAbsent), "");  // beyond the keys
    // The null other key gets no child, and op is cleared.
    EXPECT_EQ(hier->GetChild(root, 9, &op), kAbsent);
    EXPECT_EQ(op, nullptr);
}

// Below a category, an item key holds its item, not the items it happens to be linked to.
TEST_F(HierarchyTest, ItemKeysBelowTheRootHoldTheirItem) {
    Configure({1}, 1);
    for (int i = 0; i < 12; ++i) {
        Item("i" + std::to_string(i), {Category("c" + std::to_string(i))});
    }
    PDynHierOperator* root = Child(nullptr, 0);
    ASSERT_EQ(Keys(root), "c0,c11,c10,c9,c8,c7,c6,c5,c4,(null)");
    // Index 1 is c11, the second key, whose only item is i11.
    PDynHierOperator* c11 = Child(root, 1);
    EXPECT_EQ(Keys(c11), "i11");
    EXPECT_EQ(Items(c11, 0), "i11");
}

TEST_F(HierarchyTest, KeysNeverIncludeWhatTheCallersListHeld) {
    Configure({1}, 1);
    Item("a");
    PAry<PNode*> keys;
    // The list handed in already holds the Categories root node; GetChildKeys adds its keys after
    // it and leaves it in place.
    keys.Append(adb->GetRootNode(0));
    EXPECT_EQ(hier->GetChildKeys(nullptr, &keys), kOk);
    EXPECT_EQ(Names(keys), "Categories,a");
    PDynHierOperator* root = Child(nullptr, 0);
    PAry<PNode*> path;
    // The root's own key 0 is a, not the node that was in the caller's list.
    root->GetPath(0, &path);
    EXPECT_EQ(Names(path), "a");
}

class RecencyLevelTest : public HierarchyTest {
  protected:
    // Three classes in a chain (older under recent, oldest under older) and two categories, music
    // with a and b and books with c, each item in its own class.
    void SetUp() override {
        HierarchyTest::SetUp();
        SetClass(0, "recent", {});
        SetClass(1, "older", {0});
        SetClass(2, "oldest", {1});
        music = Category("music");
        books = Category("books");
        a = Item("a", {music});
        b = Item("b", {music});
        c = Item("c", {books});
        rec->SetNodeClass(a, 0);
        rec->SetNodeClass(b, 1);
        rec->SetNodeClass(c, 2);
    }
    void SetClass(int32_t n, const char* name, std::initializer_list<int> parents) {
        PRecencyInfo info;
        info.name = name;
        for (int p : parents) info.parents.Append(p);
        rec->SetClass(n, &info);
    }
    PNode *music, *books, *a, *b, *c;
};

TEST_F(RecencyLevelTest, RootRecencyIncludesSubclassesLowerLevelsDirectMembers) {
    Configure({2, 1, 2}, 1);
    // Root recency keys are the class names in class-number order.
    EXPECT_EQ(Keys(), "recent,older,oldest");
    EXPECT_EQ(Items(nullptr, 0), "a,b,c");  // class 0 and every class below it
    EXPECT_EQ(Items(nullptr, 1), "b,c");
    PDynHierOperator* root = Child(nullptr, 0);
    PDynHierOperator* sub = Child(root, 0);
    // Two categories are too few, so the items become the keys.
    EXPECT_EQ(Keys(sub), "a,b,c");  // three items: the items are the keys
    PDynHierOperator* item = Child(sub, 1);
    // A recency level below an item key lists every class, even those the item is not in.
    EXPECT_EQ(Keys(item), "recent,older,oldest");  // every class, whatever the items
    PAry<PNode*> path;
    item->GetPath(0, &path);
    EXPECT_EQ(Names(path), "b");  // recency levels add no key
}

// A class node whose number the host removed is no class node any more.
TEST_F(RecencyLevelTest, RootRecencyAnswersAFailedClassLookup) {
    Configure({2}, 1);
    // Loads the classes before one of them is broken.
    Keys();
    PRecencyInfo info;
    PNode* older = nullptr;
    ASSERT_EQ(rec->GetClass(1, &info, &older), kOk);
    // Removing this property makes node lookup of class 1 fail.
    ASSERT_EQ(older->RemoveProperty(PStr("^Class#")), kOk);
    ReportCounter reports;
    // Only the broken class fails; class 0 still gives all three items.
    EXPECT_EQ(Items(nullptr, 1, kAbsent), "");
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    EXPECT_EQ(Items(nullptr, 0), "a,b,c");
}

TEST_F(RecencyLevelTest, SubcategoryThenRecencyNarrowsByDirectClassLinks) {
    Configure({1, 2}, 1);
    // With only two categories the root sub-category level lists the items.
    EXPECT_EQ(Keys(), "a,b,c");
    PDynHierOperator* root = Child(nullptr, 0);
    PDynHierOperator* byClass = Child(root, 0);
    EXPECT_EQ(Keys(byClass), "recent,older,oldest");
}

// Too few categories make the items the keys; each such key holds its item alone, so a level
// below it sorts that item, and no category is asked for the members of an item.
TEST_F(RecencyLevelTest, ItemKeysOfTheRootHoldTheirItem) {
    Configure({1, 2}, 1);
    ReportCounter reports;
    EXPECT_EQ(Keys(), "a,b,c");
    EXPECT_EQ(Items(nullptr, 1), "b");
    PDynHierOperator* byClass = Child(Child(nullptr, 0), 1);
    EXPECT_EQ(Keys(byClass), "recent,older,oldest");
    // b's own class is older, so the recent key is empty here, although at the root recent also
    // takes in its subclasses.
    EXPECT_EQ(Items(byClass, 0), "");
    EXPECT_EQ(Items(byClass, 1), "b");
    EXPECT_EQ(reports.Count(), 0);
}

// A gap in the class numbers is answered once; the classes before it stay usable.
TEST_F(HierarchyTest, RecencyLevelAnswersItsLoadFailureOnceAndKeepsTheClassesBeforeIt) {
    // Class 2 is left out, which leaves a gap between 1 and 3.
    for (int32_t n : {0, 1, 3}) {
        PRecencyInfo info;
        info.name = ("c" + std::to_string(n)).c_str();
        rec->SetClass(n, &info);
    }
    PNode* member = Node("m");
    rec->SetNodeClass(member, 0);
    Configure({2, 3}, 1);
    // The root operator can be made before its keys have been loaded.
    PDynHierOperator* root = Child(nullptr, 0);
    PDynHierOperator* child = nullptr;

    PAry<PNode*> keys;
    // The first listing reports the gap with kNotFound and returns no keys.
    EXPECT_EQ(hier->GetChildKeys(nullptr, &keys), kNotFound);
    EXPECT_EQ(keys.Count(), 0);
    EXPECT_EQ(Items(nullptr, 0, kAbsent), "");  // no key listed yet
    EXPECT_EQ(hier->GetChild(root, 0, &child), kAbsent);

    // The next listing succeeds with the classes before the gap and stays the same afterwards.
    EXPECT_EQ(Keys(), "c0,c1");
    EXPECT_EQ(Items(nullptr, 0), "m");
    EXPECT_EQ(Items(nullptr, 1), "");
    EXPECT_EQ(Items(nullptr, 2, kAbsent), "");  // class 3 lies past the gap
    EXPECT_NE(Child(root, 0), nullptr);
    EXPECT_NE(Child(root, 1), nullptr);
    EXPECT_EQ(hier->GetChild(root, 2, &child), kAbsent);
    EXPECT_EQ(Keys(), "c0,c1");
}

TEST_F(HierarchyTest, RecencyLevelWithNoClassBeforeTheGapHasNoKeys) {
    PRecencyInfo info;
    info.name = "two";
    // A gap at the very start leaves nothing before it to list.
    rec->SetClass(2, &info);  // count 3, positions 0 and 1 hold nothing
    Configure({2}, 1);
    PAry<PNode*> keys;
    // The gap is reported once; the second call succeeds with an empty list.
    EXPECT_EQ(hier->GetChildKeys(nullptr, &keys), kNotFound);
    EXPECT_EQ(hier->GetChildKeys(nullptr, &keys), kOk);
    EXPECT_EQ(keys.Count(), 0);
    EXPECT_EQ(hier->GetItems(nullptr, 0, &keys), kAbsent);
}

TEST_F(HierarchyTest, FixedLevelHasNoKeysPathOrItems) {
    Configure({3}, 1);
    PDynHierOperator* root = Child(nullptr, 0);
    // A fixed level has no keys, yet its items and path calls still succeed and return nothing.
    EXPECT_EQ(Keys(root), "");
    EXPECT_EQ(Items(root, 0), "");
    PAry<PNode*> path;
    EXPECT_EQ(root->GetPath(0, &path), kOk);
    EXPECT_EQ(path.Count(), 0);
    EXPECT_EQ(root->Reserved1(0), kNotImplemented);
    for (int index : {0, 1 << 30}) {  // no key to make a child for, and nothing allocated
        // child is preset to root to show that a refused call clears it.
        PDynHierOperator* child = root;
        EXPECT_EQ(hier->GetChild(root, index, &child), kAbsent) << index;
        EXPECT_EQ(child, nullptr);
    }
}

TEST_F(HierarchyTest, LevelsWithoutTheirModuleMakeNoOperator) {
    // This instance never gets SetSemantics, so neither the sub-category nor the recency level has
    // a module.
    auto* unbound = static_cast<PDynHierarchy*>(engine->NewInstance(2, 1));
    ReportCounter reports;
    for (int32_t type : {kLevelSubcategory, kLevelRecency}) {
        PAry<PDynHierConfig> levels;
        levels.Append({type, 0});
        unbound->SetConfig(&levels, 1);
        PDynHierOperator* op = nullptr;
        EXPECT_EQ(unbound->GetChild(nullptr, 0, &op), kAbsent) << type;
        PAry<PNode*> keys;
        EXPECT_EQ(unbound->GetChildKeys(nullptr, &keys), kAbsent) << type;
    }
    // Reports are expected exactly when kChecks is set.
    EXPECT_EQ(reports.Count() > 0, kChecks);
}

TEST(DynHierOperator, SetChildLeavesGapsNullAndDestroyFreesTheSubtree) {
    PDynHierOperator* op = new PDynHierOpFixed;
    PDynHierOperator* child = new PDynHierOpFixed;
    PDynHierOperator* grandchild = new PDynHierOpFixed;
    // Index 3 is set on an empty list, so indices 0 to 2 stay null and index 4 lies past the end.
    EXPECT_EQ(op->SetChild(child, 3), kOk);
    EXPECT_EQ(child->SetChild(grandchild, 0), kOk);
    for (int i : {0, 1, 2, 4}) EXPECT_EQ(op->GetChild(i), nullptr) << i;
    EXPECT_EQ(op->GetChild(3), child);
    // Destroying the top operator also frees child and grandchild.
    op->Destroy();  // ASan reports anything left
}

// An operator that notes its end, to show the order in which a tree is destroyed.
class NotingOperator final : public PDynHierOpBase {
  public:
    NotingOperator(std::string* log, char name) : log(log), name(name) {}
    int GetChildKeys(PAry<PNode*>*) override { return 0; }
    int GetItems(int, PAry<PNode*>*) override { return 0; }
    int GetPath(int, PAry<PNode*>*) override { return 0; }
    int CheckKey(int) const override { return 0; }

  private:
    // Being private, the destructor cannot be reached by a direct delete; Destroy, through the
    // base, ends the object and appends its name to the log.
    ~NotingOperator() override { *log += name; }
    std::string* log;
    char name;
};

// The tree is r with a at 0 and b at 2, a with x at 1 and b with y at 0. "xaybr" shows children
// destroyed in index order, each after its own subtree, and the root last.
TEST(DynHierOperator, DestroyEndsEachBranchDeepestFirst) {
    std::string log;
    auto* root = new NotingOperator(&log, 'r');
    auto* a = new NotingOperator(&log, 'a');
    auto* b = new NotingOperator(&log, 'b');
    root->SetChild(a, 0);
    root->SetChild(b, 2);
    a->SetChild(new NotingOperator(&log, 'x'), 1);
    b->SetChild(new NotingOperator(&log, 'y'), 0);
    root->Destroy();
    EXPECT_EQ(log, "xaybr");
}

TEST_F(SemanticsTest, HierarchyTemplateAnswers) {
    PAry<PModule*> found;
    // Exactly one module matches kind 2, subkind 1: the template.
    engine->FindModules(2, 1, &found);
    ASSERT_EQ(found.Count(), 1);
    auto* tpl = static_cast<PDynHierarchy*>(found[0]);
    PModuleInfo info{};
    tpl->Describe(&info);
    EXPECT_EQ(info.isTemplate, 1);
    ReportCounter reports;
    PAry<PNode*> keys;
    // The template refuses navigation calls; three reports are expected across the three calls
    // here.
    EXPECT_EQ(tpl->GetChildKeys(nullptr, &keys), kNotImplemented);
    EXPECT_EQ(tpl->Reserved3(0), kOk);
    EXPECT_EQ(tpl->GetIoHelper(), nullptr);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(3));
    // An instance describes itself as no template. Release and Reserved1 are not implemented,
    // while Reserved3 answers kOk as on the template.
    auto* instance = static_cast<PDynHierarchy*>(engine->NewInstance(2, 1));
    instance->Describe(&info);
    EXPECT_EQ(info.isTemplate, 0);
    EXPECT_EQ(instance->Release(), kNotImplemented);
    EXPECT_EQ(instance->Reserved1(0), kNotImplemented);
    EXPECT_EQ(instance->Reserved3(0), kOk);
}

}  // namespace
