/*
 * Tests node properties and node-level services on a PAdbImp test adb. Properties live in one
 * array: a positional range of P entries indexed by number, followed by named entries keyed by
 * interned name atoms. The fixture's Entries helper prints that array with a bar at the boundary,
 * so each test can compare the whole layout at once. The tests follow how the two ranges shift as
 * positions grow into or shrink out of the named range, how atoms are shared and reference
 * counted, how owned streams and objects are released, how monitors that reenter the node are
 * handled, and how sources, names and io helpers behave.
 */
#include "i_node.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "i_adb.h"
#include "p_adb_fakes.h"
#include "p_report_counter.h"
#include "p_result.h"

namespace {

using Log = std::vector<std::string>;

// Wraps an integer in a PVal for the setters.
PVal Int(int32_t i) {
    PVal v;
    v.SetInt(i);
    return v;
}

// -999 is what comes back whenever GetInt does not write i.
int32_t IntOf(const PVal& v) {
    int32_t i = -999;
    v.GetInt(i);
    return i;
}

class NodeTest : public ::testing::Test {
  protected:
    // One root node, n at index 0, is the subject of most tests.
    void SetUp() override {
        InstallAdbOsal();
        imp = new PAdbImp(1);
        adb = imp;
        node = adb->CreateNode("n", nullptr);
        adb->SetRootNode(0, node);
    }
    // Tests that delete the adb themselves set imp to nullptr, so this delete then does nothing.
    void TearDown() override { delete imp; }

    // Casts to the implementation to read its properties array and positionalCount directly.
    PNodeImp* Imp(PNode* n) { return static_cast<PNodeImp*>(n); }

    // The node's entries as "key=value" (value an Int, "-" for Empty), in array order, with a
    // "|" where the named range starts.
    std::string Entries(PNode* n) {
        std::string out;
        PNodeImp* p = Imp(n);
        for (int32_t i = 0; i < p->properties.Count(); ++i) {
            // When the positional range is empty the bar comes first, as in "| a=2 ".
            if (i == p->positionalCount) out += "| ";
            const PPropInfo& e = p->properties[i];
            // Positional keys print as numbers, which in the expected strings show a set entry's
            // own index, 0 for a filler and -1 for a deleted entry.
            std::string key = std::to_string(e.key);
            // Only keys in the named range are looked up as atoms, so a positional -1 prints as a
            // number even though -1 is also the first atom.
            if (e.key < 0 && i >= p->positionalCount) {
                PStr text;
                imp->GetNameOfAtom(e.key, &text);
                key = text.Text();
            }
            const std::string value =
                e.value.kind == PValKind::Empty ? "-" : std::to_string(IntOf(e.value));
            out += key + "=" + value + " ";
        }
        // With no named entries the bar goes at the end, after the last positional entry.
        if (p->positionalCount == p->properties.Count()) out += "| ";
        return out;
    }
    // Returns only the names in the named range, in array order.
    std::vector<std::string> Names(PNode* n) {
        PAry<PStr> names;
        EXPECT_EQ(n->GetPropertyNames(&names), kOk);
        std::vector<std::string> out;
        for (int32_t i = 0; i < names.Count(); ++i) out.push_back(names[i].Text());
        return out;
    }
    void SetNamed(const char* name, int32_t i) {
        PVal v = Int(i);
        node->SetProperty(name, v);
    }
    void SetAt(int32_t index, int32_t i) {
        PVal v = Int(i);
        node->SetPropertyAt(index, v);
    }

