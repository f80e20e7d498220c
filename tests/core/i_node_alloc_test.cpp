// Every allocation that SetProperty and SetPropertyAt make, and that a removal or replacement
// of a stored value makes to copy out a stream lent over its chain, fails in turn: the call
// answers 100, and the node, its adb's names, chains, bindings and modification flags, the lent
// stream, and the caller's value and stream stay as they were; no post-monitor hears of it, and
// nothing leaks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "i_adb.h"
#include "i_node.h"
#include "p_adb_fakes.h"
#include "p_probe_stream.h"
#include "p_replaced_new.h"
#include "p_report_counter.h"
#include "p_result.h"
#include "p_store_stream.h"
#include "var_str.h"

// The library allocates with new (std::nothrow); when this reaches 0, that allocation fails.
// -1: none fails.
namespace {
std::atomic<int> allocationsLeft{-1};
}  // namespace

void* TestAllocate(size_t n, bool nothrow) {
    if (nothrow && allocationsLeft.load() >= 0 && allocationsLeft.fetch_sub(1) == 0) {
        return nullptr;
    }
    return std::malloc(n > 0 ? n : 1);
}

namespace {

PVal Text(const char* text) {
    PVal v;
    v.SetString(text);
    return v;
}

// A node's entries with their keys, kinds and contents, and what its adb keeps for them.
std::string StateOf(PNodeImp* node) {
    PAdbImp* adb = node->adb;
    std::string text = "positional " + std::to_string(node->positionalCount);
    for (int32_t i = 0; i < node->properties.Count(); ++i) {
        const PVal& v = node->properties[i].value;
        PStr s;
        v.GetString(s);
        int32_t id = -1;
        v.GetStreamId(id);
        PStream* stream = nullptr;
        v.GetStream(stream);
        text += " " + std::to_string(node->properties[i].key) + ":" + std::to_string(v.Kind()) +
                ":" + (s.Text() != nullptr ? s.Text() : "") + ":" + std::to_string(id) + ":" +
                std::to_string(stream != nullptr);
    }
    for (const char* name : {"fresh", "s", "c"}) {
        const int32_t atom = adb->FindName(name);
        text += std::string(" ") + name + "#" +
                std::to_string(atom != 0 ? adb->names->RefCount(atom) : 0);
    }
    for (int32_t i = 0; i < adb->fixedBlocks.GetCount(); ++i) {
        const PFixedBlocks::FBEntry& e = adb->fixedBlocks.GetEntry(i);
        text += " extent " + std::to_string(e.start) + "+" + std::to_string(e.length);
    }
    return text + " bindings " + std::to_string(adb->bindings.Count());
}

PMemStream* Bytes(int32_t n) {
    PMemStream* s = new PMemStream(n);
    std::vector<uint8_t> bytes(n, 0x5A);
    int32_t taken = 0;
    s->Write(bytes.data(), n, &taken);
    s->Seek(0, 0);
    return s;
}

class NodeAllocTest : public ::testing::Test {
  protected:
    void SetUp() override { InstallAdbOsal(); }

    // A node with a text "s", a stored stream "c", a text at position 0 and more texts, ten
    // entries that fill its array, in an adb with a store.
    PNodeImp* NewNode() {
        adb = new PAdbImp(1);
        adb->SetStore(&store);
        PNode* node = adb->CreateNode("n", nullptr);
        adb->SetRootNode(0, node);
        PVal s = Text("kept text");
        node->SetProperty("s", s);
        PMemStream* source = Bytes(3000);
        PVal c;
        c.SetStream(source, 0);
        node->SetProperty("c", c);
        source->Release();
        PVal first = Text("first");
        node->SetPropertyAt(0, first);
        for (int i = 0; i < 7; ++i) {
            PVal more = Text("more");
            node->SetProperty(("t" + std::to_string(i)).c_str(), more);
        }
        auto* imp = static_cast<PNodeImp*>(node);
        EXPECT_EQ(imp->properties.Count(), imp->properties.capacity);
        return imp;
    }

    // A reader of the stored stream "c", which its adb lends to the caller.
    static PStream* LendReader(PNodeImp* node) {
        PVal out;
        EXPECT_EQ(node->GetProperty("c", &out), kOk);
        PStream* reader = nullptr;
        out.GetStream(reader);
        EXPECT_NE(reader, nullptr);
        return reader;
    }
    static std::vector<uint8_t> Drain(PStream* stream) {
        std::vector<uint8_t> bytes(4000);
        int32_t got = 0;
        stream->Seek(0, 0);
        stream->Read(bytes.data(), static_cast<int32_t>(bytes.size()), &got);
        bytes.resize(got);
        return bytes;
    }

