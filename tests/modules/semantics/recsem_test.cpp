/*
 * Tests the recency semantics module. It works with numbered classes, each kept as a class node
 * with a name, an integer value and parent classes, and with member nodes that belong to one
 * class. The tests cover the class count, describing and re-setting classes, and listing members
 * down a parent graph with diamonds and cycles. They also cover moving nodes and what SetClass
 * leaves behind when the fixture's veto refuses a node creation, property set, link or unlink.
 * RecencyTest attaches a fresh module in SetUp. Its SetClass helper gives class n the value n*10,
 * so a value read back shows which class it came from.
 */
#include <initializer_list>

#include "p_report_counter.h"
#include "sem_fixture.h"

namespace {

class RecencyTest : public SemanticsTest {
  protected:
    void SetUp() override {
        SemanticsTest::SetUp();
        rec = Attach(NewRecency());
    }
    // Parents are appended in the order given, and the value is n*10: class 3 gets 30, class 5
    // gets 50.
    int SetClass(int32_t n, const char* name, std::initializer_list<int> parents = {}) {
        PRecencyInfo info;
        info.name = name;
        info.value.SetInt(n * 10);
        for (int p : parents) info.parents.Append(p);
        return rec->SetClass(n, &info);
    }
    int32_t ClassCount() {
        int32_t count = -1;
        EXPECT_EQ(rec->GetClassCount(&count), kOk);
        return count;
    }
    std::string Members(int32_t n) {
        PAry<PNode*> out;
        EXPECT_EQ(rec->ListClassMembers(n, &out), kOk);
        return Names(out);
    }
    // Makes a node and puts it in class n, expecting kOk.
    PNode* Member(const char* name, int32_t n) {
        PNode* node = Node(name);
        EXPECT_EQ(rec->SetNodeClass(node, n), kOk);
        return node;
    }