    PAdbImp* imp = nullptr;
    PAdb* adb = nullptr;
    PNode* node = nullptr;
};

TEST_F(NodeTest, ANewNodeHasNoPropertiesAndNoLinks) {
    EXPECT_EQ(node->GetPositionalCount(), 0);
    EXPECT_TRUE(Names(node).empty());
    EXPECT_EQ(Imp(node)->links.Count(), 0);
    EXPECT_EQ(node->GetAdb(), adb);
    PStr name;
    node->GetName(&name);
    EXPECT_TRUE(name == "n");
    // Reserved answers kNotImplemented for slot 0.
    EXPECT_EQ(Imp(node)->Reserved(0), kNotImplemented);
}

TEST_F(NodeTest, SettingANameTwiceKeepsOneEntryAndOneReference) {
    SetNamed("a", 1);
    // Setting an existing name replaces the value in place and takes no second reference on its
    // atom.
    SetNamed("a", 2);
    EXPECT_EQ(Entries(node), "| a=2 ");
    EXPECT_EQ(imp->names->RefCount(imp->FindName("a")), 1);
    // Removing the only use drops the atom, after which FindName answers 0.
    EXPECT_EQ(node->RemoveProperty("a"), kOk);
    EXPECT_EQ(imp->FindName("a"), 0);
}

TEST_F(NodeTest, NodesShareTheAtomOfAName) {
    PNode* other = adb->CreateNode("o", nullptr);
    adb->SetRootNode(1, other);
    SetNamed("a", 1);
    PVal v = Int(5);
    other->SetProperty("a", v);
    const int32_t atom = imp->FindName("a");
    // Both nodes hold the one atom of "a", so it is counted twice.
    EXPECT_EQ(imp->names->RefCount(atom), 2);
    node->RemoveProperty("a");
    // The atom outlives one node's removal because the other node still refers to it.
    EXPECT_EQ(imp->FindName("a"), atom);
    EXPECT_EQ(imp->names->RefCount(atom), 1);
    PVal out;
    EXPECT_EQ(other->GetProperty("a", &out), kOk);
    EXPECT_EQ(IntOf(out), 5);
}

TEST_F(NodeTest, GettingAnUnusedNameAnswersNotFoundWithoutInterningIt) {
    PVal out = Int(9);
    // A miss leaves out holding 9; the name is not interned, and removing it is not an error.
    EXPECT_EQ(node->GetProperty("never", &out), kNotFound);
    EXPECT_EQ(IntOf(out), 9);
    EXPECT_EQ(imp->FindName("never"), 0);
    EXPECT_EQ(node->RemoveProperty("never"), kOk);
}

// The positional range and the named range as SetPropertyAt, RemovePropertyAt and the named
// operations change them; each step starts from the state the steps before left.
TEST_F(NodeTest, PropertyTableFollowsEveryStep) {
    struct Step {
        const char* what;
        std::function<void()> action;
        const char* entries;
    };
    // Traced: SetAt(0) needs slot 0, which held a, so a moves to the back. SetAt(3) covers slots 1
    // to 3, which held b, c and a; all three move behind, leaving fillers at 1 and 2. Removing a
    // named entry pulls the last named entry into its slot. RemovePropertyAt marks an inner
    // position -1, but removing the last position shrinks P, and the last named entry moves into
    // the freed slot.
    const Step steps[] = {
        {"named a, b, c", [&] { SetNamed("a", 1), SetNamed("b", 2), SetNamed("c", 3); },
         "| a=1 b=2 c=3 "},
        {"position 0 moves a behind c", [&] { SetAt(0, 10); }, "0=10 | b=2 c=3 a=1 "},
        {"position 3 moves all named entries", [&] { SetAt(3, 13); },
         "0=10 0=- 0=- 3=13 | b=2 c=3 a=1 "},
        {"remove b: the last named entry takes its place", [&] { node->RemoveProperty("b"); },
         "0=10 0=- 0=- 3=13 | a=1 c=3 "},
        {"delete position 1", [&] { node->RemovePropertyAt(1); }, "0=10 -1=- 0=- 3=13 | a=1 c=3 "},
        {"remove the last position: a named entry moves in", [&] { node->RemovePropertyAt(3); },
         "0=10 -1=- 0=- | c=3 a=1 "},
        {"revive position 1", [&] { SetAt(1, 11); }, "0=10 1=11 0=- | c=3 a=1 "},
        {"replace a named value", [&] { SetNamed("c", 30); }, "0=10 1=11 0=- | c=30 a=1 "},
        {"grow over the whole named range", [&] { SetAt(4, 14); },
         "0=10 1=11 0=- 0=- 4=14 | c=30 a=1 "},
    };
    for (const Step& s : steps) {
        s.action();
        EXPECT_EQ(Entries(node), s.entries) << s.what;
    }
    // Fillers and the deleted slot still count, so P is 5 after SetAt(4).
    EXPECT_EQ(node->GetPositionalCount(), 5);
    EXPECT_EQ(Names(node), (std::vector<std::string>{"c", "a"}));
}

TEST_F(NodeTest, GrowingPartlyIntoTheNamedRangeMovesOnlyTheCoveredEntries) {
    SetAt(0, 10);
    SetAt(1, 11);
    SetNamed("a", 1);
    SetNamed("b", 2);
    SetNamed("c", 3);
    // With P at 2 and a, b, c in slots 2 to 4, only a and b are covered; they move behind c in
    // their old order, and slot 2 becomes a filler.
    SetAt(3, 13);  // covers positions 2 and 3, where a and b stood
    EXPECT_EQ(Entries(node), "0=10 1=11 0=- 3=13 | c=3 a=1 b=2 ");
}

TEST_F(NodeTest, FillersReadAsEmptyAndDeletedEntriesAsNotFound) {
    // Growing to index 3 creates fillers at 0 to 2, which read as Empty with kOk.
    SetAt(3, 13);
    PVal out;
    EXPECT_EQ(node->GetPropertyAt(1, &out), kOk);
    EXPECT_EQ(out.kind, PValKind::Empty);
    EXPECT_EQ(node->GetPositionalCount(), 4);
    // Removing an inner position leaves P unchanged; the entry then reads kNotFound, and out keeps
    // 5.
    node->RemovePropertyAt(1);
    out = Int(5);
    EXPECT_EQ(node->GetPropertyAt(1, &out), kNotFound);
    EXPECT_EQ(IntOf(out), 5);
    EXPECT_EQ(node->GetPositionalCount(), 4);
    // Removing the last position shrinks P by one, even though the slot before it holds a filler.
    node->RemovePropertyAt(3);
    EXPECT_EQ(node->GetPositionalCount(), 3);
}

TEST_F(NodeTest, TheFirstAtomIsNotMistakenForADeletedEntry) {
    SetNamed("first", 1);  // atom -1, the deleted marker's value
    PVal out;
    // The lookup must go through the named range, where -1 is a real atom.
    EXPECT_EQ(node->GetProperty("first", &out), kOk);
    EXPECT_EQ(IntOf(out), 1);
}

TEST_F(NodeTest, IndexesOutsideThePositionalRangeReadNothingAndChangeNothing) {
    // P becomes 2 with a filler at 0; a sits in slot 2, just past the positional range.
    SetAt(1, 11);
    SetNamed("a", 1);
    ReportCounter reports;
    PVal out = Int(5);
    // Index 2 is outside because P is 2, even though the array has an entry there; each bad read
    // answers kNotFound and each bad removal kOk, and each one is reported.
    for (int32_t index : {-1, 2, 1000, INT32_MIN}) {
        EXPECT_EQ(node->GetPropertyAt(index, &out), kNotFound) << index;
        EXPECT_EQ(node->RemovePropertyAt(index), kOk) << index;
    }
    PVal v = Int(7);
    // A negative index is refused too, though the call answers kOk; the eight loop calls plus this
    // one make the nine reports.
    EXPECT_EQ(node->SetPropertyAt(-4, v), kOk);
    EXPECT_EQ(IntOf(out), 5);
    EXPECT_EQ(Entries(node), "0=- 1=11 | a=1 ");
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(9));
}

