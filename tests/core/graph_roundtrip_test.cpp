// A whole graph saved and loaded, compared field by field with the original: every storable
// value kind, deleted entries, the four link kinds, null roots and reserved slots, a freed name,
// user data, both semantics modules with their categories and classes, and value bindings.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "i_adb.h"
#include "i_eng.h"
#include "i_node.h"
#include "p_catsem.h"
#include "p_file_words.h"
#include "p_load.h"
#include "p_recsem.h"
#include "p_result.h"
#include "p_store_stream.h"
#include "p_test_objects.h"
#include "var_str.h"

namespace {

using Bytes = std::vector<uint8_t>;

class GraphRoundTrip : public ::testing::Test {
  protected:
    // A fresh engine with the test object module and one empty adb for each test; TearDown
    // finalizes the engine.
    void SetUp() override {
        int version = kInterfaceVersion;
        ASSERT_EQ(VekInitialize(&engine, &version), kOk);
        ASSERT_EQ(engine->RegisterModule(new TObjModule(&world)), kOk);
        ASSERT_EQ(engine->NewAdb(0, nullptr, &adb), kOk);
    }
    void TearDown() override { VekFinalize(engine); }

    // Saves with the given flags into a memory store and returns its bytes.
    static Bytes Saved(PAdb* which, int32_t flags = 0) {
        StoreStream target;
        EXPECT_EQ(which->Save(&target, flags), kOk);
        return target.bytes;
    }
    // Loads from a copy of the bytes. The answer is null when the load fails, and the EXPECT
    // records the failure.
    PAdb* Loaded(const Bytes& bytes, PLoadObserver* observer = nullptr) {
        StoreStream source;
        source.bytes = bytes;
        PAdb* out = nullptr;
        EXPECT_EQ(engine->LoadAdb(0, &source, 0, observer, &out), kOk);
        return out;
    }

    // Compares node a of the original with node b of the loaded adb, and through links and
    // Node values every node they reach; `seen` pairs the nodes met so far.
    void Compare(PNode* a, PNode* b) {
        // Two nodes compare equal as null only together.
        if (a == nullptr || b == nullptr) {
            EXPECT_EQ(a == nullptr, b == nullptr);
            return;
        }
        // A node met before must pair with the same loaded node. This checks that sharing comes
        // back and stops the walk on cycles.
        if (auto it = seen.find(a); it != seen.end()) {
            EXPECT_EQ(it->second, b);
            return;
        }
        // Recorded before the links and values are walked, so a cycle back to this node ends at
        // the check above.
        seen[a] = b;
        auto* x = static_cast<PNodeImp*>(a);
        auto* y = static_cast<PNodeImp*>(b);
        SCOPED_TRACE(std::string("node ") + (x->name.Text() ? x->name.Text() : ""));
        EXPECT_TRUE(x->name == y->name);
        EXPECT_EQ(x->reserved, y->reserved);
        EXPECT_EQ(x->positionalCount, y->positionalCount);
        ASSERT_EQ(x->links.Count(), y->links.Count());
        ASSERT_EQ(x->properties.Count(), y->properties.Count());
        for (int i = 0; i < x->links.Count(); ++i) {
            EXPECT_EQ(x->links[i].flags, y->links[i].flags);
            EXPECT_EQ(x->links[i].value.number, y->links[i].value.number);
            Compare(x->links[i].node, y->links[i].node);
        }
        for (int i = 0; i < x->properties.Count(); ++i) {
            const PPropInfo& p = x->properties[i];
            const PPropInfo& q = y->properties[i];
            EXPECT_EQ(p.key, q.key) << i;
            ASSERT_EQ(p.value.kind, q.value.kind) << i;
            // Named keys are atoms of each adb. Besides equal numbers, the names they stand for in
            // each adb's atom table must match.
            if (i >= x->positionalCount) {
                PStr m, n;
                static_cast<PAdbImp*>(adb)->GetNameOfAtom(p.key, &m);
                static_cast<PAdbImp*>(b->GetAdb())->GetNameOfAtom(q.key, &n);
                EXPECT_TRUE(m == n) << i;
            }
            switch (p.value.kind) {
                case PValKind::Node: {
                    PNode *m = nullptr, *n = nullptr;
                    p.value.GetNode(m);
                    q.value.GetNode(n);
                    Compare(m, n);
                    break;
                }
                case PValKind::IoHelper: {
                    PIoHelper *m = nullptr, *n = nullptr;
                    p.value.GetIoHelper(m);
                    q.value.GetIoHelper(n);
                    ASSERT_NE(n, nullptr);
                    EXPECT_EQ(static_cast<TObj*>(m->GetObject())->value,
                              static_cast<TObj*>(n->GetObject())->value);
                    break;
                }
                case PValKind::String: {
                    PStr m, n;
                    p.value.GetString(m);
                    q.value.GetString(n);
                    EXPECT_TRUE(m == n) << i;
                    break;
                }
                case PValKind::Blob: {
                    int32_t m = 0, n = 0;
                    // The first call with a null buffer only gets the length; the second fills a
                    // buffer of that size.
                    p.value.GetBlob(m, nullptr);
                    q.value.GetBlob(n, nullptr);
                    ASSERT_EQ(m, n);
                    std::vector<uint8_t> u(m), v(n);
                    p.value.GetBlob(m, u.data());
                    q.value.GetBlob(n, v.data());
                    EXPECT_EQ(u, v);
                    break;
                }
                default:
                    // The remaining kinds are compared through the raw integer field.
                    EXPECT_EQ(p.value.value.i, q.value.value.i) << i;
            }
        }
    }

