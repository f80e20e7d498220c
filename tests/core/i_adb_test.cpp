/*
 * Exercises PAdbImp through PAdb and its advanced interface: the root-node and root-object tables,
 * pre- and post-monitor notification and vetoes, modification flags, user data, stores, data
 * domains, semantics, argument checks, and what deleting the adb destroys or releases. The engine
 * tests then cover NewAdb, ReleaseAdb and shutdown. AdbTest builds a fresh adb per test and
 * deletes it in TearDown; a test that deletes it earlier sets imp to null, so that delete does
 * nothing. Monitors added with 1 join the pre list, which is asked first and may veto. Monitors
 * added with 0 join the post list behind the modify monitor already at its index 0.
 * RecordingMonitor fakes append "name Notification" entries to a shared Log that tests compare
 * whole, and a ReportCounter in scope counts the reports that refused calls raise.
 */
#include "i_adb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "i_eng.h"
#include "i_node.h"
#include "p_adb_fakes.h"
#include "p_report_counter.h"
#include "p_result.h"

namespace {

using Log = std::vector<std::string>;

class AdbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The OS layer is installed before each adb is built.
        InstallAdbOsal();
        imp = new PAdbImp(1);
        adb = imp;
    }
    void TearDown() override { delete imp; }

    PNode* Node(const char* name) { return adb->CreateNode(name, nullptr); }
    // An unnamed node reads as an empty string, since Text() may be null.
    std::string NameOf(PNode* node) {
        PStr name;
        node->GetName(&name);
        return name.Text() != nullptr ? name.Text() : "";
    }
    // A root node that survives to the adb's end (what is not reached would leak).
    PNode* RootNode(const char* name) {
        PNode* node = Node(name);
        // Stores the node at the first slot past the table's end, so each call appends one root
        // and the node is reached when the adb is destroyed.
        adb->SetRootNode(imp->rootNodes.Count(), node);
        return node;
    }

    PAdbImp* imp = nullptr;
    PAdb* adb = nullptr;
};

// A fresh adb has empty tables, no pre-monitors and exactly one post-monitor, the modify monitor.
TEST_F(AdbTest, ANewAdbHoldsNothingButItsModifyMonitor) {
    EXPECT_EQ(adb->IsClosing(), 0);
    EXPECT_EQ(adb->GetUserData(nullptr, 0), 0);
    EXPECT_EQ(adb->GetModified(), 0);
    PAry<PSemanticsModule*> semantics;
    EXPECT_EQ(adb->GetSemantics(&semantics), kOk);
    EXPECT_EQ(semantics.Count(), 0);
    EXPECT_EQ(imp->rootNodes.Count(), 0);
    EXPECT_EQ(imp->rootObjects.Count(), 0);
    EXPECT_EQ(imp->GetPreMonitorCount(), 0);
    EXPECT_EQ(imp->GetPostMonitorCount(), 1);
    EXPECT_EQ(adb->GetAdvanced()->GetWriteHook(), nullptr);
    ReportCounter reports;  // out of range: a caller's fault, answered as "absent"
    EXPECT_EQ(adb->GetRootNode(0), nullptr);
    EXPECT_EQ(adb->GetRootObject(0), nullptr);
    // Each of the two out-of-range reads raises one report.
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(2));
}

TEST_F(AdbTest, SetRootNodeFiveOnAnEmptyTableFillsTheGapWithNulls) {
    PNode* n = Node("n");
    // Index 5 on an empty table grows it to six entries and leaves slots 0 to 4 null.
    EXPECT_EQ(adb->SetRootNode(5, n), kOk);
    ASSERT_EQ(imp->rootNodes.Count(), 6);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(adb->GetRootNode(i), nullptr) << i;
    EXPECT_EQ(adb->GetRootNode(5), n);
}

TEST_F(AdbTest, AReplacedRootLivesOnAndADeletedRootLeavesANullEntry) {
    PNode* a = RootNode("a");
    PNode* b = Node("b");
    // Replacing slot 0 does not delete a. Deleting b empties its slot but keeps the table one
    // entry long.
    EXPECT_EQ(adb->SetRootNode(0, b), kOk);
    EXPECT_EQ(adb->GetRootNode(0), b);
    EXPECT_EQ(NameOf(a), "a");  // still alive, no longer a root
    EXPECT_EQ(adb->DeleteNode(b), kOk);
    EXPECT_EQ(imp->rootNodes.Count(), 1);
    EXPECT_EQ(adb->GetRootNode(0), nullptr);
    // a is no longer reached from any root, so the test deletes it itself.
    adb->DeleteNode(a);
}