    ReportCounter reports;  // failed allocations may be reported; the answers are what counts
    StoreStream store;
    PAdbImp* adb = nullptr;
};

struct Case {
    const char* what;
    // Makes the value the call is given; the stream it holds, if any, is the caller's.
    std::function<PVal()> value;
    std::function<int32_t(PNodeImp*, PVal&)> call;
    bool lent = false;  // the caller holds a reader of the stored stream "c"
};

TEST_F(NodeAllocTest, EveryFailedAllocationAnswers100AndChangesNothing) {
    // The name is made here: the call's own allocations are the ones that fail.
    const auto named = [](const char* text) {
        return [name = PStr(text)](PNodeImp* node, PVal& v) { return node->SetProperty(name, v); };
    };
    const auto at = [](int32_t index) {
        return [index](PNodeImp* node, PVal& v) { return node->SetPropertyAt(index, v); };
    };
    const auto text = [] { return Text("a new text"); };
    const auto stream = [] {
        PVal v;
        v.SetStream(Bytes(5000), 0);
        return v;
    };
    const auto owned = [] {
        PVal v;
        v.SetStream(new ProbeStream(std::vector<uint8_t>(100, 1)), 1);
        return v;
    };
    const auto number = [] {
        PVal v;
        v.SetInt(7);
        return v;
    };
    const Case cases[] = {
        {"a number under a new name", number, named("fresh")},
        {"a text under a new name", text, named("fresh")},
        {"a text replacing a text", text, named("s")},
        {"a stream under a new name", stream, named("fresh")},
        {"a stream replacing a stored one", stream, named("c")},
        {"an owned stream under a new name", owned, named("fresh")},
        {"a text replacing a positional one", text, at(0)},
        {"a stream past the positional range", stream, at(3)},
        {"an owned stream past the positional range", owned, at(1)},
        {"a text replacing a stored stream lent out", text, named("c"), true},
        {"removing a stored stream lent out", number,
         [name = PStr("c")](PNodeImp* node, PVal&) { return node->RemoveProperty(name); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool done = false;
        for (int fail = 0; fail < 200 && !done; ++fail) {
            SCOPED_TRACE(testing::Message() << "failing allocation " << fail);
            PNodeImp* node = NewNode();
            PStream* reader = c.lent ? LendReader(node) : nullptr;
            const std::string before = StateOf(node);
            const int32_t modified = adb->GetModified();
            std::vector<std::string> told;
            RecordingMonitor post("post", &told);
            adb->GetAdvanced()->AddMonitor(&post, 0);
            PVal v = c.value();
            const PValKind given = v.kind;
            PStream* callers = nullptr;
            v.GetStream(callers);
            allocationsLeft = fail;
            const int32_t result = c.call(node, v);
            const bool failed = allocationsLeft.load() < 0;
            allocationsLeft = -1;
            adb->GetAdvanced()->RemoveMonitor(&post, 0);
            if (!failed) {
                ASSERT_EQ(result, kOk);
                EXPECT_EQ(told.size(), 1u);
                done = true;
            } else {
                EXPECT_EQ(result, kAbsent);
                EXPECT_EQ(StateOf(node), before);
                EXPECT_EQ(v.kind, given);
                EXPECT_EQ(adb->GetModified(), modified);
                EXPECT_TRUE(told.empty());
            }
            if (reader != nullptr) {
                EXPECT_EQ(Drain(reader), std::vector<uint8_t>(3000, 0x5A));
                reader->Release();
            }
            ProbeStream* probe = dynamic_cast<ProbeStream*>(callers);
            delete adb;  // releases an owned stream the node took
            if (probe != nullptr) {
                EXPECT_EQ(probe->releases, failed ? 0 : 1);
                delete probe;
            } else if (callers != nullptr) {
                callers->Release();
            }
        }
        EXPECT_TRUE(done);
    }
}

// Without memory, CreateNode still takes the slots that deleted nodes left, then the fresh
// ones of the slab in hand; past those it answers null and changes nothing, and once memory is
// back it makes nodes as before.
TEST_F(NodeAllocTest, CreateNodeTakesFreedSlotsWithoutMemoryAndAnswersNullWithoutASlab) {
    PAdbImp* imp = new PAdbImp(0);
    PAdb* adb = imp;
    std::vector<PNode*> nodes;
    for (int i = 0; i < 40; ++i) nodes.push_back(adb->CreateNode("n", nullptr));
    const std::set<PNode*> freed(nodes.begin() + 10, nodes.begin() + 30);
    for (PNode* node : freed) ASSERT_EQ(adb->DeleteNode(node), kOk);
    nodes.erase(nodes.begin() + 10, nodes.begin() + 30);

    // Each call's first allocation fails: a slab's, or else the name's copy.
    const PStr name("n");
    auto makeWithoutMemory = [&] {
        allocationsLeft = 0;
        PNode* node = adb->CreateNode(name, nullptr);
        allocationsLeft = -1;
        return node;
    };
    std::vector<PNode*> made;
    while (PNode* node = makeWithoutMemory()) made.push_back(node);
    EXPECT_EQ(makeWithoutMemory(), nullptr);
    ASSERT_GT(made.size(), freed.size());
    EXPECT_EQ(std::set<PNode*>(made.begin(), made.begin() + 20), freed);
    EXPECT_EQ(std::set<PNode*>(made.begin(), made.end()).size(), made.size());

    PNode* later = adb->CreateNode("later", nullptr);
    ASSERT_NE(later, nullptr);
    made.push_back(later);
    for (PNode* node : made) nodes.push_back(node);
    for (PNode* node : nodes) EXPECT_EQ(adb->DeleteNode(node), kOk);
    delete imp;
}

}  // namespace