TEST_F(NodeTest, AnOwnedStreamComesBackOnceAndIsReleasedByItsHolder) {
    CountingStream taken;
    CountingStream kept;
    PVal v;
    // A second argument of 1 makes the property own the stream, which then reads back as
    // OwnedStream.
    v.SetStream(&taken, 1);
    node->SetProperty("taken", v);
    v.SetStream(&kept, 1);
    node->SetPropertyAt(0, v);

    PVal out;
    ASSERT_EQ(node->GetProperty("taken", &out), kOk);
    EXPECT_EQ(out.kind, PValKind::OwnedStream);
    PStream* s = nullptr;
    // The first read hands the stream over; a second read still finds the kind OwnedStream, but
    // the pointer is gone.
    out.GetStream(s);
    EXPECT_EQ(s, &taken);
    PVal again;
    ASSERT_EQ(node->GetProperty("taken", &again), kOk);
    EXPECT_EQ(again.kind, PValKind::OwnedStream);
    again.GetStream(s);
    EXPECT_EQ(s, nullptr);
    // Removal after the handover releases nothing, because the property no longer holds the
    // stream.
    node->RemoveProperty("taken");
    EXPECT_EQ(taken.releases, 0);  // it is the caller's now

    PVal replacement = Int(1);
    // Overwriting a position that still holds its owned stream releases that stream once.
    node->SetPropertyAt(0, replacement);
    EXPECT_EQ(kept.releases, 1);
}