TEST_F(AdbTest, ANegativeRootIndexChangesNothing) {
    ReportCounter reports;
    Log log;
    RecordingMonitor post("post", &log);
    adb->GetAdvanced()->AddMonitor(&post, 0);
    PNode* n = Node("n");
    // The log is cleared after the creation notification, so only what the negative-index calls
    // send is checked.
    log.clear();
    // A negative index is answered kOk, yet it stores nothing and tells no monitor.
    EXPECT_EQ(adb->SetRootNode(-1, n), kOk);
    EXPECT_EQ(adb->SetRootObject(-3, nullptr), kOk);
    EXPECT_EQ(imp->rootNodes.Count(), 0);
    EXPECT_TRUE(log.empty());
    adb->DeleteNode(n);
    adb->GetAdvanced()->RemoveMonitor(&post, 0);
}

// An index the table cannot grow to: 100, the table as it was, and only the pre-monitor asked.
TEST_F(AdbTest, ARootIndexTheTableCannotGrowToAnswers100AndChangesNothing) {
    PNode* root = RootNode("root");
    PNode* n = Node("n");
    // Using slot 1 makes the object table two long with slot 0 null, and the loop checks that both
    // tables stay exactly so.
    adb->SetRootObject(1, root->GetIoHelper());
    Log log;
    RecordingMonitor pre("pre", &log);
    RecordingMonitor post("post", &log);
    adb->GetAdvanced()->AddMonitor(&pre, 1);
    adb->GetAdvanced()->AddMonitor(&post, 0);
    struct Case {
        const char* notification;
        std::function<int32_t()> call;
    };
    const Case cases[] = {
        {"OnSetRootNode", [&] { return adb->SetRootNode(INT32_MAX, n); }},
        {"OnSetRootObject", [&] { return adb->SetRootObject(INT32_MAX, n->GetIoHelper()); }},
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(c.call(), kAbsent) << c.notification;
        // Only the pre-monitor was asked; the refusal after it leaves the post-monitor untold.
        EXPECT_EQ(log, (Log{std::string("pre ") + c.notification}));
        ASSERT_EQ(imp->rootNodes.Count(), 1);
        EXPECT_EQ(adb->GetRootNode(0), root);
        ASSERT_EQ(imp->rootObjects.Count(), 2);
        EXPECT_EQ(adb->GetRootObject(0), nullptr);
        EXPECT_EQ(adb->GetRootObject(1), root->GetIoHelper());
    }
    adb->SetRootObject(1, nullptr);
    adb->DeleteNode(n);  // no root: the adb would not destroy it
    adb->GetAdvanced()->RemoveMonitor(&pre, 1);
    adb->GetAdvanced()->RemoveMonitor(&post, 0);
}