    PRecencySemantics* rec = nullptr;
};

// The count is one more than the highest class ever set, not how many classes exist: setting only
// class 2 gives 3 while classes 0 and 1 stay kNotFound, and filling class 1 later leaves it at 3.
TEST_F(RecencyTest, ClassCountFollowsTheHighestClassEverSet) {
    EXPECT_EQ(ClassCount(), 0);
    EXPECT_EQ(SetClass(2, "two"), kOk);
    EXPECT_EQ(ClassCount(), 3);
    PRecencyInfo info;
    PNode* node = nullptr;
    EXPECT_EQ(rec->GetClass(0, &info, &node), kNotFound);
    EXPECT_EQ(rec->GetClass(1, &info, &node), kNotFound);
    EXPECT_EQ(SetClass(1, "one"), kOk);
    EXPECT_EQ(ClassCount(), 3);
}

TEST_F(RecencyTest, GetClassDescribesNameValueAndParents) {
    SetClass(0, "zero");
    SetClass(1, "one");
    EXPECT_EQ(SetClass(3, "three", {1, 9, 3, 0}), kOk);  // no class 9; itself skipped
    PRecencyInfo info;
    PNode* node = nullptr;
    ASSERT_EQ(rec->GetClass(3, &info, &node), kOk);
    EXPECT_EQ(NameOf(node), "three");
    EXPECT_TRUE(info.name == "three");
    int32_t value = 0;
    info.value.GetInt(value);
    EXPECT_EQ(value, 30);
    // The kept parents keep the order they were given in: 1, then 0.
    ASSERT_EQ(info.parents.Count(), 2);
    EXPECT_EQ(info.parents[0], 1);
    EXPECT_EQ(info.parents[1], 0);
}

TEST_F(RecencyTest, ResettingAClassKeepsItsNodeAndMembers) {
    SetClass(0, "zero");
    SetClass(1, "old", {0});
    PRecencyInfo info;
    PNode* before = nullptr;
    rec->GetClass(1, &info, &before);
    Member("m", 1);
    // Re-setting class 1 keeps the same class node and its member, renames the node and replaces
    // the old parent list with the new, empty one.
    EXPECT_EQ(SetClass(1, "new"), kOk);
    PNode* after = nullptr;
    ASSERT_EQ(rec->GetClass(1, &info, &after), kOk);
    EXPECT_EQ(after, before);
    EXPECT_EQ(NameOf(after), "new");
    EXPECT_EQ(info.parents.Count(), 0);  // the old parents are dropped
    EXPECT_EQ(Members(1), "m");
}

TEST_F(RecencyTest, MembersOfADiamondAreListedOnceAndACycleEnds) {
    SetClass(0, "top");
    SetClass(1, "left", {0});
    SetClass(2, "right", {0});
    SetClass(3, "bottom", {1, 2});
    Member("a", 0);
    Member("d", 3);
    EXPECT_EQ(Members(0), "a,d");  // class by class: top, left, right, bottom once

    // One link joins two nodes, so a cycle of parents takes three classes: 5 -> 6 -> 7 -> 5.
    SetClass(5, "p");
    SetClass(6, "q", {5});
    SetClass(7, "r", {6});
    // Re-setting class 5 with parent 7 closes the cycle; Members(5) then walks 5, 6 and 7, stops
    // when it comes back to 5, and lists each member once.
    SetClass(5, "p", {7});
    Member("x", 5);
    Member("y", 6);
    Member("z", 7);
    EXPECT_EQ(Members(5), "x,y,z");
}

TEST_F(RecencyTest, SetNodeClassMovesTheNode) {
    SetClass(1, "one");
    SetClass(2, "two");
    PNode* node = Member("n", 1);
    // SetNodeClass moves the node rather than adding a second class; class 7 was never set, so
    // listing it and moving into it answer kAbsent, and the node stays in class 2.
    EXPECT_EQ(rec->SetNodeClass(node, 2), kOk);
    EXPECT_EQ(Members(1), "");
    EXPECT_EQ(Members(2), "n");
    PAry<PNode*> out;
    EXPECT_EQ(rec->ListClassMembers(7, &out), kAbsent);
    EXPECT_EQ(rec->SetNodeClass(node, 7), kAbsent);
    EXPECT_EQ(Members(2), "n");
}

TEST_F(RecencyTest, GetClassOfNodeKnowsOnlyClassNodes) {
    SetClass(4, "four");
    PRecencyInfo info;
    PNode* classNode = nullptr;
    rec->GetClass(4, &info, &classNode);
    int32_t n = -1;
    // Only the class node itself maps back to its number; a member of class 4 answers kAbsent.
    EXPECT_EQ(rec->GetClassOfNode(classNode, &info, &n), kOk);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(rec->GetClassOfNode(Member("m", 4), &info, &n), kAbsent);
}

// Without its class node nothing of the class is made and the count stays.
TEST_F(RecencyTest, SetClassWithoutItsClassNodeChangesNothing) {
    SetClass(0, "zero");
    for (const char* refused : {"OnCreateNode", "OnSetPropertyAt"}) {
        SCOPED_TRACE(refused);
        Veto(refused, 31);
        // SetClass answers kAbsent, not the veto's 31, whether the node creation or the property
        // set was refused.
        EXPECT_EQ(SetClass(2, "vetoed"), kAbsent);
        // The veto is stopped before the checks, so the count and lookup are not refused
        // themselves.
        StopVeto();
        EXPECT_EQ(ClassCount(), 1);
        PRecencyInfo info;
        PNode* node = nullptr;
        EXPECT_EQ(rec->GetClass(2, &info, &node), kNotFound);
    }
}

// A refused parent link is reported, and the class it belongs to is made and counted.
TEST_F(RecencyTest, SetClassWithARefusedParentLinkStillMakesAndCountsTheClass) {
    SetClass(0, "zero");
    Veto("OnLinkInt", 77);
    // SetClass passes on the link's veto code 77, yet class 5 exists with its name and value 50,
    // the count is 6, and it has no parents.
    EXPECT_EQ(SetClass(5, "five", {0}), 77);
    StopVeto();
    EXPECT_EQ(ClassCount(), 6);
    PRecencyInfo info;
    PNode* node = nullptr;
    ASSERT_EQ(rec->GetClass(5, &info, &node), kOk);
    EXPECT_EQ(NameOf(node), "five");
    int32_t value = 0;
    info.value.GetInt(value);
    EXPECT_EQ(value, 50);
    EXPECT_EQ(info.parents.Count(), 0);
    int32_t n = -1;
    EXPECT_EQ(rec->GetClassOfNode(node, &info, &n), kOk);
    EXPECT_EQ(n, 5);
}

// A refused unlink of an old parent stays undone; the other unlinks and the new links still run.
TEST_F(RecencyTest, SetClassRunsEveryParentStepAfterARefusedUnlink) {
    SetClass(0, "zero");
    SetClass(1, "one");
    SetClass(2, "two");
    SetClass(5, "five", {0, 1});
    Veto("OnUnlink", 78);
    veto.onNote = [this, unlinks = 0](const std::string& what) mutable {
        if (what == "OnUnlink" && ++unlinks == 2) veto.vetoOn.clear();  // refuse the first only
    };
    // The old parents 0 and 1 are unlinked in turn: the unlink of 0 is refused, the unlink of 1
    // goes through and the link to 2 is still made, while SetClass answers the refused code 78.
    EXPECT_EQ(SetClass(5, "renamed", {2}), 78);
    StopVeto();
    PRecencyInfo info;
    PNode* node = nullptr;
    ASSERT_EQ(rec->GetClass(5, &info, &node), kOk);
    EXPECT_EQ(NameOf(node), "renamed");
    ASSERT_EQ(info.parents.Count(), 2);
    EXPECT_EQ(info.parents[0], 0);  // its unlink was refused
    EXPECT_EQ(info.parents[1], 2);
    EXPECT_EQ(ClassCount(), 6);
}

// Without its root, every call answers kAbsent; GetClassCount still sets the count to 0 and
// ListClassMembers adds nothing to out.
TEST_F(SemanticsTest, RecencyWithoutItsRootAnswers100) {
    PNode* node = Node("plain");
    PRecencySemantics* rec = AttachWithoutRoots(NewRecency());
    ReportCounter reports;
    PRecencyInfo info;
    int32_t count = -1;
    EXPECT_EQ(rec->GetClassCount(&count), kAbsent);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(rec->SetClass(0, &info), kAbsent);
    PNode* classNode = nullptr;
    EXPECT_EQ(rec->GetClass(0, &info, &classNode), kAbsent);
    int32_t n = -1;
    EXPECT_EQ(rec->GetClassOfNode(node, &info, &n), kAbsent);
    EXPECT_EQ(rec->SetNodeClass(node, 0), kAbsent);
    PAry<PNode*> out;
    EXPECT_EQ(rec->ListClassMembers(0, &out), kAbsent);
    EXPECT_EQ(out.Count(), 0);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(6));  // each reports the missing root
}

}  // namespace