TEST_F(NodeTest, ADeletedNodeReleasesItsStreamsAndDestroysItsObjects) {
    PNode* doomed = adb->CreateNode("doomed", nullptr);
    CountingStream positional;
    CountingStream named;
    FakeObject object;
    PVal v;
    v.SetStream(&positional, 1);
    doomed->SetPropertyAt(0, v);
    v.SetStream(&named, 1);
    doomed->SetProperty("s", v);
    v.SetIoHelper(&object);
    doomed->SetProperty("o", v);
    // Deleting the node releases both owned streams, destroys the io-helper object and drops the
    // atoms of its names.
    adb->DeleteNode(doomed);
    EXPECT_EQ(positional.releases, 1);
    EXPECT_EQ(named.releases, 1);
    EXPECT_EQ(object.destroyed, 1);
    EXPECT_EQ(imp->FindName("s"), 0);
    EXPECT_EQ(imp->FindName("o"), 0);
}

TEST_F(NodeTest, TheClosingAdbStillHasItsNodesReleaseTheirOwnedStreams) {
    CountingStream stream;
    PVal v;
    v.SetStream(&stream, 1);
    node->SetProperty("s", v);
    // The adb's destructor deletes its nodes, which release their owned streams.
    delete imp;
    imp = nullptr;
    EXPECT_EQ(stream.releases, 1);
}

// Monitors may call back into the node: the index is judged by the range the change meets.
TEST_F(NodeTest, APreMonitorThatShrinksThePositionalRangeLeavesTheNamedRangeAlone) {
    // P becomes 3, with fillers at 0 and 1 and 12 at 2; s then sits in slot 3.
    SetAt(2, 12);
    CountingStream stream;
    PVal v;
    v.SetStream(&stream, 1);
    node->SetProperty("s", v);
    RecordingMonitor pre("pre", nullptr);
    bool reentered = false;
    // The pre monitor hears the outer removal first and reenters only once, guarded by reentered,
    // because its own nested call notifies it again.
    pre.onNote = [&](const std::string& what) {
        if (what != "OnRemovePropertyAt" || reentered) return;
        reentered = true;
        node->RemovePropertyAt(2);  // the named entry moves to position 2, P becomes 2
    };
    adb->GetAdvanced()->AddMonitor(&pre, 1);
    // After the nested removal P is 2, so index 2 now names s's slot in the named range; the outer
    // call must see this and leave s and its stream alone.
    EXPECT_EQ(node->RemovePropertyAt(2), kOk);
    adb->GetAdvanced()->RemoveMonitor(&pre, 1);

    EXPECT_EQ(node->GetPositionalCount(), 2);
    EXPECT_EQ(stream.releases, 0);
    PVal out;
    ASSERT_EQ(node->GetProperty("s", &out), kOk);
    PStream* s = nullptr;
    out.GetStream(s);
    EXPECT_EQ(s, &stream);
    EXPECT_EQ(Names(node), (std::vector<std::string>{"s"}));
}

// Refused before the monitors: nothing changes, so no monitor hears of it.
TEST_F(NodeTest, AStreamToCopyNeedsTheStoreAndChangesNothingMeanwhile) {
    CountingStream borrowed;
    Log log;
    RecordingMonitor pre("pre", &log);
    RecordingMonitor post("post", &log);
    adb->GetAdvanced()->AddMonitor(&pre, 1);
    adb->GetAdvanced()->AddMonitor(&post, 0);
    PVal v;
    // A second argument of 0 leaves the stream borrowed, kind Stream, so the node would have to
    // copy it.
    v.SetStream(&borrowed, 0);
    // Both setters refuse with kAbsent, and leave v unchanged, the property table empty and the
    // monitors silent.
    EXPECT_EQ(node->SetProperty("s", v), kAbsent);
    EXPECT_EQ(node->SetPropertyAt(0, v), kAbsent);
    EXPECT_EQ(v.kind, PValKind::Stream);
    EXPECT_EQ(Entries(node), "| ");
    EXPECT_EQ(log, Log{});
    adb->GetAdvanced()->RemoveMonitor(&post, 0);
    adb->GetAdvanced()->RemoveMonitor(&pre, 1);
}