// Every changing operation under one veto: its veto result, nothing changed, no post-monitor
// told, and the second pre-monitor never asked.
TEST_F(AdbTest, AVetoStopsEveryChangingOperation) {
    // These are the baseline for the cases: a link a to b whose flags read kLinkOutgoing, property
    // "p" and positional 0 both set to 1, and a rooted node "stored" for the vetoed creates to
    // hand back.
    PNode* a = RootNode("a");
    PNode* b = RootNode("b");
    adb->Link(a, b, 1.0f);
    PVal one;
    one.SetInt(1);
    a->SetProperty("p", one);
    a->SetPropertyAt(0, one);
    FakeDomain domain;
    FakeSource* source = domain.NewSource();
    PNode* stored = RootNode("stored");

    struct Case {
        const char* notification;
        std::function<int32_t()> call;
        int32_t vetoed;  // the operation's answer under the veto
        std::function<bool()> unchanged;
    };
    auto linkOf = [&](PNode* from, PNode* to) {
        PLinkInfo info{};
        return adb->GetLink(from, to, &info) == kOk ? info.flags : 0;
    };
    auto created = [&](std::function<PNode*()> make) {
        // A vetoed create counts as 1 only when it returns the veto monitor's node. make and
        // stored are copied into the predicate, so it outlives this call.
        return [make, stored] { return make() == stored ? 1 : 0; };
    };
    // Each case names the notification the first pre-monitor vetoes. Root and link operations
    // answer 7 under the veto, the creates 1 through created, and the rest 0. Each unchanged check
    // reads the state back: no user data, b still rooted and named, slot 0 still a, no root
    // objects, a to b still a plain outgoing link, the old name, no source and no domain call, "p"
    // still 1, one positional value, and both properties still present.
    const Case cases[] = {
        {"OnSetUserData", [&] { return adb->SetUserData("xy", 2); }, 0,
         [&] { return adb->GetUserData(nullptr, 0) == 0; }},
        {"OnCreateNode", created([&] { return adb->CreateNode("c", nullptr); }), 1,
         [] { return true; }},
        {"OnCreateSemanticNode",
         created([&] { return adb->CreateSemanticNode("c", nullptr, nullptr); }), 1,
         [] { return true; }},
        {"OnDeleteNode", [&] { return adb->DeleteNode(b); }, 0,
         [&] { return adb->GetRootNode(1) == b && NameOf(b) == "b"; }},
        {"OnSetRootNode", [&] { return adb->SetRootNode(0, nullptr); }, 7,
         [&] { return adb->GetRootNode(0) == a; }},
        {"OnSetRootObject", [&] { return adb->SetRootObject(0, a->GetIoHelper()); }, 7,
         [&] { return imp->rootObjects.Count() == 0; }},
        {"OnLink", [&] { return adb->Link(b, a, 2.0f); }, 7,
         [&] { return linkOf(a, b) == kLinkOutgoing; }},
        {"OnLinkInt", [&] { return adb->LinkInt(b, a, 3); }, 7,
         [&] { return linkOf(a, b) == kLinkOutgoing; }},
        {"OnLinkUndirected", [&] { return adb->LinkUndirected(a, b, 2.0f); }, 7,
         [&] { return linkOf(a, b) == kLinkOutgoing; }},
        {"OnLinkUndirectedInt", [&] { return adb->LinkUndirectedInt(a, b, 3); }, 7,
         [&] { return linkOf(a, b) == kLinkOutgoing; }},
        {"OnUnlink", [&] { return adb->Unlink(a, b); }, 7,
         [&] { return linkOf(a, b) == kLinkOutgoing; }},
        {"OnSetName", [&] { return a->SetName("renamed"); }, 0, [&] { return NameOf(a) == "a"; }},
        {"OnSetSource", [&] { return a->SetSource(source); }, 0,
         [&] { return a->GetSource() == nullptr && domain.log.empty(); }},
        {"OnSetProperty",
         [&] {
             PVal two;
             two.SetInt(2);
             return a->SetProperty("p", two);
         },
         0,
         [&] {
             PVal v;
             int32_t i = 0;
             a->GetProperty("p", &v);
             v.GetInt(i);
             return i == 1;
         }},
        {"OnSetPropertyAt",
         [&] {
             PVal two;
             two.SetInt(2);
             return a->SetPropertyAt(3, two);
         },
         0, [&] { return a->GetPositionalCount() == 1; }},
        {"OnRemoveProperty", [&] { return a->RemoveProperty("p"); }, 0,
         [&] {
             PVal v;
             return a->GetProperty("p", &v) == kOk;
         }},
        {"OnRemovePropertyAt", [&] { return a->RemovePropertyAt(0); }, 0,
         [&] {
             PVal v;
             return a->GetPropertyAt(0, &v) == kOk;
         }},
    };

    Log log;
    RecordingMonitor first("first", &log);
    RecordingMonitor second("second", &log);
    RecordingMonitor post("post", &log);
    // A vetoed create hands back this node instead of making one.
    first.vetoNode = stored;
    adb->GetAdvanced()->AddMonitor(&first, 1);
    // second sits behind first in the pre list, so a veto from first must keep it from being
    // asked.
    adb->GetAdvanced()->AddMonitor(&second, 1);
    adb->GetAdvanced()->AddMonitor(&post, 0);
    for (const Case& c : cases) {
        first.vetoOn = c.notification;
        const int32_t modified = adb->GetModified();
        log.clear();
        EXPECT_EQ(c.call(), c.vetoed) << c.notification;
        EXPECT_TRUE(c.unchanged()) << c.notification;
        // The modification flags must not move either.
        EXPECT_EQ(adb->GetModified(), modified) << c.notification;
        // Every entry must begin with "first ", so neither second nor the post-monitor may have
        // logged anything.
        for (const std::string& entry : log) {
            EXPECT_EQ(entry.rfind("first ", 0), 0u) << c.notification << ": " << entry;
        }
    }
    for (RecordingMonitor* m : {&first, &second}) adb->GetAdvanced()->RemoveMonitor(m, 1);
    adb->GetAdvanced()->RemoveMonitor(&post, 0);
    // a never took the source, so the source can be deleted through its domain now.
    domain.DeleteSource(source);
}

