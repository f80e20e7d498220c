/*
 * Tests the category semantics module on the shared semantics fixture. It covers which root slots
 * the module reserves next to the recency module, and how nodes get the category or item role. It
 * also checks how item memberships in categories are added, reweighted, listed and removed, and
 * how a vetoed unlink stops DetachNode partway. CategoryTest attaches a fresh category module in
 * SetUp. Its helpers make a named node and give it a role through AddNode, expecting kOk.
 */
#include "sem_fixture.h"

namespace {

class CategoryTest : public SemanticsTest {
  protected:
    void SetUp() override {
        SemanticsTest::SetUp();
        cat = Attach(NewCategory());
    }
    PNode* Category(const char* name) { return WithRole(name, kCatRoleCategory); }
    PNode* Item(const char* name) { return WithRole(name, kCatRoleItem); }
    // The role goes by address because AddNode takes its data as a pointer; a refused AddNode is
    // only recorded as a failure, and the node is still returned.
    PNode* WithRole(const char* name, int32_t role) {
        PNode* node = Node(name);
        EXPECT_EQ(cat->AddNode(node, &role), kOk);
        return node;
    }

    PCatSemantics* cat = nullptr;
};

// Both modules attach to one database in order: the category module fills slots 0 to 3 and the
// recency module 4 to 6, the last of each block showing as (null), and slot 7 holds nothing.
TEST_F(SemanticsTest, CategoryThenRecencyReserveConsecutiveRootBlocks) {
    Attach(NewCategory());
    Attach(NewRecency());
    const char* expected[] = {"Categories",   "Items",  "Config", "(null)",
                              "Recency Root", "Config", "(null)"};
    for (int slot = 0; slot < 7; ++slot) {
        EXPECT_EQ(NameOf(adb->GetRootNode(slot)), expected[slot]) << slot;
    }
    EXPECT_EQ(adb->GetRootNode(7), nullptr);
    PAry<PSemanticsModule*> attached;
    adb->GetSemantics(&attached);
    EXPECT_EQ(attached.Count(), 2);
}

TEST_F(CategoryTest, CreateSemanticNodeGivesTheRoleOfItsData) {
    // Selects the first attached semantics, the category module, whose CreateSemanticNode reads
    // its data as a role: 1 makes a category, 2 an item, and 3 leaves the node unclassified and
    // out of both lists.
    adb->SelectSemantics(0);
    struct Case {
        int32_t role;
        int32_t classified;
        bool listedAsCategory, listedAsItem;
    };
    const Case cases[] = {{1, 1, true, false}, {2, 2, false, true}, {3, 0, false, false}};
    for (const Case& c : cases) {
        int32_t data = c.role;
        PNode* node = Track(adb->CreateSemanticNode(PStr("n"), nullptr, &data));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(cat->Classify(node), c.classified) << c.role;
        PAry<PNode*> categories, items;
        cat->ListCategories(&categories);
        cat->ListItems(&items);
        // Only the last entry is checked, because the lists still hold the nodes of earlier cases.
        EXPECT_EQ(categories.Count() > 0 && categories[categories.Count() - 1] == node,
                  c.listedAsCategory);
        EXPECT_EQ(items.Count() > 0 && items[items.Count() - 1] == node, c.listedAsItem);
    }
}

TEST_F(CategoryTest, ClassifyTable) {
    PNode* both = Category("both");
    int32_t item = kCatRoleItem;
    // Giving the category node the item role as well makes it both, and Classify then answers 0,
    // just as for the two root nodes and a node with no role.
    ASSERT_EQ(cat->AddNode(both, &item), kOk);
    struct Case {
        PNode* node;
        int32_t role;
    };
    const Case cases[] = {{Category("c"), 1},       {Item("i"), 2},           {both, 0},
                          {adb->GetRootNode(0), 0}, {adb->GetRootNode(1), 0}, {Node("plain"), 0}};
    for (const Case& c : cases) EXPECT_EQ(cat->Classify(c.node), c.role) << NameOf(c.node);
}

TEST_F(CategoryTest, AddNodeRefusesUnknownRoleAndMissingData) {
    PNode* node = Node("n");
    int32_t role = 3;
    // Role 3 and a missing role both answer kAbsent; the empty link list afterwards shows that a
    // refused AddNode leaves no link on the node.
    EXPECT_EQ(cat->AddNode(node, &role), kAbsent);
    EXPECT_EQ(cat->AddNode(node, nullptr), kAbsent);
    PAry<PLinkInfo> links;
    PLinkFilter all{kFilterAnyKind, 0, 0, {0}};
    adb->GetLinks(node, &all, &links);
    EXPECT_EQ(links.Count(), 0);
}

TEST_F(CategoryTest, ReAddingAnItemKeepsOneMembershipWithTheNewWeight) {
    PNode* c = Category("c");
    PNode* i = Item("i");
    ASSERT_EQ(cat->AddItemToCategory(c, i, 0.5f), kOk);
    // The second add with a new weight does not add a second membership; the one link now carries
    // weight 2.
    ASSERT_EQ(cat->AddItemToCategory(c, i, 2.0f), kOk);
    PAry<PNode*> categories;
    EXPECT_EQ(cat->ListItemCategories(i, &categories, nullptr), kOk);
    EXPECT_EQ(Names(categories), "c");
    PLinkInfo link{};
    ASSERT_EQ(adb->GetLink(i, c, &link), kOk);
    EXPECT_EQ(link.value.weight, 2.0f);
}

TEST_F(CategoryTest, MembersNeverIncludeTheRootAndAreAppended) {
    PNode* c = Category("c");
    PNode* i1 = Item("i1");
    PNode* i2 = Item("i2");
    cat->AddItemToCategory(c, i1, 1.0f);
    cat->AddItemToCategory(c, i2, 1.0f);
    PAry<PNode*> members;
    // The caller's entry stays first, showing that the members are appended to the list, not
    // written over it; after Free only i2 is left.
    members.Append(c);  // an entry the caller already had
    EXPECT_EQ(cat->ListCategoryMembers(c, &members, nullptr), kOk);
    EXPECT_EQ(Names(members), "c,i1,i2");
    EXPECT_EQ(cat->RemoveItemFromCategory(c, i1), kOk);
    members.Free();
    cat->ListCategoryMembers(c, &members, nullptr);
    EXPECT_EQ(Names(members), "i2");
}

TEST_F(CategoryTest, DetachNodeRemovesEveryMembershipButKeepsTheRole) {
    PNode* i = Item("i");
    for (const char* name : {"a", "b", "c"}) cat->AddItemToCategory(Category(name), i, 1.0f);
    // All three memberships go, yet ListItems still finds the node and Classify still gives the
    // item role.
    EXPECT_EQ(cat->DetachNode(i), kOk);
    PAry<PNode*> categories, items;
    cat->ListItemCategories(i, &categories, nullptr);
    EXPECT_EQ(categories.Count(), 0);
    cat->ListItems(&items);
    EXPECT_EQ(Names(items), "i");
    EXPECT_EQ(cat->Classify(i), kCatRoleItem);
}

TEST_F(CategoryTest, DetachNodeStopsAtAVetoedUnlink) {
    PNode* i = Item("i");
    for (const char* name : {"a", "b", "c"}) cat->AddItemToCategory(Category(name), i, 1.0f);
    Veto("OnUnlink", 55, 1);
    // DetachNode answers the veto's code and stops at once, so of three memberships two remain:
    // one removed, one refused, one never tried.
    EXPECT_EQ(cat->DetachNode(i), 55);
    PAry<PNode*> categories;
    cat->ListItemCategories(i, &categories, nullptr);
    EXPECT_EQ(categories.Count(), 2);  // the first unlink went through, the second was vetoed
}

// With no root nodes, adding a role and listing categories or items answer kAbsent and add nothing
// to out.
TEST_F(SemanticsTest, CategoryWithoutRootsAnswers100) {
    PNode* node = Node("plain");
    PCatSemantics* cat = AttachWithoutRoots(NewCategory());
    int32_t role = kCatRoleCategory;
    EXPECT_EQ(cat->AddNode(node, &role), kAbsent);
    PAry<PNode*> out;
    EXPECT_EQ(cat->ListCategories(&out), kAbsent);
    EXPECT_EQ(cat->ListItems(&out), kAbsent);
    EXPECT_EQ(out.Count(), 0);
}

}  // namespace