TEST_F(NodeTest, AReplacedSourceGoesBackToItsDomainAndTheSameSourceStays) {
    FakeDomain domain;
    FakeSource* first = domain.NewSource();
    FakeSource* second = domain.NewSource();
    // Attaching a source takes a node reference from its domain.
    EXPECT_EQ(node->SetSource(first), kOk);
    EXPECT_EQ(domain.log, (Log{"AddNodeRef"}));
    EXPECT_EQ(node->SetSource(first), kOk);  // nothing to replace
    EXPECT_EQ(domain.log, (Log{"AddNodeRef"}));
    EXPECT_EQ(node->GetSource(), first);
    // Replacing it releases the node reference and the domain deletes the old source; then the new
    // source takes a reference.
    EXPECT_EQ(node->SetSource(second), kOk);
    EXPECT_EQ(domain.log, (Log{"AddNodeRef", "ReleaseNodeRef", "DeleteSource", "AddNodeRef"}));
    // Clearing releases and deletes the second source, which makes six log entries.
    EXPECT_EQ(node->SetSource(nullptr), kOk);
    EXPECT_EQ(node->GetSource(), nullptr);
    EXPECT_EQ(domain.log.size(), 6u);
}

TEST_F(NodeTest, SetNameCopiesTheName) {
    PStr name("renamed");
    EXPECT_EQ(node->SetName(name), kOk);
    // Changing the caller's string afterwards must not touch the node's name.
    name = "other";
    PStr out;
    node->GetName(&out);
    EXPECT_TRUE(out == "renamed");
}

TEST_F(NodeTest, TheIoHelperDescribesANodeAndNamesItsReferences) {
    PIoHelper* helper = node->GetIoHelper();
    PIoInfo info{};
    // A node describes itself with type 2, while the adb further down gives type 1; kind and
    // subkind are the same for both.
    EXPECT_EQ(helper->Describe(&info), kOk);
    EXPECT_EQ(info.kind, 1);
    EXPECT_EQ(info.subkind, 0);
    EXPECT_EQ(info.type, 2);
    EXPECT_EQ(helper->GetObject(), static_cast<void*>(node));
    // A new node's id is -1, and SetId returns the id it sets.
    EXPECT_EQ(helper->GetId(), -1);
    EXPECT_EQ(helper->SetId(12), 12);
    helper->SetId(-1);  // an id above the adb's last one would keep its end from reaching it
    EXPECT_EQ(helper->GetFlag(), 0);

    PNode* linked = adb->CreateNode("linked", nullptr);
    PNode* valued = adb->CreateNode("valued", nullptr);
    FakeObject object;
    adb->Link(node, linked, 1.0f);
    PVal v;
    v.SetNode(valued);
    node->SetPropertyAt(0, v);
    v.SetIoHelper(&object);
    node->SetProperty("o", v);
    // The references come out as the link's far node, then the node stored at position 0, then the
    // named io-helper object.
    PAry<PIoHelper*> references;
    EXPECT_EQ(helper->GetReferences(&references), kOk);
    ASSERT_EQ(references.Count(), 3);
    EXPECT_EQ(references[0], linked->GetIoHelper());
    EXPECT_EQ(references[1], valued->GetIoHelper());
    EXPECT_EQ(references[2], &object);
    // Deleting the adb destroys the object through its helper while the object still exists on the
    // stack.
    delete imp;  // while the object still lives
    imp = nullptr;
    EXPECT_EQ(object.destroyed, 1);
}

TEST_F(NodeTest, TheAdbsIoHelperDescribesTheAdbAndRefersToNothing) {
    PIoHelper* helper = imp->GetIoHelper();
    PIoInfo info{};
    helper->Describe(&info);
    EXPECT_EQ(info.kind, 1);
    EXPECT_EQ(info.subkind, 0);
    EXPECT_EQ(info.type, 1);
    EXPECT_EQ(helper->GetObject(), static_cast<void*>(adb));
    PAry<PIoHelper*> references;
    EXPECT_EQ(helper->GetReferences(&references), kOk);
    // The adb refers to nothing, and DestroyObject answers kOk.
    EXPECT_EQ(references.Count(), 0);
    EXPECT_EQ(helper->DestroyObject(), kOk);
}

}  // namespace