TEST_F(AdbTest, CreateSemanticNodeNotifiesAroundItsCreateNode) {
    Log log;
    RecordingMonitor pre("pre", &log);
    RecordingMonitor post("post", &log);
    adb->GetAdvanced()->AddMonitor(&pre, 1);
    adb->GetAdvanced()->AddMonitor(&post, 0);
    PNode* node = adb->CreateSemanticNode("s", nullptr, nullptr);
    EXPECT_NE(node, nullptr);
    // The semantic create wraps a plain create: its pre notification comes first and its post
    // last, around the inner pair.
    EXPECT_EQ(log, (Log{"pre OnCreateSemanticNode", "pre OnCreateNode", "post OnCreateNode",
                        "post OnCreateSemanticNode"}));
    adb->GetAdvanced()->RemoveMonitor(&pre, 1);
    adb->GetAdvanced()->RemoveMonitor(&post, 0);
    adb->DeleteNode(node);
}

TEST_F(AdbTest, APostMonitorMayReplaceTheCreatedNode) {
    PNode* other = RootNode("other");
    RecordingMonitor post("post", nullptr);
    post.replaceWith = other;
    adb->GetAdvanced()->AddMonitor(&post, 0);
    // The caller gets the post-monitor's replacement, while the node actually made is kept in
    // seen.
    EXPECT_EQ(adb->CreateNode("made", nullptr), other);
    ASSERT_NE(post.seen, nullptr);
    EXPECT_EQ(NameOf(post.seen), "made");
    adb->GetAdvanced()->RemoveMonitor(&post, 0);
    // The made node is not rooted, so the test deletes it.
    adb->DeleteNode(post.seen);
}

TEST_F(AdbTest, ModificationFlagsFollowStructureContentLinksAndSaves) {
    PNode* a = Node("a");
    PNode* b = Node("b");
    imp->ClearModified();  // creating nodes counts as structure; start from a clean adb
    EXPECT_EQ(adb->GetModified(), 0);
    // The flags add up bitwise: the root change sets 1, the rename adds 2, and the second root
    // plus the link add 4, giving 7.
    adb->SetRootNode(0, a);
    EXPECT_EQ(adb->GetModified(), 1);
    a->SetName("A");
    EXPECT_EQ(adb->GetModified(), 3);
    adb->SetRootNode(1, b);
    adb->Link(a, b, 0.5f);
    EXPECT_EQ(adb->GetModified(), 7);
    // A save, whatever its result, clears the flags through the modify monitor.
    EXPECT_EQ(imp->GetPostMonitor(0)->OnSave(nullptr, 0), 0);
    EXPECT_EQ(adb->GetModified(), 0);

    Log log;
    RecordingMonitor veto("veto", &log);
    veto.vetoOn = "OnSetName";
    adb->GetAdvanced()->AddMonitor(&veto, 1);
    a->SetName("again");
    // A vetoed rename sets no flag.
    EXPECT_EQ(adb->GetModified(), 0);
    adb->GetAdvanced()->RemoveMonitor(&veto, 1);
}

TEST_F(AdbTest, AHostPostMonitorHearsAfterTheModifyMonitorRecorded) {
    PNode* a = RootNode("a");
    PNode* b = RootNode("b");
    imp->ClearModified();
    RecordingMonitor reader("reader", nullptr);
    reader.flagsOf = adb;  // it calls back into the adb, under the adb's lock
    adb->GetAdvanced()->AddMonitor(&reader, 0);
    adb->Link(a, b, 1.0f);
    // The flags were cleared at the start, so 4 is the link's bit alone. The modify monitor had
    // already recorded it when the later post-monitor was told.
    EXPECT_EQ(reader.flagsSeen, 4);
    adb->GetAdvanced()->RemoveMonitor(&reader, 0);
}