    void CompareAdbs(PAdb* original, PAdb* loaded) {
        auto* x = static_cast<PAdbImp*>(original);
        auto* y = static_cast<PAdbImp*>(loaded);
        EXPECT_EQ(x->reservedRootCount, y->reservedRootCount);
        EXPECT_EQ(x->userDataLength, y->userDataLength);
        // The length comes from the original, since the lengths were just compared.
        EXPECT_EQ(0, std::memcmp(x->userData, y->userData, x->userDataLength));
        EXPECT_EQ(x->names->SlotCount(), y->names->SlotCount());
        EXPECT_EQ(x->names->FreeCount(), y->names->FreeCount());
        ASSERT_EQ(x->rootNodes.Count(), y->rootNodes.Count());
        // Compare walks from each root pair, so every node reachable from the roots is checked and
        // recorded in seen.
        for (int i = 0; i < x->rootNodes.Count(); ++i) Compare(x->rootNodes[i], y->rootNodes[i]);
        ASSERT_EQ(x->rootObjects.Count(), y->rootObjects.Count());
        ASSERT_EQ(x->semantics.Count(), y->semantics.Count());
        for (int i = 0; i < x->semantics.Count(); ++i) {
            // Semantics modules are compared only through GetSetting, in index order.
            EXPECT_EQ(x->semantics[i]->GetSetting(), y->semantics[i]->GetSetting());
        }
    }

    // Node names joined with commas in order, with a null name taken as empty.
    std::string Names(const PAry<PNode*>& nodes) {
        std::string all;
        for (int i = 0; i < nodes.Count(); ++i) {
            PStr name;
            nodes[i]->GetName(&name);
            all += (i ? "," : "") + std::string(name.Text() ? name.Text() : "");
        }
        return all;
    }