TEST_F(AdbTest, UserDataIsCopiedInAndOut) {
    const char ten[] = "0123456789";
    EXPECT_EQ(adb->SetUserData(ten, 10), kOk);
    // A null buffer with length 0 asks for the stored length, here 10.
    EXPECT_EQ(adb->GetUserData(nullptr, 0), 10);
    char three[3] = {};
    // A short buffer takes the first three bytes, and the answer is the count copied. A larger
    // buffer gets all 10.
    EXPECT_EQ(adb->GetUserData(three, 3), 3);
    EXPECT_EQ(std::memcmp(three, "012", 3), 0);
    char all[16] = {};
    EXPECT_EQ(adb->GetUserData(all, 16), 10);
    {
        ReportCounter reports;
        // A negative length reads nothing. A negative length or a null source on set leaves the
        // ten stored bytes as they were.
        EXPECT_EQ(adb->GetUserData(all, -1), 0);
        EXPECT_EQ(adb->SetUserData(ten, -5), kOk);
        EXPECT_EQ(adb->SetUserData(nullptr, 4), kOk);
        EXPECT_EQ(adb->GetUserData(nullptr, 0), 10);  // bad lengths change nothing
    }
    // Length 0 clears the data and frees the buffer, so userData is null.
    EXPECT_EQ(adb->SetUserData(ten, 0), kOk);
    EXPECT_EQ(adb->GetUserData(nullptr, 0), 0);
    EXPECT_EQ(imp->userData, nullptr);
}

TEST_F(AdbTest, OnlyAWritableSeekableStreamBecomesTheStoreAndGoesWithTheAdb) {
    CountingStream readOnly(0, 1);
    CountingStream sequential(1, 0);
    CountingStream good(1, 1);
    CountingStream second(1, 1);
    adb->AttachStore(&readOnly);
    adb->AttachStore(&sequential);
    // Neither stream that lacks one of the two abilities became the store.
    EXPECT_EQ(imp->store, nullptr);
    adb->AttachStore(&good);
    adb->AttachStore(&second);
    // Once a store is attached, a later stream is ignored.
    EXPECT_EQ(imp->store, &good);
    delete imp;
    imp = nullptr;
    // Deleting the adb releases its store exactly once and never releases the streams it refused.
    EXPECT_EQ(good.releases, 1);
    EXPECT_EQ(second.releases + readOnly.releases + sequential.releases, 0);
}

TEST_F(AdbTest, ADomainIsListedOnceWhateverTheNumberOfItsSources) {
    FakeDomain domain;
    FakeSource* s1 = domain.NewSource();
    FakeSource* s2 = domain.NewSource();
    PNode* n1 = adb->CreateNode("1", s1);
    PNode* n2 = adb->CreateNode("2", s2);
    // Two sources of one domain list that domain only once.
    EXPECT_EQ(imp->dataDomains.Count(), 1);
    EXPECT_EQ(n1->GetSource(), s1);
    EXPECT_TRUE(domain.log.empty());  // the constructor only stores the source
    domain.sourceNode = n2;
    // The answer is whatever the fake domain reports for the source.
    EXPECT_EQ(adb->GetSourceNode(s2), n2);
    adb->DeleteNode(n1);
    adb->DeleteNode(n2);
    domain.DeleteSource(s1);
    domain.DeleteSource(s2);
}

TEST_F(AdbTest, SemanticsAreAttachedInOrderAndTheSelectedOneReceivesNodes) {
    Log log;
    int destroyed = 0;
    FakeSemantics* first = new FakeSemantics(&log, &destroyed);
    FakeSemantics* second = new FakeSemantics(&log, &destroyed);
    second->attachAnswer = 42;
    int32_t index = -1;
    // AddSemantics returns the module's attach answer and sets index to the next position.
    EXPECT_EQ(adb->AddSemantics(first, &index), 0);
    EXPECT_EQ(index, 0);
    // A nonzero answer refuses the module, yet index is still set to 1.
    EXPECT_EQ(adb->AddSemantics(second, &index), 42);
    EXPECT_EQ(index, 1);
    PAry<PSemanticsModule*> list;
    adb->GetSemantics(&list);
    ASSERT_EQ(list.Count(), 1);  // refused: not listed, still the caller's
    EXPECT_EQ(list[0], first);
    second->attachAnswer = 0;
    // Accepted on the second try, the module takes the same index 1.
    EXPECT_EQ(adb->AddSemantics(second, &index), 0);
    EXPECT_EQ(index, 1);
    list.Free();
    adb->GetSemantics(&list);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0], first);
    EXPECT_EQ(list[1], second);

    char data[] = "d";
    log.clear();
    PNode* plain = adb->CreateSemanticNode("plain", nullptr, data);
    // With nothing selected, a semantic create passes its data to no module.
    EXPECT_TRUE(log.empty());
    adb->SelectSemantics(1);
    PNode* added = adb->CreateSemanticNode("added", nullptr, data);
    adb->SelectSemantics(-1);
    PNode* none = adb->CreateSemanticNode("none", nullptr, data);
    {
        ReportCounter reports;
        adb->SelectSemantics(2);  // out of range: nothing selected
        adb->SelectSemantics(-2);
    }
    PNode* still = adb->CreateSemanticNode("still", nullptr, data);
    // Only "added", made while index 1 was selected, reached a module.
    EXPECT_EQ(log, (Log{"AddNode d"}));
    for (PNode* n : {plain, added, none, still}) adb->DeleteNode(n);
    delete imp;
    imp = nullptr;
    // Deleting the adb destroys each listed module once.
    EXPECT_EQ(destroyed, 2);
}

TEST_F(AdbTest, LinkOperationsWithoutTheirNodeAnswerAbsentInEveryBuild) {
    PNode* node = Node("n");
    ReportCounter reports;
    PLinkInfo info{};
    // This filter accepts any kind; it is there only so that the filter argument is not the null
    // under test.
    PLinkFilter all{kFilterAnyKind, 0, 0, {0}};
    PAry<PNode*> nodes;
    PAry<PLinkInfo> links;
    // Every link call with a null node answers kAbsent except GetLink, which answers kNotFound.
    // Each raises one report, and the out arrays stay empty.
    EXPECT_EQ(adb->Link(nullptr, node, 1.0f), kAbsent);
    EXPECT_EQ(adb->LinkInt(nullptr, node, 1), kAbsent);
    EXPECT_EQ(adb->LinkUndirected(nullptr, node, 1.0f), kAbsent);
    EXPECT_EQ(adb->LinkUndirectedInt(nullptr, node, 1), kAbsent);
    EXPECT_EQ(adb->Unlink(nullptr, node), kAbsent);
    EXPECT_EQ(adb->GetLink(nullptr, node, &info), kNotFound);
    EXPECT_EQ(adb->GetLinkedNodes(nullptr, &all, &nodes), kAbsent);
    EXPECT_EQ(adb->GetLinks(nullptr, &all, &links), kAbsent);
    EXPECT_EQ(nodes.Count() + links.Count(), 0);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(8));
    adb->DeleteNode(node);
}

TEST_F(AdbTest, NullFiltersAndOutPointersAnswerAbsentInEveryBuild) {
    PNode* node = Node("n");
    PNode* other = Node("o");
    ASSERT_EQ(adb->Link(node, other, 1.0f), kOk);
    PVal value;
    value.SetInt(1);
    ASSERT_EQ(node->SetProperty("p", value), kOk);
    ASSERT_EQ(node->SetPropertyAt(0, value), kOk);
    ReportCounter reports;
    PLinkFilter all{kFilterAnyKind, 0, 0, {0}};
    PAry<PNode*> nodes;
    PAry<PLinkInfo> links;
    // Ten calls each pass one null filter or out-pointer and raise one report each. GetName
    // returns nothing but is still checked.
    EXPECT_EQ(adb->GetLink(node, other, nullptr), kAbsent);
    EXPECT_EQ(adb->GetLinkedNodes(node, nullptr, &nodes), kAbsent);
    EXPECT_EQ(adb->GetLinkedNodes(node, &all, nullptr), kAbsent);
    EXPECT_EQ(adb->GetLinks(node, nullptr, &links), kAbsent);
    EXPECT_EQ(adb->GetLinks(node, &all, nullptr), kAbsent);
    EXPECT_EQ(adb->GetSemantics(nullptr), kAbsent);
    EXPECT_EQ(node->GetProperty("p", nullptr), kAbsent);
    EXPECT_EQ(node->GetPropertyAt(0, nullptr), kAbsent);
    EXPECT_EQ(node->GetPropertyNames(nullptr), kAbsent);
    node->GetName(nullptr);
    EXPECT_EQ(nodes.Count() + links.Count(), 0);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(10));
    // Nothing was changed by the refused calls.
    EXPECT_EQ(adb->GetLinks(node, &all, &links), kOk);
    EXPECT_EQ(links.Count(), 1);
    adb->DeleteNode(node);
    adb->DeleteNode(other);
}