    TWorld world;
    PEngine* engine = nullptr;
    PAdb* adb = nullptr;
    // Lives in the fixture, so it starts empty for each test.
    std::map<PNode*, PNode*> seen;
};

TEST_F(GraphRoundTrip, EveryFieldOfEveryNodeComesBack) {
    auto* cat = static_cast<PCatSemantics*>(engine->NewInstance(kKindSemantics, 1));
    auto* rec = static_cast<PRecencySemantics*>(engine->NewInstance(kKindSemantics, 2));
    ASSERT_NE(cat, nullptr);
    ASSERT_NE(rec, nullptr);
    int32_t index = -1;
    ASSERT_EQ(adb->AddSemantics(cat, &index), kOk);
    ASSERT_EQ(adb->AddSemantics(rec, &index), kOk);
    PRecencyInfo week;
    week.name = "this week";
    week.value.SetInt(0);
    ASSERT_EQ(rec->SetClass(0, &week), kOk);
    PRecencyInfo month;
    month.name = "this month";
    month.value.SetInt(1);
    month.parents.Append(0);
    ASSERT_EQ(rec->SetClass(1, &month), kOk);
    // Two slots are reserved; slot is the first index that callers may fill after them.
    const int32_t slot = adb->GetAdvanced()->ReserveRootSlots(2);

    int32_t role = kCatRoleCategory;
    // Nodes created next go through module 0, the category semantics, with the role passed in.
    adb->SelectSemantics(0);
    PNode* jazz = adb->CreateSemanticNode("jazz", nullptr, &role);
    role = kCatRoleItem;
    PNode* blue = adb->CreateSemanticNode("blue", nullptr, &role);
    PNode* train = adb->CreateSemanticNode("train", nullptr, &role);
    ASSERT_EQ(cat->AddItemToCategory(jazz, blue, 1.0f), kOk);
    ASSERT_EQ(cat->AddItemToCategory(jazz, train, 0.25f), kOk);
    ASSERT_EQ(rec->SetNodeClass(blue, 0), kOk);
    ASSERT_EQ(rec->SetNodeClass(train, 1), kOk);

    PNode* a = adb->CreateNode("a", nullptr);
    PNode* b = adb->CreateNode("b", nullptr);
    PNode* c = adb->CreateNode("c", nullptr);
    PNode* d = adb->CreateNode("d", nullptr);
    adb->SetRootNode(slot + 2, a);  // slot + 3 stays null, as do the reserved slots
    adb->SetRootNode(slot + 4, d);
    ASSERT_EQ(adb->Link(a, b, 0.5f), kOk);
    ASSERT_EQ(adb->LinkInt(a, c, -3), kOk);
    ASSERT_EQ(adb->LinkUndirected(b, c, 2.5f), kOk);
    ASSERT_EQ(adb->LinkUndirectedInt(c, d, 77), kOk);
    ASSERT_EQ(adb->Link(d, blue, 1.0f), kOk);

    PVal v;
    v.SetFloat(1.5f);
    a->SetProperty("float", v);
    v.SetInt(-9);
    a->SetProperty("int", v);
    v.SetBool(1);
    a->SetProperty("bool", v);
    v.SetString("text");
    a->SetProperty("string", v);
    const char blob[] = "\x01\x02\x00\x03";
    v.SetBlob(4, blob);
    a->SetProperty("blob", v);
    v.SetNode(d);
    a->SetProperty("node", v);
    TObj* object = world.New(42);
    v.SetIoHelper(&object->io);
    b->SetProperty("object", v);
    v.SetInt(5);
    // Positional entries 0..3 are set; removing 1 leaves a deleted entry between kept ones.
    for (int i = 0; i < 4; ++i) a->SetPropertyAt(i, v);
    a->RemovePropertyAt(1);  // a deleted entry amid the positional range
    v.SetString("");
    c->SetPropertyAt(0, v);
    v.SetInt(0);
    c->SetProperty("gone", v);
    // Setting and then removing "gone" leaves a freed name, which the names' FreeCount check then
    // covers.
    c->RemoveProperty("gone");  // its slot goes back to the free list
    adb->SetUserData("user data", 9);

    const Bytes saved = Saved(adb);
    PAdb* loaded = Loaded(saved);
    ASSERT_NE(loaded, nullptr);
    CompareAdbs(adb, loaded);
    // Saving the loaded adb must give the same bytes, which covers fields that Compare does not
    // visit.
    EXPECT_EQ(Saved(loaded), saved);

    // The loaded instances answer from the loaded graph.
    PAry<PSemanticsModule*> modules;
    loaded->GetSemantics(&modules);
    ASSERT_EQ(modules.Count(), 2);
    auto* loadedCat = static_cast<PCatSemantics*>(modules[0]);
    auto* loadedRec = static_cast<PRecencySemantics*>(modules[1]);
    PAry<PNode*> categories, members, inClass;
    ASSERT_EQ(loadedCat->ListCategories(&categories), kOk);
    EXPECT_EQ(Names(categories), "jazz");
    ASSERT_EQ(loadedCat->ListCategoryMembers(categories[0], &members, nullptr), kOk);
    EXPECT_EQ(Names(members), "blue,train");
    ASSERT_EQ(loadedRec->ListClassMembers(0, &inClass), kOk);
    EXPECT_EQ(Names(inClass), "blue,train");
    // seen gives the loaded node paired with each original in the walk from the roots. The members
    // listed by the loaded module must be those same nodes.
    EXPECT_EQ(seen[blue], members[0]);
    EXPECT_EQ(seen[train], members[1]);
}

// Stores the node's own io helper as a value in another node's property; per the test comments,
// such a value owns the node.
void SetHelperValue(PNode* at, const char* name, PNode* of) {
    PVal v;
    v.SetIoHelper(of->GetIoHelper());
    at->SetProperty(name, v);
}

// An io-helper value owns its object, a node among them: the node comes back, held by the
// loaded value, and goes with its holder.
TEST_F(GraphRoundTrip, ANodeThatAnIoHelperValueOwnsLoadsBackHeldByIt) {
    PNode* holder = adb->CreateNode("holder", nullptr);
    // owned is no root and has no link, so it is reachable only through the helper value.
    PNode* owned = adb->CreateNode("owned", nullptr);
    adb->SetRootNode(0, holder);
    PVal v;
    v.SetInt(7);
    owned->SetProperty("x", v);
    SetHelperValue(holder, "h", owned);

    const Bytes saved = Saved(adb);
    PAdb* loaded = Loaded(saved);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Saved(loaded), saved);
    PNode* back = loaded->GetRootNode(0);
    PVal held;
    ASSERT_EQ(back->GetProperty("h", &held), kOk);
    PIoHelper* helper = nullptr;
    held.GetIoHelper(helper);
    ASSERT_NE(helper, nullptr);
    PNode* node = static_cast<PNode*>(helper->GetObject());
    // The helper and the loaded node must point at each other, as the originals did.
    EXPECT_EQ(node->GetIoHelper(), helper);
    PStr name;
    node->GetName(&name);
    EXPECT_TRUE(name == "owned");
    PVal x;
    ASSERT_EQ(node->GetProperty("x", &x), kOk);
    EXPECT_EQ(x.value.i, 7);
    // Deleting the holder destroys the owned node (the leak checker would see it stay).
    loaded->DeleteNode(back);
    engine->ReleaseAdb(loaded);
}