TEST_F(AdbTest, ReservedSlotsAnswerNotImplemented) {
    EXPECT_EQ(adb->Reserved1(0), kNotImplemented);
    EXPECT_EQ(adb->Reserved2(0), kNotImplemented);
    EXPECT_EQ(adb->Reserved3(0), kNotImplemented);
    EXPECT_EQ(adb->Reserved4(0, 0), kNotImplemented);
    EXPECT_EQ(adb->GetAdvanced()->Reserved1(0), kNotImplemented);
    EXPECT_EQ(adb->GetAdvanced()->Reserved2(0), kNotImplemented);
    EXPECT_EQ(adb->GetAdvanced()->Reserved3(0), kNotImplemented);
}

TEST_F(AdbTest, DestructionReachesWhatRootsLinksAndValuesReachAndNothingElse) {
    FakeObject viaLink;
    FakeObject unreached;
    FakeObject rootObject;
    PNode* root = RootNode("root");
    PNode* linked = Node("linked");
    PNode* alone = Node("alone");
    // root reaches linked through the link, and linked reaches viaLink through its property value.
    // alone and unreached are reached from nothing.
    adb->Link(root, linked, 1.0f);
    PVal v;
    v.SetIoHelper(&viaLink);
    linked->SetProperty("object", v);
    v.SetIoHelper(&unreached);
    alone->SetProperty("object", v);
    adb->SetRootObject(2, &rootObject);

    delete imp;
    imp = nullptr;
    // Only objects reached from roots, links or property values are destroyed.
    EXPECT_EQ(viaLink.destroyed, 1);
    EXPECT_EQ(rootObject.destroyed, 1);
    EXPECT_EQ(unreached.destroyed, 0);
    // The unreached node outlived its adb; it is freed here without it.
    static_cast<PNodeImp*>(alone)->adb = nullptr;
    static_cast<PNode_Imp*>(alone)->Delete();
}

TEST_F(AdbTest, WhatStandsTwiceIsDestroyedAndReleasedOnce) {
    ReportCounter reports;  // rooting one node twice is a caller's fault
    Log log;
    int destroyed = 0;
    FakeObject object;
    PNode* node = Node("twice");
    // The node stands in slots 0 and 3 and behind slot 2's root object. The object stands in slots
    // 0 and 1, the semantics twice in the list, and the monitor in both lists.
    adb->SetRootNode(0, node);
    adb->SetRootNode(3, node);
    adb->SetRootObject(0, &object);
    adb->SetRootObject(1, &object);
    adb->SetRootObject(2, node->GetIoHelper());
    FakeSemantics* semantics = new FakeSemantics(&log, &destroyed);
    int32_t index = 0;
    adb->AddSemantics(semantics, &index);
    adb->AddSemantics(semantics, &index);
    RecordingMonitor* both = new RecordingMonitor("both", &log);
    adb->GetAdvanced()->AddMonitor(both, 1);
    adb->GetAdvanced()->AddMonitor(both, 0);

    delete imp;
    imp = nullptr;
    // Each item is destroyed or released once, despite standing twice.
    EXPECT_EQ(object.destroyed, 1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(both->releases, 1);
    // The monitor is heap-allocated, so after its single release the test deletes it.
    delete both;
}

TEST_F(AdbTest, ReleasingTheAdbReleasesPreMonitorsThenPostMonitorsOnce) {
    Log log;
    RecordingMonitor pre1("pre1", &log);
    RecordingMonitor pre2("pre2", &log);
    RecordingMonitor post1("post1", &log);
    adb->GetAdvanced()->AddMonitor(&post1, 0);
    adb->GetAdvanced()->AddMonitor(&pre1, 1);
    adb->GetAdvanced()->AddMonitor(&pre2, 1);
    // The log is cleared so that only the release calls are logged.
    log.clear();
    delete imp;
    imp = nullptr;
    // Pre-monitors are released first in list order, then post-monitors; the modify monitor logs
    // nothing.
    EXPECT_EQ(log, (Log{"pre1 Release", "pre2 Release", "post1 Release"}));
}

class EngineAdbTest : public ::testing::Test {
  protected:
    void SetUp() override { InstallAdbOsal(); }
};

TEST_F(EngineAdbTest, NewAdbListsTheAdbAndReleaseAdbTakesItBack) {
    PEngineImp engine;
    PAdb* first = nullptr;
    PAdb* second = nullptr;
    // Either first argument, 12345 or 0, yields an adb. With no stream given, the adb has no
    // store.
    EXPECT_EQ(engine.NewAdb(12345, nullptr, &first), kOk);
    EXPECT_EQ(engine.NewAdb(0, nullptr, &second), kOk);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(static_cast<PAdbImp*>(first)->store, nullptr);
    EXPECT_EQ(engine.adbs.Count(), 2);
    EXPECT_EQ(engine.ReleaseAdb(first), kOk);
    ASSERT_EQ(engine.adbs.Count(), 1);
    // Releasing the first adb takes it off the list and leaves the second at index 0.
    EXPECT_EQ(engine.adbs[0], second);
    EXPECT_EQ(engine.ReleaseAdb(second), kOk);
    EXPECT_EQ(engine.adbs.Count(), 0);
    engine.Release();
}

TEST_F(EngineAdbTest, TheStoreGivenToNewAdbIsReleasedWithTheAdb) {
    PEngineImp engine;
    CountingStream store(1, 1);
    PAdb* adb = nullptr;
    engine.NewAdb(0, &store, &adb);
    // The given stream becomes the store directly.
    EXPECT_EQ(static_cast<PAdbImp*>(adb)->store, &store);
    engine.ReleaseAdb(adb);
    EXPECT_EQ(store.releases, 1);
    engine.Release();
}

TEST_F(EngineAdbTest, ReleasingAnUnlistedAdbLeavesItAlone) {
    PEngineImp engine;
    PAdb* adb = nullptr;
    engine.NewAdb(0, nullptr, &adb);
    engine.ReleaseAdb(adb);
    ReportCounter reports;
    // Releasing a pointer no longer listed, or an adb the engine never made, answers kOk and
    // raises one report each.
    EXPECT_EQ(engine.ReleaseAdb(adb), kOk);  // a second release of the pointer
    PAdbImp foreign(1);
    EXPECT_EQ(engine.ReleaseAdb(&foreign), kOk);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(2));
    engine.Release();
}

TEST_F(EngineAdbTest, TheLastFinalizeReleasesTheAdbsLeftToTheEngine) {
    PEngine* engine = nullptr;
    int version = kInterfaceVersion;
    ASSERT_EQ(VekInitialize(&engine, &version), kOk);
    Log log;
    RecordingMonitor left("left", &log);
    PAdb* adb = nullptr;
    engine->NewAdb(0, nullptr, &adb);
    adb->GetAdvanced()->AddMonitor(&left, 1);
    PNode* root = adb->CreateNode("root", nullptr);
    adb->SetRootNode(0, root);
    // A second adb is also left to the engine for the finalize to release.
    engine->NewAdb(0, nullptr, &adb);
    VekFinalize(engine);
    // The pre-monitor's release is the last thing logged.
    EXPECT_EQ(log.back(), "left Release");
}

TEST_F(EngineAdbTest, ShutDownReleasesTheFirstListedAdbEachTime) {
    PEngineImp engine;
    Log log;
    for (const char* name : {"A", "B", "C", "D"}) {
        PAdb* adb = nullptr;
        engine.NewAdb(0, nullptr, &adb);
        // Each adb gets a heap monitor in its post list, behind the modify monitor at index 0.
        adb->GetAdvanced()->AddMonitor(new RecordingMonitor(name, &log), 0);
    }
    log.clear();
    std::vector<RecordingMonitor*> monitors;
    for (int i = 0; i < engine.adbs.Count(); ++i) {
        PAdbImp* adb = static_cast<PAdbImp*>(engine.adbs[i]);
        // The monitors are collected before shutdown, since the adbs are gone afterwards.
        monitors.push_back(static_cast<RecordingMonitor*>(adb->GetPostMonitor(1)));
    }
    engine.Release();
    // The first entry is released each time. A, D, C, B is the order that follows when each
    // release moves the last entry into the freed first place: [A,B,C,D], then [D,B,C], then
    // [C,B], then [B].
    EXPECT_EQ(log, (Log{"A Release", "D Release", "C Release", "B Release"}));
    EXPECT_EQ(engine.adbs.Count(), 0);
    // The monitors were only released with their adbs, so the test deletes them.
    for (RecordingMonitor* m : monitors) delete m;
}

}  // namespace