// An io-helper value owns its object: a node that something else also names would be destroyed
// with its holder while still named, and a semantics instance is its adb's. The load refuses
// such a file, so the save refuses such a graph rather than answer 0 for a file that does not
// load back.
TEST_F(GraphRoundTrip, AnIoHelperValueMayOwnOnlyANodeNothingElseNames) {
    // alsoName gives owned a second name, or makes the helper value hold something it may not own.
    struct Case {
        const char* what;
        void (*alsoName)(PEngine* engine, PAdb* adb, PNode* holder, PNode* owned);
    };
    const Case cases[] = {
        {"a root", [](PEngine*, PAdb* a, PNode*, PNode* o) { a->SetRootNode(1, o); }},
        {"a link", [](PEngine*, PAdb* a, PNode* h, PNode* o) { a->Link(h, o, 1.0f); }},
        {"a node value",
         [](PEngine*, PAdb*, PNode* h, PNode* o) {
             PVal v;
             v.SetNode(o);
             h->SetProperty("n", v);
         }},
        {"another io-helper value",
         [](PEngine*, PAdb* a, PNode*, PNode* o) {
             PNode* other = a->CreateNode("other", nullptr);
             a->SetRootNode(1, other);
             SetHelperValue(other, "h", o);
         }},
        {"the holder itself",
         [](PEngine*, PAdb*, PNode* h, PNode*) { SetHelperValue(h, "self", h); }},
        {"a cycle",
         [](PEngine*, PAdb* a, PNode*, PNode* o) {
             PNode* next = a->CreateNode("next", nullptr);
             SetHelperValue(o, "h", next);
             SetHelperValue(next, "h", o);
         }},
        {"a semantics instance",
         [](PEngine* e, PAdb* a, PNode* h, PNode*) {
             auto* cat = static_cast<PCatSemantics*>(e->NewInstance(kKindSemantics, 1));
             int32_t index = -1;
             ASSERT_EQ(a->AddSemantics(cat, &index), kOk);
             PVal v;
             v.SetIoHelper(cat->GetIoHelper());
             h->SetProperty("semantics", v);
             a->SetRootNode(9, h);  // the instance's roots took slot 0
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PAdb* graph = nullptr;
        ASSERT_EQ(engine->NewAdb(0, nullptr, &graph), kOk);
        PNode* holder = graph->CreateNode("holder", nullptr);
        PNode* owned = graph->CreateNode("owned", nullptr);
        graph->SetRootNode(0, holder);
        SetHelperValue(holder, "h", owned);
        c.alsoName(engine, graph, holder, owned);
        StoreStream file;
        // Save refuses with kAbsent.
        EXPECT_EQ(graph->Save(&file, 0), kAbsent);
        // What the save wrote before it stopped does not load either.
        file.Seek(0, 0);
        PAdb* loaded = nullptr;
        EXPECT_NE(engine->LoadAdb(0, &file, 0, nullptr, &loaded), kOk);
        EXPECT_EQ(loaded, nullptr);
        // Each case makes its own adb and releases it here.
        engine->ReleaseAdb(graph);
    }
}

// Reads every bound value into memory and remembers each binding's key.
class KeepingObserver final : public PLoadObserver {
  public:
    // Answers 0 for user data and ignores the other load events.
    int32_t UserData(const void*, int32_t) override { return 0; }
    void AdbLoaded(PAdb*) override {}
    void NodeLoaded(PNode*) override {}
    void LoadDone(int32_t, PAdb*) override {}
    // A binding's key is its name when it has one and its index otherwise.
    int32_t ChooseValueStore(const PLspvInfo* binding) override {
        keys.push_back(binding->named ? binding->name.Text() : std::to_string(binding->index));
        return kValueToMemory;
    }
    int32_t ReadValue(const PLspvInfo*, PStream*) override { return kOk; }
    std::vector<std::string> keys;
};

PStream* MemoryWith(const std::string& text) {
    // The stream is sized to the text, and the Seek rewinds it so that a reader starts at the
    // first byte.
    PMemStream* stream = new PMemStream(static_cast<int32_t>(text.size()));
    int32_t put = 0;
    stream->Write(text.data(), static_cast<int32_t>(text.size()), &put);
    stream->Seek(0, 0);
    return stream;
}

std::string ReadAll(PStream* stream) {
    std::string text;
    char piece[64];
    int32_t got = 0;
    while (stream->Read(piece, sizeof piece, &got) == kOk && got > 0) text.append(piece, got);
    return text;
}

TEST_F(GraphRoundTrip, OwnedStreamValuesBecomeBindingsThatLoadBack) {
    PNode* node = adb->CreateNode("n", nullptr);
    adb->SetRootNode(0, node);
    PVal v;
    v.SetStream(MemoryWith("positional bytes"), 1);
    node->SetPropertyAt(0, v);
    v.SetStream(MemoryWith("named bytes"), 1);
    node->SetProperty("doc", v);

    // The save turns each stream value into a BoundStream whose value.i is its binding index, in
    // property order: the positional one 0, "doc" 1.
    const Bytes first = Saved(adb);
    auto* imp = static_cast<PNodeImp*>(node);
    ASSERT_EQ(imp->properties[0].value.kind, PValKind::BoundStream);
    ASSERT_EQ(imp->properties[1].value.kind, PValKind::BoundStream);
    EXPECT_EQ(imp->properties[0].value.value.i, 0);
    EXPECT_EQ(imp->properties[1].value.value.i, 1);
    Saved(adb);
    EXPECT_EQ(imp->properties[1].value.value.i, 1);  // a second save keeps the index

    KeepingObserver observer;
    PAdb* loaded = Loaded(first, &observer);
    ASSERT_NE(loaded, nullptr);
    // The observer is asked once per binding in index order: the unnamed one by its index "0",
    // then "doc".
    EXPECT_EQ(observer.keys, (std::vector<std::string>{"0", "doc"}));
    PNode* back = loaded->GetRootNode(0);
    PVal read;
    ASSERT_EQ(back->GetProperty("doc", &read), kOk);
    PStream* stream = nullptr;
    read.GetStream(stream);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), "named bytes");
    stream->Release();  // a fetched bound value is the caller's
}

}  // namespace
