#include "lstrm_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "fbstr.h"
#include "fixblock.h"
#include "i_adb.h"
#include "i_node.h"
#include "objio.h"
#include "p_adb_fakes.h"
#include "p_engine.h"
#include "p_file_words.h"
#include "p_load.h"
#include "p_peer_writer.h"
#include "p_probe_stream.h"
#include "p_report_counter.h"
#include "p_store_stream.h"
#include "p_test_objects.h"
#include "srstr.h"
#include "var_str.h"

// The largest array this test binary asked for since the last reset: a file's claimed value
// size must not become an allocation before the bytes arrive. Every array form is replaced, so
// news and deletes stay paired.
std::atomic<size_t> largestArray{0};

void* NewArray(size_t n) {
    for (size_t seen = largestArray; n > seen && !largestArray.compare_exchange_weak(seen, n);) {
    }
    return std::malloc(n == 0 ? 1 : n);
}

void* operator new[](size_t n) {
    if (void* p = NewArray(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return NewArray(n); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kStandInSubkind = 7;

Bytes Pattern(int32_t n, uint8_t seed) {
    Bytes b(n);
    for (int32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return b;
}

PMemStream* MemOf(const Bytes& bytes) {
    PMemStream* s = new PMemStream(static_cast<int32_t>(bytes.size()));
    int32_t taken = 0;
    if (!bytes.empty()) s->Write(bytes.data(), static_cast<int32_t>(bytes.size()), &taken);
    s->Seek(0, 0);
    return s;
}

// Everything the stream gives from where it stands, in odd-sized reads.
Bytes Drain(PStream* s) {
    Bytes out;
    uint8_t buffer[777];
    for (;;) {
        int32_t got = 0;
        if (s->Read(buffer, sizeof buffer, &got) != kOk || got == 0) break;
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

PStream* StreamOf(const PVal& v) {
    PStream* s = nullptr;
    v.GetStream(s);
    return s;
}

int32_t IdOf(const PVal& v) {
    int32_t id = -1;
    v.GetStreamId(id);
    return id;
}

// Where StoreValue put the source's bytes, or its failure.
int32_t StoreAt(PAdbImp* adb, PStream* source) {
    int32_t position = -1;
    const int32_t result = adb->StoreValue(source, &position);
    return result == kOk ? position : result;
}

PLspvInfo Key(PNode* owner, const char* name) {
    PLspvInfo info;
    info.owner = owner;
    info.named = true;
    info.name = name;
    return info;
}

PLspvInfo Key(PNode* owner, int32_t index) {
    PLspvInfo info;
    info.owner = owner;
    info.index = index;
    return info;
}

// A stream over a StoreStream that reports the size it is given (-1: it cannot tell).
struct SizedStream final : PStream {
    StoreStream inner;
    int32_t size = 0;
    PSource* GetSource() override { return nullptr; }
    int32_t GetInfo(PStreamInfo* info) override {
        *info = {1, 1, size};
        return kOk;
    }
    int32_t SetUnderlying(PStream*) override { return kAbsent; }
    PStream* GetUnderlying() override { return nullptr; }
    int32_t Flush() override { return kOk; }
    int32_t Seek(int32_t o, int32_t w) override { return inner.Seek(o, w); }
    int32_t Tell() override { return inner.Tell(); }
    void Release() override {}
    int32_t Read(void* b, int32_t n, int32_t* g) override { return inner.Read(b, n, g); }
    int32_t Write(const void* b, int32_t n, int32_t* t) override { return inner.Write(b, n, t); }
};

// Stands in for a node record in the value pass's tests: written under the test module's
// identity, it numbers the node; read back, it is a node helper over a fresh node of the adb.
class StandIn final : public PIoHelper {
  public:
    StandIn(PNode* node, PIoHelper* replaced) : node(node), replaced(replaced) {}
    int32_t Describe(PIoInfo* info) override {
        *info = replaced != nullptr ? PIoInfo{kTestKind, kStandInSubkind, 1} : PIoInfo{1, 0, 2};
        return kOk;
    }
    void* GetObject() override { return node; }
    int32_t GetId() override { return replaced != nullptr ? replaced->GetId() : id; }
    int32_t SetId(int32_t newId) override { return id = newId; }
    int32_t Write(PAdb*, PObjStream* w) override { return w->WriteLong(0x5A); }
    int32_t Read(PAdb*, PObjStream* r) override {
        int32_t word = 0;
        return r->ReadLong(&word);
    }
    int32_t GetReferences(PAry<PIoHelper*>*) override { return kOk; }
    int32_t DestroyObject() override { return kOk; }
    char GetFlag() override { return 0; }
    void Release() override { delete this; }

    PNode* node;
    PIoHelper* replaced;
    int32_t id = -1;
};

// Replaces every node record by a stand-in.
class StandInHook final : public PWriteHook {
  public:
    PIoHelper* Substitute(PIoInfo* info, PIoHelper* helper, int32_t) override {
        if (info->kind != 1 || info->type != 2) return nullptr;
        *info = {kTestKind, kStandInSubkind, 1};
        return new StandIn(static_cast<PNode*>(helper->GetObject()), helper);
    }
};

// Makes the stand-ins' nodes in the adb being read.
class StandInModule final : public PModule {
  public:
    // Each node read becomes the next root of *adb, counted in *roots.
    StandInModule(PAdb** adb, int32_t* roots) : adb(adb), roots(roots) {}
    int Release() override {
        delete this;
        return kOk;
    }
    PModule* CreateInstance() override { return nullptr; }
    PIoHelper* CreateObject(int) override {
        PNode* node = (*adb)->CreateNode("read", nullptr);
        (*adb)->SetRootNode((*roots)++, node);
        return new StandIn(node, nullptr);
    }
    PIoHelper* GetIoHelper() override { return nullptr; }
    int Describe(PModuleInfo* out) override {
        *out = {kTestKind, kStandInSubkind, kModuleFindable, 0, 0};
        return kOk;
    }

  private:
    PAdb** adb;
    int32_t* roots;
};

// A load observer with a chosen answer per binding, recording what it was asked.
class ChoosingObserver final : public PLoadObserver {
  public:
    int32_t UserData(const void*, int32_t) override { return kOk; }
    void AdbLoaded(PAdb*) override {}
    void NodeLoaded(PNode* node) override { nodesLoaded.push_back(node); }
    void LoadDone(int32_t result, PAdb* adb) override {
        ++done;
        doneResult = result;
        doneAdb = adb;
    }
    int32_t ChooseValueStore(const PLspvInfo* binding) override {
        asked.push_back(binding->named ? binding->name.Text() : std::to_string(binding->index));
        return choices.empty() ? kValueSkip : choices[(asked.size() - 1) % choices.size()];
    }
    int32_t ReadValue(const PLspvInfo*, PStream* window) override {
        PStreamInfo info{};
        window->GetInfo(&info);
        windowSizes.push_back(info.size);
        Bytes got(readCount);
        int32_t n = 0;
        if (readCount > 0) window->Read(got.data(), readCount, &n);
        got.resize(n);
        handed.push_back(got);
        return readAnswer;
    }

    std::vector<int32_t> choices;
    std::vector<PNode*> nodesLoaded;
    std::vector<std::string> asked;
    std::vector<int32_t> windowSizes;
    std::vector<Bytes> handed;
    int32_t readCount = 0;
    int32_t readAnswer = kOk;
    int done = 0;
    int32_t doneResult = -1;
    PAdb* doneAdb = nullptr;
};

class ValueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int version = kInterfaceVersion;
        ASSERT_EQ(VekInitialize(&engine, &version), kOk);
        InstallAdbOsal();
        ASSERT_EQ(engine->RegisterModule(new StandInModule(&readAdb, &readRoots)), kOk);
        ASSERT_EQ(engine->RegisterModule(new TObjModule(&world)), kOk);
        imp = new PAdbImp(1);
        imp->SetStore(&store);
        node = imp->CreateNode("n", nullptr);
        other = imp->CreateNode("o", nullptr);
        imp->SetRootNode(0, node);
        imp->SetRootNode(1, other);
        reports = std::make_unique<ReportCounter>();
    }
    void TearDown() override {
        EXPECT_EQ(reports->Count(), 0) << "a debug report nobody expected";
        reports.reset();
        delete imp;
        delete readImp;
        VekFinalize(engine);
    }

    void ExpectReports(int n) {
        EXPECT_EQ(reports->Count(), ReportCounter::Expected(n));
        reports->Reset();
    }

    // The entry of `owner` under key now holds a binding of `stream`: the state a node record
    // leaves behind.
    int32_t BindValue(PNode* owner, const PLspvInfo& key, PStream* stream) {
        const int32_t index = imp->Bind(key, stream);
        PVal v;
        v.SetStreamId(index, 1);
        PNodeImp* n = static_cast<PNodeImp*>(owner);
        if (key.named) {
            Int(owner, key.name.Text());
            const int32_t atom = imp->FindName(key.name);
            n->properties[n->FindNamedProperty(atom)].value = v;
        } else {
            PVal filler;
            filler.SetInt(0);
            owner->SetPropertyAt(key.index, filler);
            n->properties[key.index].value = v;
        }
        return index;
    }
    void Int(PNode* owner, const char* name) {
        PVal v;
        v.SetInt(1);
        owner->SetProperty(name, v);
    }

    // The file's value pass as a save writes it, over `out`: pass 0 numbers the roots' nodes
    // (as stand-ins), pass 1 writes one record per binding. storeMode 1 writes as a save into
    // the store does, from `at` on, laid out around the adb's blocks.
    int WritePasses(PStream* out, int32_t storeMode = 0, int32_t at = 0) {
        PObjectIO context;
        PFixBlkStream blocks(out, nullptr);
        if (at > 0) blocks.Seek(at, 0);
        if (storeMode == 1 && imp->fixedBlocks.GetCount() > 0) blocks.SetMap(&imp->fixedBlocks);
        PSrStream typed(&blocks, &context, nullptr, 0);
        typed.SetRoot(imp);
        typed.SetMode(storeMode);
        PAry<PIoHelper*> roots;
        roots.Append(node->GetIoHelper());
        roots.Append(other->GetIoHelper());
        StandInHook hook;
        int32_t last = imp->lastObjectId;
        int r = context.WriteObjects(&roots, &typed, last + 1, &last, &hook, -1, 0);
        roots.Free();
        for (int32_t i = 0; i < imp->bindings.Count(); ++i) {
            roots.Append(new PLspvIo(imp->bindings[i], imp->bindingStreams[i], i));
        }
        if (r == kOk) {
            r = context.WriteObjects(&roots, &typed, last + 1, &last, nullptr, -1, 1);
        } else {
            for (int32_t i = 0; i < roots.Count(); ++i) roots[i]->Release();
        }
        imp->lastObjectId = last;
        return r;
    }

    // Reads what WritePasses wrote, from `at` on, into a fresh adb (readImp); in mode 1 `in` is
    // read as its store.
    int ReadPasses(PStream* in, PLoadObserver* observer, int32_t storeMode = 0, int32_t at = 0) {
        delete readImp;
        readImp = new PAdbImp(1);
        readAdb = readImp;
        readRoots = 0;
        if (storeMode == 1) readImp->fixedBlocks.CopyFrom(&imp->fixedBlocks);
        PObjectIO context;
        PFixBlkStream blocks(in, nullptr);
        blocks.Seek(at, 0);
        if (storeMode == 1 && readImp->fixedBlocks.GetCount() > 0) {
            blocks.SetMap(&readImp->fixedBlocks);
        }
        PSrStream typed(&blocks, &context, observer, 0);
        typed.SetRoot(readImp);
        typed.SetMode(storeMode);
        int count = 0;
        int r = context.ReadObjects(&typed, &count, 0);
        if (r == kOk) r = context.ReadObjects(&typed, &count, 1);
        return r;
    }

    PNode* ReadNode(int32_t i) { return readImp->GetRootNode(i); }

    PEngine* engine = nullptr;
    TWorld world;
    StoreStream store;
    PAdbImp* imp = nullptr;
    PNode* node = nullptr;
    PNode* other = nullptr;
    PAdbImp* readImp = nullptr;
    PAdb* readAdb = nullptr;
    int32_t readRoots = 0;
    std::unique_ptr<ReportCounter> reports;
};

// ---------------------------------------------------------------------------------------------
// Store chains

TEST_F(ValueTest, TheFirstValueStartsAtTheBlockAreaReadsBackExactlyAndItsSpaceIsReused) {
    const Bytes value = Pattern(5000, 1);
    PMemStream* source = MemOf(value);
    EXPECT_EQ(StoreAt(imp, source), kFirstBlockPosition);
    source->Release();
    ASSERT_EQ(imp->fixedBlocks.GetCount(), 1);
    EXPECT_EQ(imp->fixedBlocks.GetEntry(0).length, 5000);

    PStream* reader = imp->OpenValue(kFirstBlockPosition);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(Drain(reader), value);
    uint8_t byte = 0;
    int32_t got = 0;
    EXPECT_EQ(reader->Read(&byte, 1, &got), kEndOfData);
    reader->Release();
    EXPECT_EQ(imp->OpenValue(kFirstBlockPosition + 1), nullptr);

    imp->DeleteValue(kFirstBlockPosition);
    EXPECT_EQ(imp->fixedBlocks.GetCount(), 0);
    source = MemOf(Pattern(300, 2));
    EXPECT_EQ(StoreAt(imp, source), kFirstBlockPosition);
    source->Release();
}

TEST_F(ValueTest, AChainSplitByAnotherReadsBackExactlyAndOnlyItsStartNamesIt) {
    // A chain of 50 bytes 100 bytes into the block area splits the next value in two.
    const int32_t blocker = imp->fixedBlocks.NewChainId();
    imp->fixedBlocks.Add(kFirstBlockPosition + 100, 50, blocker);
    store.Fill(kFirstBlockPosition + 100, 50, 0xEE);
    const Bytes value = Pattern(300, 3);
    PMemStream* source = MemOf(value);
    ASSERT_EQ(StoreAt(imp, source), kFirstBlockPosition);
    source->Release();
    ASSERT_EQ(imp->fixedBlocks.GetCount(), 3);

    PStream* reader = imp->OpenValue(kFirstBlockPosition);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(Drain(reader), value);
    reader->Release();

    // The second extent of the split chain starts no chain, and neither does a byte inside one.
    const int32_t secondPart = kFirstBlockPosition + 150;
    for (int32_t position : {secondPart, kFirstBlockPosition + 1, 20000}) {
        EXPECT_EQ(imp->OpenValue(position), nullptr) << position;
        imp->DeleteValue(position);
        EXPECT_EQ(imp->fixedBlocks.GetCount(), 3) << position;
    }
}

TEST_F(ValueTest, StoringWithoutAStoreAnswers100AndChangesNothing) {
    PAdbImp bare(1);
    PMemStream* source = MemOf(Pattern(10, 4));
    EXPECT_EQ(StoreAt(&bare, source), kAbsent);
    ExpectReports(1);
    EXPECT_EQ(bare.fixedBlocks.GetCount(), 0);
    EXPECT_EQ(source->Tell(), 0);
    EXPECT_EQ(bare.OpenValue(kFirstBlockPosition), nullptr);
    source->Release();
}

TEST_F(ValueTest, ANewChainStartsPastTheObjectFileTheStoreHolds) {
    imp->storeFileEnd = kFirstBlockPosition + 900;
    PMemStream* source = MemOf(Pattern(10, 5));
    EXPECT_EQ(StoreAt(imp, source), kFirstBlockPosition + 900);
    source->Release();
}

// ---------------------------------------------------------------------------------------------
// Stream values of a node

TEST_F(ValueTest, AStreamValueIsCopiedIntoTheStoreAndEachFetchOpensIt) {
    const Bytes value = Pattern(4000, 6);
    PMemStream* source = MemOf(value);
    PVal v;
    v.SetStream(source, 0);
    ASSERT_EQ(node->SetProperty("s", v), kOk);
    EXPECT_EQ(v.kind, PValKind::StoredStream);
    EXPECT_EQ(IdOf(v), kFirstBlockPosition);
    source->Release();  // the caller's, copied

    for (int fetch = 0; fetch < 2; ++fetch) {
        PVal out;
        ASSERT_EQ(node->GetProperty("s", &out), kOk);
        ASSERT_EQ(out.kind, PValKind::Stream);
        EXPECT_EQ(Drain(StreamOf(out)), value);
        StreamOf(out)->Release();
    }

    // The new value is copied before the old chain goes, so that a copy that fails leaves the
    // old value; the space the old chain leaves takes the next value.
    source = MemOf(Pattern(4000, 7));
    v.SetStream(source, 0);
    node->SetProperty("s", v);
    EXPECT_EQ(IdOf(v), kFirstBlockPosition + 4000);
    v.SetStream(source, 0);
    source->Seek(0, 0);
    node->SetPropertyAt(0, v);
    EXPECT_EQ(IdOf(v), kFirstBlockPosition);
    source->Release();
    node->RemoveProperty("s");
    node->RemovePropertyAt(0);
    EXPECT_EQ(imp->fixedBlocks.GetCount(), 0);
}

TEST_F(ValueTest, ABoundValueIsHandedOutOnceRewound) {
    PMemStream* bound = MemOf(Pattern(100, 8));
    const int32_t index = BindValue(node, Key(node, "b"), bound);
    uint8_t skip[10];
    int32_t got = 0;
    bound->Read(skip, 10, &got);

    PVal out;
    ASSERT_EQ(node->GetProperty("b", &out), kOk);
    ASSERT_EQ(out.kind, PValKind::OwnedStream);
    EXPECT_EQ(StreamOf(out), bound);
    EXPECT_EQ(bound->Tell(), 0);
    PVal again;
    ASSERT_EQ(node->GetProperty("b", &again), kOk);
    EXPECT_EQ(again.kind, PValKind::BoundStream);
    EXPECT_EQ(IdOf(again), index);
    bound->Release();
}

// Indices from a file may name no binding: nothing is fetched, released or changed.
TEST_F(ValueTest, ABoundIndexThatNamesNoBindingChangesNothing) {
    PMemStream* bound = MemOf(Pattern(10, 9));
    BindValue(node, Key(node, 0), bound);
    PNodeImp* n = static_cast<PNodeImp*>(node);
    n->properties[0].value.value.i = 5;

    PVal out;
    ASSERT_EQ(node->GetPropertyAt(0, &out), kOk);
    EXPECT_EQ(out.kind, PValKind::BoundStream);
    node->RemovePropertyAt(0);
    ExpectReports(2);
    EXPECT_EQ(imp->bindingStreams[0], bound);
    EXPECT_EQ(imp->SetBound(-1, nullptr), kAbsent);
    EXPECT_EQ(imp->DetachBound(1), nullptr);
    imp->Unbind(1);
    ExpectReports(3);
    EXPECT_EQ(imp->bindings.Count(), 1);
}

// A node that goes releases every value it owns, so no binding keeps it.
TEST_F(ValueTest, ADeletedNodeVacatesItsBindingsPositionalOnesToo) {
    PNode* doomed = imp->CreateNode("doomed", nullptr);
    CountingStream positional;
    CountingStream named;
    BindValue(doomed, Key(doomed, 1), &positional);
    BindValue(doomed, Key(doomed, "x"), &named);
    BindValue(node, Key(node, "kept"), MemOf(Pattern(10, 10)));
    imp->DeleteNode(doomed);
    EXPECT_EQ(positional.releases, 1);
    EXPECT_EQ(named.releases, 1);
    ASSERT_EQ(imp->bindings.Count(), 3);
    EXPECT_EQ(imp->bindings[0].owner, nullptr);
    EXPECT_EQ(imp->bindings[1].owner, nullptr);
    EXPECT_EQ(imp->bindings[2].owner, node);
    EXPECT_EQ(imp->ExternalizeValues(), kOk);
    PVal out;
    ASSERT_EQ(node->GetProperty("kept", &out), kOk);
    ASSERT_EQ(out.kind, PValKind::OwnedStream);
    StreamOf(out)->Release();
}

// ---------------------------------------------------------------------------------------------
// Bindings

TEST_F(ValueTest, BindFindsABindingByItsKey) {
    struct Case {
        const char* what;
        PLspvInfo first;
        PLspvInfo second;
        bool same;
    };
    const Case cases[] = {
        {"same owner and name", Key(node, "a"), Key(node, "a"), true},
        {"positions 0 and 1", Key(node, 0), Key(node, 1), false},
        {"named and position 0", Key(node, "a"), Key(node, 0), false},
        {"same name, other owner", Key(node, "a"), Key(other, "a"), false},
        {"same position", Key(node, 3), Key(node, 3), true},
    };
    for (const Case& c : cases) {
        PAdbImp adb(1);
        CountingStream a;
        CountingStream b;
        EXPECT_EQ(adb.Bind(c.first, &a), 0) << c.what;
        EXPECT_EQ(adb.Bind(c.second, &b), c.same ? 0 : 1) << c.what;
        EXPECT_EQ(adb.bindings.Count(), c.same ? 1 : 2) << c.what;
        EXPECT_EQ(adb.bindingStreams[0], c.same ? &b : &a) << c.what;
        EXPECT_EQ(a.releases, 0) << c.what;
        adb.bindingStreams.Free();
        adb.bindings.Free();
    }
}

TEST_F(ValueTest, UnbindVacatesTheSlotAndMovesNoOtherBinding) {
    struct Case {
        int32_t index;
        bool externalizingIt;
        std::vector<bool> vacant;
    };
    const Case cases[] = {
        {0, false, {true, false, false}},
        {2, false, {false, false, true}},
        {1, true, {false, false, false}},
    };
    for (const Case& c : cases) {
        PAdbImp adb(1);
        CountingStream streams[3];
        for (int32_t i = 0; i < 3; ++i) adb.Bind(Key(node, i), &streams[i]);
        if (c.externalizingIt) {
            adb.externalizing = 1;
            adb.externalizingIndex = c.index;
        }
        adb.Unbind(c.index);
        ASSERT_EQ(adb.bindings.Count(), 3);
        for (int32_t i = 0; i < 3; ++i) {
            const bool vacant = c.vacant[i];
            EXPECT_EQ(adb.bindings[i].owner, vacant ? nullptr : node) << c.index << " " << i;
            EXPECT_EQ(adb.bindingStreams[i], vacant ? nullptr : &streams[i]);
            EXPECT_EQ(streams[i].releases, vacant ? 1 : 0);
            if (!vacant) {
                EXPECT_EQ(adb.bindings[i].index, i);
            }
        }
        adb.bindingStreams.Free();
    }
}

TEST_F(ValueTest, DetachBoundHandsTheStreamOverOnce) {
    CountingStream a;
    CountingStream b;
    imp->Bind(Key(node, "a"), &a);
    imp->Bind(Key(node, "b"), &b);
    EXPECT_EQ(imp->DetachBound(1), &b);
    EXPECT_EQ(imp->DetachBound(1), nullptr);
    EXPECT_EQ(imp->bindingStreams[0], &a);
    EXPECT_EQ(imp->bindings.Count(), 2);
    EXPECT_EQ(imp->DetachBound(0), &a);
}

// ---------------------------------------------------------------------------------------------
// Copying bound values out of the store

TEST_F(ValueTest, ExternalizingCopiesSmallValuesIntoMemoryAndLargeOnesIntoTemporaryFiles) {
    const Bytes small = Pattern(128000, 11);
    const Bytes large = Pattern(128001, 12);
    BindValue(node, Key(node, "small"), MemOf(small));
    BindValue(other, Key(other, 2), MemOf(large));
    ASSERT_EQ(imp->ExternalizeValues(), kOk);
    EXPECT_EQ(imp->externalizing, 0);
    ASSERT_EQ(imp->bindings.Count(), 2);
    EXPECT_EQ(imp->bindingStreams[0], nullptr);
    EXPECT_EQ(imp->bindingStreams[1], nullptr);
    EXPECT_EQ(imp->bindings[0].owner, node);  // kept for the owner's record to bind again
    EXPECT_EQ(imp->bindings[1].owner, other);

    PVal out;
    ASSERT_EQ(node->GetProperty("small", &out), kOk);
    ASSERT_EQ(out.kind, PValKind::OwnedStream);
    EXPECT_NE(dynamic_cast<PMemStream*>(StreamOf(out)), nullptr);
    EXPECT_EQ(Drain(StreamOf(out)), small);
    StreamOf(out)->Release();
    ASSERT_EQ(other->GetPropertyAt(2, &out), kOk);
    ASSERT_EQ(out.kind, PValKind::OwnedStream);
    EXPECT_NE(dynamic_cast<PTmpStream*>(StreamOf(out)), nullptr);
    EXPECT_EQ(Drain(StreamOf(out)), large);
    StreamOf(out)->Release();
    EXPECT_EQ(imp->Bind(Key(other, 2), nullptr), 1);
}

TEST_F(ValueTest, AVetoedHandOverLeavesTheCopyBoundToTheSameIndex) {
    const Bytes value = Pattern(500, 13);
    BindValue(node, Key(node, "v"), MemOf(value));
    const int32_t index = BindValue(node, Key(node, 4), MemOf(value));
    RecordingMonitor veto("veto", nullptr);
    veto.vetoOn = "OnSetProperty";
    imp->GetAdvanced()->AddMonitor(&veto, 1);
    ASSERT_EQ(imp->ExternalizeValues(), kOk);
    imp->GetAdvanced()->RemoveMonitor(&veto, 1);

    PVal out;
    ASSERT_EQ(node->GetProperty("v", &out), kOk);
    ASSERT_EQ(out.kind, PValKind::OwnedStream);  // detached from binding 0, the copy
    EXPECT_NE(dynamic_cast<PMemStream*>(StreamOf(out)), nullptr);
    EXPECT_EQ(Drain(StreamOf(out)), value);
    StreamOf(out)->Release();
    EXPECT_EQ(imp->bindingStreams[index], nullptr);  // the positional one was handed over
}

TEST_F(ValueTest, ACopyThatFailsStopsAndKeepsTheValueBound) {
    StoreStream failing;
    failing.bytes = Pattern(64, 14);
    failing.readError = kReadFailed;
    BindValue(node, Key(node, "f"), &failing);
    EXPECT_EQ(imp->ExternalizeValues(), kReadFailed);
    EXPECT_EQ(imp->externalizing, 0);
    EXPECT_EQ(imp->bindingStreams[0], &failing);
    EXPECT_EQ(static_cast<PNodeImp*>(node)->properties[0].value.kind, PValKind::BoundStream);
    imp->DetachBound(0);
}

// ---------------------------------------------------------------------------------------------
// The binding record

TEST_F(ValueTest, TheBindingRecordGoldenBytes) {
    BindValue(node, Key(node, "ab"), MemOf({1, 2, 3}));
    BindValue(other, Key(other, 0x0102), MemOf({9}));
    StoreStream out;
    ASSERT_EQ(WritePasses(&out), kOk);
    // Pass 0: first id 1, the two stand-ins (ids 1 and 2), end. Pass 1: first id 1, records 3
    // and 4, end.
    const Bytes expected = {
        1,    0,    0,    0,                                          // pass 0's first id
        0x38, 0xD2, 0xD3, 0x3A, 90, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0,  // stand-in of node
        0x5A, 0,    0,    0,                                          //
        0x38, 0xD2, 0xD3, 0x3A, 90, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0,  // stand-in of other
        0x5A, 0,    0,    0,                                          //
        0x38, 0xD2, 0xD3, 0x3A, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // end
        1,    0,    0,    0,                                          // pass 1's first id
        0x38, 0xD2, 0xD3, 0x3A, 1,  0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0,  // binding {1, 0, 3}
        1,    0,    0,    0,    1,  0, 0, 0,                          // owner 1, named
        2,    0,    'a',  'b',                                        // the name
        3,    0,    0,    0,    1,  2, 3,                             // size, bytes
        0x38, 0xD2, 0xD3, 0x3A, 1,  0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0,  //
        2,    0,    0,    0,    0,  0, 0, 0,                          // owner 2, positional
        2,    1,    0,    0,                                          // the position
        1,    0,    0,    0,    9,                                    // size, byte
        0x38, 0xD2, 0xD3, 0x3A, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // end
    };
    EXPECT_EQ(out.bytes, expected);
}

// Outside a save into the store the stream stays bound, rewound: a second save, or a fetch,
// still has the bytes. A vacant binding keeps its place with size 0; an empty one (its value
// handed out) is written with size 0 and offered to the observer like any value.
TEST_F(ValueTest, ASaveKeepsEveryValueBoundAndVacantSlotsInPlace) {
    const Bytes value = Pattern(3000, 15);
    BindValue(node, Key(node, 0), MemOf(Pattern(5, 16)));
    BindValue(node, Key(node, "v"), MemOf(value));
    BindValue(other, Key(other, "handed"), MemOf(Pattern(7, 17)));
    node->RemovePropertyAt(0);
    imp->DetachBound(2)->Release();
    StoreStream first;
    ASSERT_EQ(WritePasses(&first), kOk);
    StoreStream second;
    ASSERT_EQ(WritePasses(&second), kOk);
    EXPECT_EQ(first.bytes.size(), second.bytes.size());

    ChoosingObserver observer;
    observer.choices = {kValueToMemory};
    ASSERT_EQ(ReadPasses(&second, &observer), kOk);
    EXPECT_EQ(observer.asked, (std::vector<std::string>{"v", "handed"}));
    ASSERT_EQ(readImp->bindings.Count(), 3);
    EXPECT_EQ(readImp->bindings[0].owner, nullptr);
    EXPECT_EQ(readImp->bindingStreams[0], nullptr);
    EXPECT_EQ(readImp->bindings[1].owner, ReadNode(0));
    EXPECT_EQ(Drain(readImp->bindingStreams[1]), value);
    EXPECT_EQ(readImp->bindings[2].owner, ReadNode(1));
    EXPECT_EQ(readImp->bindings[2].name == "handed", 1);
    ASSERT_NE(dynamic_cast<PMemStream*>(readImp->bindingStreams[2]), nullptr);
    EXPECT_EQ(Drain(readImp->bindingStreams[2]), Bytes{});

    PVal out;
    ASSERT_EQ(node->GetProperty("v", &out), kOk);
    ASSERT_EQ(out.kind, PValKind::OwnedStream);
    EXPECT_EQ(Drain(StreamOf(out)), value);
    StreamOf(out)->Release();
}

TEST_F(ValueTest, ABindingThatCannotBeWrittenStaysBoundAndFailsThePass) {
    struct Case {
        const char* what;
        int32_t size;  // reported by the stream
        int32_t readError;
        int expected;
        int reports;
    };
    const Case cases[] = {
        {"a size it cannot tell", -1, kOk, kAbsent, 1},
        {"a copy that fails", 40, kReadFailed, kReadFailed, 0},
        {"bytes that end early", 400, kOk, kEndOfData, 0},
    };
    for (const Case& c : cases) {
        SizedStream data;
        data.size = c.size;
        data.inner.bytes = Pattern(40, 17);
        data.inner.readError = c.readError;
        BindValue(node, Key(node, "d"), &data);
        StoreStream out;
        EXPECT_EQ(WritePasses(&out), c.expected) << c.what;
        ExpectReports(c.reports);
        EXPECT_EQ(imp->bindingStreams[0], &data) << c.what;
        node->RemoveProperty("d");
        imp->bindings.Free();
        imp->bindingStreams.Free();
    }
}

TEST_F(ValueTest, TheObserverChoosesWhereEachValueGoes) {
    const Bytes a = Pattern(200, 18);
    const Bytes b = Pattern(70, 19);
    BindValue(node, Key(node, "a"), MemOf(a));
    BindValue(other, Key(other, 1), MemOf(b));
    StoreStream file;
    ASSERT_EQ(WritePasses(&file), kOk);

    struct Case {
        const char* what;
        std::vector<int32_t> choices;
        bool observer;
        bool memory;
        bool temporary;
        bool kept;
    };
    const Case cases[] = {
        {"no observer", {}, false, false, false, false},
        {"skip", {kValueSkip}, true, false, false, false},
        {"memory", {kValueToMemory}, true, true, false, true},
        {"temporary file", {kValueToTempFile}, true, false, true, true},
        {"reader", {kValueToReader}, true, false, false, false},
    };
    for (const Case& c : cases) {
        ChoosingObserver observer;
        observer.choices = c.choices;
        observer.readCount = 50;  // leaves the rest of the first value for the load to skip
        ASSERT_EQ(ReadPasses(&file, c.observer ? &observer : nullptr), kOk) << c.what;
        ASSERT_EQ(readImp->bindings.Count(), 2) << c.what;
        EXPECT_EQ(readImp->bindings[0].owner, ReadNode(0)) << c.what;
        EXPECT_EQ(readImp->bindings[1].owner, ReadNode(1)) << c.what;
        EXPECT_EQ(readImp->bindings[1].index, 1) << c.what;
        const Bytes* values[] = {&a, &b};
        for (int32_t i = 0; i < 2; ++i) {
            PStream* s = readImp->bindingStreams[i];
            EXPECT_EQ(s != nullptr, c.kept) << c.what;
            if (s == nullptr) continue;
            EXPECT_EQ(dynamic_cast<PMemStream*>(s) != nullptr, c.memory) << c.what;
            EXPECT_EQ(dynamic_cast<PTmpStream*>(s) != nullptr, c.temporary) << c.what;
            EXPECT_EQ(s->Tell(), 0) << c.what;
            EXPECT_EQ(Drain(s), *values[i]) << c.what;
        }
        if (c.choices == std::vector<int32_t>{kValueToReader}) {
            EXPECT_EQ(observer.windowSizes, (std::vector<int32_t>{200, 70}));
            ASSERT_EQ(observer.handed.size(), 2u);
            EXPECT_EQ(observer.handed[0], Bytes(a.begin(), a.begin() + 50));
            EXPECT_EQ(observer.handed[1], Bytes(b.begin(), b.begin() + 50));
        }
    }
}

TEST_F(ValueTest, AReaderThatStopsEndsThePassAtItsBinding) {
    BindValue(node, Key(node, "a"), MemOf(Pattern(20, 20)));
    BindValue(node, Key(node, "b"), MemOf(Pattern(20, 21)));
    StoreStream file;
    ASSERT_EQ(WritePasses(&file), kOk);
    ChoosingObserver observer;
    observer.choices = {kValueToReader};
    observer.readAnswer = kReaderStop;
    EXPECT_EQ(ReadPasses(&file, &observer), kReaderStop);
    EXPECT_EQ(observer.asked, (std::vector<std::string>{"a"}));
    EXPECT_EQ(readImp->bindings.Count(), 0);
}

TEST_F(ValueTest, ABindingRecordThatCannotBeReadFailsWithNothingBound) {
    BindValue(node, Key(node, "a"), MemOf(Pattern(20, 22)));
    BindValue(other, Key(other, "b"), MemOf(Pattern(30, 23)));
    StoreStream good;
    ASSERT_EQ(WritePasses(&good), kOk);
    // Offsets of the first binding record's words in the file written above.
    const size_t pass1 = 4 + 2 * (16 + 4) + 16;
    const size_t owner = pass1 + 4 + 16;
    const size_t size = owner + 4 + 4 + 2 + 1;

    struct Case {
        const char* what;
        size_t at;
        int32_t word;
        std::vector<int32_t> choices;
        size_t cut;  // bytes kept, 0 for all
        int expected;
        int32_t bound;      // bindings made before the failure
        bool sized = true;  // false: the file cannot tell its size
    };
    const Case cases[] = {
        {"a negative size", size, -1, {kValueToMemory}, 0, kAbsent, 0},
        {"an answer outside the four", size, 20, {7}, 0, kAbsent, 0},
        {"a copy that ends inside the value", size, 20, {kValueToMemory}, size + 14, kEndOfData, 0},
        {"a skip that ends inside the value", size, 20, {kValueSkip}, size + 14, kEndOfData, 0},
        {"a copy that ends, unsized", size, 20, {kValueToMemory}, size + 14, kEndOfData, 0, false},
        {"a skip that ends, unsized", size, 20, {kValueSkip}, size + 14, kEndOfData, 0, false},
        {"a size beyond the file", size, 0x7FFFFFF0, {kValueToMemory}, 0, kEndOfData, 0},
        {"a size beyond the file, unsized",
         size,
         0x7FFFFFF0,
         {kValueToMemory},
         0,
         kEndOfData,
         0,
         false},
        {"a vacant binding with bytes", owner, 0, {kValueToMemory}, 0, kBadMagic, 0},
    };
    for (const Case& c : cases) {
        SizedStream file;
        file.inner.bytes = good.bytes;
        std::memcpy(file.inner.bytes.data() + c.at, &c.word, 4);
        if (c.cut > 0) file.inner.bytes.resize(c.cut);
        file.size = c.sized ? static_cast<int32_t>(file.inner.bytes.size()) : -1;
        ChoosingObserver observer;
        observer.choices = c.choices;
        largestArray = 0;
        EXPECT_EQ(ReadPasses(&file, &observer), c.expected) << c.what;
        EXPECT_EQ(readImp->bindings.Count(), c.bound) << c.what;
        // Memory follows the bytes that arrive, not the size a record claims.
        EXPECT_LT(largestArray, size_t{1} << 20) << c.what;
        // Bytes the file tells it does not hold are neither offered nor allocated.
        if (c.sized && c.expected == kEndOfData) {
            EXPECT_TRUE(observer.asked.empty()) << c.what;
        }
    }
}

TEST_F(ValueTest, RecordsWithTheSameKeyAreAppendedInFileOrder) {
    BindValue(node, Key(node, "a"), MemOf(Pattern(5, 24)));
    BindValue(other, Key(other, "a"), MemOf(Pattern(6, 25)));
    StoreStream file;
    ASSERT_EQ(WritePasses(&file), kOk);
    // The second record names the first's owner too.
    const size_t second = 4 + 2 * (16 + 4) + 16 + 4 + (16 + 4 + 4 + 3 + 4 + 5) + 16;
    const int32_t firstOwner = 1;
    std::memcpy(file.bytes.data() + second, &firstOwner, 4);
    ChoosingObserver observer;
    observer.choices = {kValueToMemory};
    ASSERT_EQ(ReadPasses(&file, &observer), kOk);
    ASSERT_EQ(readImp->bindings.Count(), 2);
    EXPECT_EQ(readImp->bindings[1].owner, ReadNode(0));
    EXPECT_EQ(Drain(readImp->bindingStreams[1]), Pattern(6, 25));
}

// ---------------------------------------------------------------------------------------------
// Values in the store's own file

// A save into the store writes values around the store's blocks; the binding's window, and the
// window a load in mode 1 makes, read exactly the value's bytes, and the load skips them
// through the flow.
TEST_F(ValueTest, ValuesSplitByABlockAreWindowedThroughTheFlow) {
    const int32_t blocker = imp->fixedBlocks.NewChainId();
    imp->fixedBlocks.Add(kFirstBlockPosition + 100, 50, blocker);
    store.Fill(kFirstBlockPosition + 100, 50, 0xEE);
    const Bytes a = Pattern(300, 26);
    const Bytes b = Pattern(40, 27);
    BindValue(node, Key(node, "a"), MemOf(a));
    BindValue(node, Key(node, "b"), MemOf(b));
    const int32_t at = kFirstBlockPosition - 60;
    ASSERT_EQ(WritePasses(&store, 1, at), kOk);

    EXPECT_EQ(Bytes(store.bytes.begin() + kFirstBlockPosition + 100,
                    store.bytes.begin() + kFirstBlockPosition + 150),
              Bytes(50, 0xEE));
    PStream* window = imp->bindingStreams[0];
    ASSERT_NE(dynamic_cast<PStoreWindow*>(window), nullptr);
    EXPECT_EQ(Drain(window), a);
    window->Seek(0, 0);
    EXPECT_EQ(Drain(window), a);
    EXPECT_EQ(Drain(imp->bindingStreams[1]), b);

    ASSERT_EQ(ReadPasses(&store, nullptr, 1, at), kOk);
    ASSERT_EQ(readImp->bindings.Count(), 2);
    EXPECT_EQ(Drain(readImp->bindingStreams[0]), a);
    EXPECT_EQ(Drain(readImp->bindingStreams[1]), b);
    PStreamInfo info{};
    readImp->bindingStreams[0]->GetInfo(&info);
    EXPECT_EQ(info.size, 300);
}

TEST_F(ValueTest, AStoreWindowReadsAndWritesOnlyItsRuns) {
    PFixedBlocks map;
    map.Add(110, 10, 1);
    store.Fill(0, 200, 0);
    PStoreWindow* window = PStoreWindow::Make(&store, &map, 100, 30);
    ASSERT_NE(window, nullptr);
    const Bytes value = Pattern(40, 28);
    int32_t taken = 0;
    EXPECT_EQ(window->Write(value.data(), 40, &taken), kOk);
    EXPECT_EQ(taken, 30);
    EXPECT_EQ(Bytes(store.bytes.begin() + 110, store.bytes.begin() + 120), Bytes(10, 0));
    EXPECT_EQ(store.bytes[140], 0);
    EXPECT_EQ(window->Seek(5, 1), kOk);
    EXPECT_EQ(window->Tell(), 25);
    EXPECT_EQ(Drain(window), Bytes(value.begin() + 25, value.begin() + 30));
    uint8_t byte = 0;
    int32_t got = 0;
    EXPECT_EQ(window->Read(&byte, 1, &got), kEndOfData);
    window->Release();
    EXPECT_EQ(PStoreWindow::Make(&store, nullptr, INT32_MAX - 10, 20), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Round trips through Save and LoadAdb

class ValueTripTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int version = kInterfaceVersion;
        ASSERT_EQ(VekInitialize(&engine, &version), kOk);
        InstallAdbOsal();
    }
    void TearDown() override {
        for (PAdb* adb : adbs) engine->ReleaseAdb(adb);
        VekFinalize(engine);
    }

    PAdb* NewAdb(PStream* store) {
        PAdb* adb = nullptr;
        EXPECT_EQ(engine->NewAdb(0, store, &adb), kOk);
        adbs.push_back(adb);
        return adb;
    }
    // The root node of a new adb.
    PNode* NewRootNode(PStream* store) {
        PAdb* adb = NewAdb(store);
        PNode* node = adb->CreateNode("n", nullptr);
        adb->SetRootNode(0, node);
        return node;
    }
    PAdb* Load(PStream* source, int mode, PLoadObserver* observer, int expected = kOk) {
        source->Seek(0, 0);
        PAdb* adb = nullptr;
        EXPECT_EQ(engine->LoadAdb(0, source, mode, observer, &adb), expected);
        if (adb != nullptr) adbs.push_back(adb);
        return adb;
    }
    // A temporary file holding what the store holds, as a host would copy a saved store.
    static PStream* CopyOf(PStream* store) {
        PStreamInfo info{};
        store->GetInfo(&info);
        PTmpStream* copy = new PTmpStream();
        store->Seek(0, 0);
        EXPECT_EQ(CopyStream(copy, store, info.size), kOk);
        return copy;
    }
    static void SetOwned(PNode* node, const char* name, const Bytes& bytes) {
        PVal v;
        v.SetStream(MemOf(bytes), 1);
        node->SetProperty(name, v);
    }
    // A Stream value of the bytes, copied into a chain of the node's store; the chain's start.
    static int32_t SetStored(PNode* node, const char* name, const Bytes& bytes) {
        PMemStream* source = MemOf(bytes);
        PVal v;
        v.SetStream(source, 0);
        EXPECT_EQ(node->SetProperty(name, v), kOk);
        source->Release();
        return IdOf(v);
    }
    // The property's bytes, handed out once; empty when none.
    static Bytes Take(PNode* node, const char* name, PValKind* kind = nullptr) {
        PVal out;
        if (node->GetProperty(name, &out) != kOk) return {};
        if (kind != nullptr) *kind = out.kind;
        PStream* s = StreamOf(out);
        if (s == nullptr) return {};
        Bytes bytes = Drain(s);
        s->Release();
        return bytes;
    }
    static Bytes TakeAt(PNode* node, int32_t index) {
        PVal out;
        if (node->GetPropertyAt(index, &out) != kOk || StreamOf(out) == nullptr) return {};
        Bytes bytes = Drain(StreamOf(out));
        StreamOf(out)->Release();
        return bytes;
    }

    // A store that outlives the adbs, which release it at their end.
    StoreStream* NewStore() {
        stores.push_back(std::make_unique<StoreStream>());
        return stores.back().get();
    }

    PEngine* engine = nullptr;
    std::vector<std::unique_ptr<StoreStream>> stores;
    std::vector<PAdb*> adbs;
};

TEST_F(ValueTripTest, TwoSavesInARowBothHoldTheValue) {
    PAdb* adb = NewAdb(nullptr);
    PNode* node = adb->CreateNode("n", nullptr);
    adb->SetRootNode(0, node);
    const Bytes named = Pattern(3000, 30);
    const Bytes positional = Pattern(200, 31);
    SetOwned(node, "v", named);
    PVal v;
    v.SetStream(MemOf(positional), 1);
    node->SetPropertyAt(0, v);

    StoreStream first;
    StoreStream second;
    ASSERT_EQ(adb->Save(&first, 0), kOk);
    ASSERT_EQ(adb->Save(&second, 0), kOk);
    for (int32_t choice : {kValueToMemory, kValueToTempFile}) {
        for (StoreStream* file : {&first, &second}) {
            ChoosingObserver observer;
            observer.choices = {choice};
            PAdb* loaded = Load(file, 0, &observer);
            ASSERT_NE(loaded, nullptr);
            PNode* back = loaded->GetRootNode(0);
            EXPECT_EQ(Take(back, "v"), named) << choice;
            EXPECT_EQ(TakeAt(back, 0), positional) << choice;
        }
    }
    EXPECT_EQ(Take(node, "v"), named);
}

TEST_F(ValueTripTest, AStoreKeepsChainsAndBindingsThroughSavesAndModeOneLoads) {
    PTmpStream* store = new PTmpStream();
    PAdb* adb = NewAdb(store);
    PNode* node = adb->CreateNode("n", nullptr);
    adb->SetRootNode(0, node);
    const Bytes chained = Pattern(5000, 32);
    const Bytes owned = Pattern(3000, 33);
    const Bytes large = Pattern(130000, 34);
    PMemStream* source = MemOf(chained);
    PVal v;
    v.SetStream(source, 0);
    ASSERT_EQ(node->SetProperty("c", v), kOk);
    source->Release();
    SetOwned(node, "o", owned);
    v.SetStream(MemOf(large), 1);
    node->SetPropertyAt(0, v);

    ASSERT_EQ(adb->Save(nullptr, 0), kOk);
    ASSERT_EQ(adb->Save(nullptr, 0), kOk);  // copies its windows out and writes itself again
    PStream* file = CopyOf(store);
    PAdb* loaded = Load(file, 1, nullptr);
    ASSERT_NE(loaded, nullptr);
    PNode* back = loaded->GetRootNode(0);
    // A chain stored now lands past the file the store holds.
    const Bytes later = Pattern(20000, 35);
    source = MemOf(later);
    v.SetStream(source, 0);
    back->SetProperty("later", v);
    source->Release();
    ASSERT_EQ(loaded->Save(nullptr, 0), kOk);

    PStream* again = CopyOf(static_cast<PTmpStream*>(file));
    PAdb* reloaded = Load(again, 1, nullptr);
    ASSERT_NE(reloaded, nullptr);
    PNode* last = reloaded->GetRootNode(0);
    PValKind kind = PValKind::Empty;
    EXPECT_EQ(Take(last, "c", &kind), chained);
    EXPECT_EQ(kind, PValKind::Stream);
    EXPECT_EQ(Take(last, "later"), later);
    EXPECT_EQ(Take(last, "o", &kind), owned);
    EXPECT_EQ(kind, PValKind::OwnedStream);
    EXPECT_EQ(TakeAt(last, 0), large);
    EXPECT_EQ(Take(back, "c"), chained);
    EXPECT_EQ(Take(back, "o"), owned);

    // In mode 0 the owned values come through the observer; a chain stays a position, with no
    // store to open it in.
    ChoosingObserver observer;
    observer.choices = {kValueToMemory};
    PStream* copy = CopyOf(static_cast<PTmpStream*>(again));
    PAdb* plain = Load(copy, 0, &observer);
    copy->Release();
    ASSERT_NE(plain, nullptr);
    PNode* flat = plain->GetRootNode(0);
    EXPECT_EQ(Take(flat, "o"), owned);
    EXPECT_EQ(TakeAt(flat, 0), large);
    PVal out;
    ASSERT_EQ(flat->GetProperty("c", &out), kOk);
    EXPECT_EQ(out.kind, PValKind::StoredStream);
    EXPECT_EQ(IdOf(out), kFirstBlockPosition);
}

// A save into the store lays its file around every chain of the store, that of a node no root
// reaches too, and lists them all in its block map, so that a load skips them as the save did.
// The saving adb keeps that chain; a loaded adb keeps only the chains its values name, so that
// one loaded without its store saves through a filter once none is left.
TEST_F(ValueTripTest, ALoadedAdbKeepsTheChainsItsValuesNameAndTheSaverKeepsAll) {
    PTmpStream* store = new PTmpStream();
    PNode* root = NewRootNode(store);
    PAdb* adb = root->GetAdb();
    PNode* loose = adb->CreateNode("loose", nullptr);
    const Bytes looseValue = Pattern(3000, 55);
    const int32_t looseChain = SetStored(loose, "v", looseValue);
    ASSERT_EQ(looseChain, kFirstBlockPosition);
    const Bytes named = Pattern(2000, 56);
    struct Step {
        const char* what;
        int32_t blob;  // bytes of a blob in the root's record, which sizes the file
        std::function<void()> change;
        std::vector<int32_t> kept;  // the starts of the extents a loaded adb keeps
    };
    const Step steps[] = {
        {"a short file", 100, [] {}, {}},
        {"a file that grows past the loose chain", 20000, [] {}, {}},
        {"the same file again", 20000, [] {}, {}},
        {"a file that shrinks below it again", 100, [] {}, {}},
        {"a chain the root names",
         100,
         [&] { SetStored(root, "named", named); },
         {looseChain + 3000}},
        {"the loose node linked",
         100,
         [&] { adb->Link(root, loose, 1.0f); },
         {looseChain, looseChain + 3000}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const Bytes blob = Pattern(step.blob, 57);
        PVal v;
        v.SetBlob(step.blob, blob.data());
        root->SetProperty("blob", v);
        ASSERT_EQ(adb->Save(nullptr, 0), kOk);
        EXPECT_EQ(static_cast<PAdbImp*>(adb)->fixedBlocks.FindByStart(looseChain), 0);
        EXPECT_EQ(Take(loose, "v"), looseValue);

        PAdb* loaded = Load(CopyOf(store), 1, nullptr);
        ASSERT_NE(loaded, nullptr);
        const PFixedBlocks& map = static_cast<PAdbImp*>(loaded)->fixedBlocks;
        std::vector<int32_t> kept;
        for (int i = 0; i < map.GetCount(); ++i) kept.push_back(map.GetEntry(i).start);
        EXPECT_EQ(kept, step.kept);
        PNode* back = loaded->GetRootNode(0);
        PVal got;
        ASSERT_EQ(back->GetProperty("blob", &got), kOk);
        Bytes gotBlob(step.blob);
        int32_t length = step.blob;
        got.GetBlob(length, gotBlob.data());
        EXPECT_EQ(gotBlob, blob);
        EXPECT_EQ(Take(back, "named"), Take(root, "named"));

        PStream* file = CopyOf(store);
        PAdb* plain = Load(file, 0, nullptr);
        file->Release();
        ASSERT_NE(plain, nullptr);
        StoreStream filtered;
        EXPECT_EQ(plain->SaveFiltered(&filtered, NewEncoder(engine, 1), 0),
                  step.kept.empty() ? kOk : kFilterRefused);
    }
    PAdb* last = Load(CopyOf(store), 1, nullptr);
    ASSERT_NE(last, nullptr);
    auto* top = static_cast<PNodeImp*>(last->GetRootNode(0));
    ASSERT_EQ(top->links.Count(), 1);
    EXPECT_EQ(Take(top->links[0].node, "v"), looseValue);
}

// An adb loaded in mode 0 from a store's file keeps the file's block map but has no store. A
// stored value that goes there, removed, replaced or with its node, takes its chain out of the
// map without a report; once no chain is left the adb saves through a filter. A stored value of
// no bytes has no chain: it is fetched as it is and goes without a report, there and in the adb
// that stored it.
TEST_F(ValueTripTest, AStoredValueGoesFromAnAdbLoadedWithoutItsStore) {
    PTmpStream* store = new PTmpStream();
    PAdb* adb = NewAdb(store);
    PNode* a = adb->CreateNode("a", nullptr);
    PNode* b = adb->CreateNode("b", nullptr);
    adb->SetRootNode(0, a);
    adb->SetRootNode(1, b);
    SetStored(a, "kept", Pattern(3000, 52));
    SetStored(a, "c", Pattern(2000, 53));
    SetStored(b, "c", Pattern(1000, 54));
    // Fetched and removed once, and kept for the loads below.
    const auto fetchesItsNoChain = [](PNode* node) {
        PVal out;
        return node->GetProperty("e", &out) == kOk && out.kind == PValKind::StoredStream &&
               IdOf(out) == -1;
    };
    {
        ReportCounter reports;
        for (int round = 0; round < 2; ++round) {
            SetStored(a, "e", Bytes{});
            EXPECT_TRUE(fetchesItsNoChain(a));
            if (round == 0) {
                EXPECT_EQ(a->RemoveProperty("e"), kOk);
            }
        }
        EXPECT_EQ(reports.Count(), 0);
    }
    ASSERT_EQ(adb->Save(nullptr, 0), kOk);

    struct Case {
        const char* what;
        int32_t root;  // whose "c" goes
        std::function<int32_t(PAdb*, PNode*)> change;
    };
    const Case cases[] = {
        {"removed", 0, [](PAdb*, PNode* n) { return n->RemoveProperty("c"); }},
        {"replaced", 0,
         [](PAdb*, PNode* n) {
             PVal v;
             v.SetInt(1);
             return n->SetProperty("c", v);
         }},
        {"with its node", 1, [](PAdb* in, PNode* n) { return in->DeleteNode(n); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PStream* file = CopyOf(store);
        PAdb* loaded = Load(file, 0, nullptr);
        file->Release();
        ASSERT_NE(loaded, nullptr);
        const PFixedBlocks& map = static_cast<PAdbImp*>(loaded)->fixedBlocks;
        ASSERT_EQ(map.GetCount(), 3);
        PNode* node = loaded->GetRootNode(c.root);
        PVal stored;
        ASSERT_EQ(node->GetProperty("c", &stored), kOk);
        ASSERT_EQ(stored.kind, PValKind::StoredStream);
        ReportCounter reports;
        EXPECT_EQ(c.change(loaded, node), kOk);
        EXPECT_EQ(reports.Count(), 0);
        EXPECT_EQ(map.GetCount(), 2);
        EXPECT_EQ(map.FindByStart(IdOf(stored)), -1);

        PNode* first = loaded->GetRootNode(0);
        EXPECT_TRUE(fetchesItsNoChain(first));
        for (PNode* n : {first, loaded->GetRootNode(1)}) {
            if (n != nullptr) n->RemoveProperty("c");
        }
        first->RemoveProperty("kept");
        first->RemoveProperty("e");
        EXPECT_EQ(reports.Count(), 0);
        EXPECT_EQ(map.GetCount(), 0);
        StoreStream filtered;
        EXPECT_EQ(loaded->SaveFiltered(&filtered, NewEncoder(engine, 1), 0), kOk);
        EXPECT_NE(Load(&filtered, 0, nullptr), nullptr);
    }
}

TEST_F(ValueTripTest, AReaderStopHandsTheAdbOutOnceWithTheValuesReadSoFar) {
    PAdb* adb = NewAdb(nullptr);
    PNode* node = adb->CreateNode("n", nullptr);
    adb->SetRootNode(0, node);
    SetOwned(node, "a", Pattern(100, 36));
    SetOwned(node, "b", Pattern(100, 37));
    StoreStream file;
    ASSERT_EQ(adb->Save(&file, 0), kOk);

    ChoosingObserver observer;
    observer.choices = {kValueToReader};
    observer.readAnswer = kReaderStop;
    PAdb* loaded = Load(&file, 0, &observer, kReaderStop);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(observer.done, 1);
    EXPECT_EQ(observer.doneResult, kReaderStop);
    EXPECT_EQ(observer.doneAdb, loaded);
    EXPECT_EQ(observer.asked, (std::vector<std::string>{"a"}));
    // "a" and "b" hold bindings that were never read: they read as skipped values, and go
    // without a report.
    PNode* back = loaded->GetRootNode(0);
    PValKind kind = PValKind::Empty;
    ReportCounter reports;
    EXPECT_EQ(Take(back, "b", &kind), Bytes{});
    EXPECT_EQ(kind, PValKind::BoundStream);
    back->RemoveProperty("b");
    EXPECT_EQ(reports.Count(), 0);

    // A value set afterwards takes none of the indices that the loaded node holds.
    PNode* fresh = loaded->CreateNode("fresh", nullptr);
    loaded->SetRootNode(1, fresh);
    const Bytes value = Pattern(33, 45);
    SetOwned(fresh, "c", value);
    StoreStream second;
    ASSERT_EQ(loaded->Save(&second, 0), kOk);
    EXPECT_EQ(Take(back, "a"), Bytes{});
    ChoosingObserver memory;
    memory.choices = {kValueToMemory};
    PAdb* reloaded = Load(&second, 0, &memory);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(Take(reloaded->GetRootNode(1), "c"), value);
    EXPECT_EQ(Take(reloaded->GetRootNode(0), "a"), Bytes{});
}

// A value of no bytes is a value like any other: the observer chooses where it goes.
TEST_F(ValueTripTest, AnEmptyValueIsOfferedToTheObserver) {
    PAdb* adb = NewAdb(nullptr);
    PNode* node = adb->CreateNode("n", nullptr);
    adb->SetRootNode(0, node);
    SetOwned(node, "empty", {});
    const Bytes full = Pattern(40, 46);
    SetOwned(node, "full", full);
    StoreStream file;
    ASSERT_EQ(adb->Save(&file, 0), kOk);

    struct Case {
        int32_t choice;
        PValKind fetched;
    };
    const Case cases[] = {
        {kValueSkip, PValKind::BoundStream},
        {kValueToMemory, PValKind::OwnedStream},
        {kValueToTempFile, PValKind::OwnedStream},
        {kValueToReader, PValKind::BoundStream},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        ChoosingObserver observer;
        observer.choices = {c.choice};
        observer.readCount = 100;
        PAdb* loaded = Load(&file, 0, &observer);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(observer.asked, (std::vector<std::string>{"empty", "full"}));
        PValKind kind = PValKind::Empty;
        EXPECT_EQ(Take(loaded->GetRootNode(0), "empty", &kind), Bytes{});
        EXPECT_EQ(kind, c.fetched);
        if (c.choice == kValueToReader) {
            EXPECT_EQ(observer.windowSizes, (std::vector<int32_t>{0, 40}));
            ASSERT_EQ(observer.handed.size(), 2u);
            EXPECT_EQ(observer.handed[1], full);
        }
    }
}

// A bound value whose node no root reaches any more is no part of the saved graph: the file
// holds its binding as a vacant slot, and the node keeps the value for a later save.
TEST_F(ValueTripTest, ABindingWhoseNodeTheSaveDoesNotReachIsWrittenVacant) {
    struct Case {
        const char* what;
        bool store;
        bool linked;  // reached through a link from the root, else a root itself
    };
    const Case cases[] = {
        {"unrooted", false, false},
        {"unlinked", false, true},
        {"unrooted, in a store", true, false},
        {"unlinked, in a store", true, true},
    };
    const Bytes value = Pattern(700, 47);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PTmpStream* store = c.store ? new PTmpStream() : nullptr;
        PAdb* adb = NewAdb(store);
        PNode* root = adb->CreateNode("root", nullptr);
        PNode* node = adb->CreateNode("n", nullptr);
        adb->SetRootNode(0, root);
        auto reach = [&](bool on) {
            if (!c.linked) {
                adb->SetRootNode(1, on ? node : nullptr);
            } else if (on) {
                adb->Link(root, node, 1.0f);
            } else {
                adb->Unlink(root, node);
            }
        };
        // Saves, and loads what the save wrote: a copy of the store in mode 1, else the file in
        // mode 0 with every value in memory. The node the loaded root reaches, or null.
        auto saveAndLoad = [&](PNode** reached) {
            StoreStream file;
            EXPECT_EQ(adb->Save(c.store ? nullptr : &file, 0), kOk);
            ChoosingObserver memory;
            memory.choices = {kValueToMemory};
            PAdb* loaded = c.store ? Load(CopyOf(store), 1, nullptr) : Load(&file, 0, &memory);
            if (loaded == nullptr) return loaded;
            auto* top = static_cast<PNodeImp*>(loaded->GetRootNode(0));
            *reached = c.linked ? (top->links.Count() > 0 ? top->links[0].node : nullptr)
                                : loaded->GetRootNode(1);
            return loaded;
        };
        PNode* reached = nullptr;
        reach(true);
        SetOwned(node, "v", value);
        ASSERT_NE(saveAndLoad(&reached), nullptr);

        reach(false);
        PAdb* without = saveAndLoad(&reached);
        ASSERT_NE(without, nullptr);
        EXPECT_EQ(reached, nullptr);
        const auto* loaded = static_cast<PAdbImp*>(without);
        ASSERT_EQ(loaded->bindings.Count(), 1);
        EXPECT_EQ(loaded->bindings[0].owner, nullptr);

        reach(true);
        ASSERT_NE(saveAndLoad(&reached), nullptr);
        ASSERT_NE(reached, nullptr);
        EXPECT_EQ(Take(reached, "v"), value);

        // Once the node is gone, so is its binding.
        reach(false);
        ASSERT_NE(saveAndLoad(&reached), nullptr);
        adb->DeleteNode(node);
        ASSERT_NE(saveAndLoad(&reached), nullptr);
        EXPECT_EQ(reached, nullptr);
    }
}

// A writer whose value pass writes every binding's owner by reference numbers there the owners
// that no root reaches, and writes their records after the bindings, with what they reach. Such a
// file, saved into the writer's store, loads in either mode with every reached node and value and
// without those nodes: their values' bytes are skipped, no binding names them and no observer
// hears of them. Saved again by this library, it loads back the same. A reader's stop ends the
// load as for any file.
TEST_F(ValueTripTest, AValuePassHoldingNodesNoRootReachesLoadsWithoutThem) {
    PTmpStream* store = new PTmpStream();
    PAdb* writer = NewAdb(store);
    PNode* gone = writer->CreateNode("gone", nullptr);
    PNode* far = writer->CreateNode("far", nullptr);
    PNode* kept = writer->CreateNode("kept", nullptr);
    writer->SetRootNode(0, gone);
    writer->SetRootNode(1, kept);
    ASSERT_EQ(writer->Link(gone, far, 0.5f), kOk);
    const Bytes keptValue = Pattern(900, 52);
    const Bytes keptAt0 = Pattern(40, 53);
    const Bytes keptChain = Pattern(600, 54);
    SetOwned(gone, "v", Pattern(300, 50));
    SetOwned(far, "v", Pattern(70, 51));
    SetOwned(kept, "v", keptValue);
    PVal at;
    at.SetStream(MemOf(keptAt0), 1);
    ASSERT_EQ(kept->SetPropertyAt(0, at), kOk);
    const int32_t keptChainStart = SetStored(kept, "chain", keptChain);
    SetStored(far, "chain", Pattern(500, 55));
    // The first save binds every value, gone's first and far's last; then gone is unrooted and
    // the peer saves into the store. Its values are read out of the store, so the file goes
    // into a copy of it.
    ASSERT_EQ(writer->Save(nullptr, 0), kOk);
    ASSERT_EQ(writer->SetRootNode(0, nullptr), kOk);
    std::unique_ptr<PStream, void (*)(PStream*)> peer(CopyOf(store),
                                                      [](PStream* s) { s->Release(); });
    ASSERT_EQ(PeerSave(writer, peer.get()), kOk);

    // What the writer holds that a root reaches; the values are handed out, so this comes last.
    auto expectKept = [&](PAdb* adb, int mode) {
        EXPECT_EQ(adb->GetRootNode(0), nullptr);
        PNode* node = adb->GetRootNode(1);
        ASSERT_NE(node, nullptr);
        PStr name;
        node->GetName(&name);
        EXPECT_STREQ(name.Text(), "kept");
        EXPECT_EQ(static_cast<PNodeImp*>(node)->links.Count(), 0);
        const auto* imp = static_cast<PAdbImp*>(adb);
        for (int32_t i = 0; i < imp->bindings.Count(); ++i) {
            EXPECT_TRUE(imp->bindings[i].owner == nullptr || imp->bindings[i].owner == node) << i;
        }
        EXPECT_EQ(Take(node, "v"), keptValue);
        EXPECT_EQ(TakeAt(node, 0), keptAt0);
        PValKind kind = PValKind::Empty;
        const Bytes chain = Take(node, "chain", &kind);
        if (mode == 1) {
            EXPECT_EQ(chain, keptChain);
        } else {
            EXPECT_EQ(kind, PValKind::StoredStream);  // no store to read it from
        }
    };
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode == 0 ? "mode 0" : "mode 1");
        PStream* source = CopyOf(peer.get());
        ChoosingObserver observer;
        observer.choices = {kValueToMemory};
        PAdb* loaded = Load(source, mode, &observer);
        if (mode == 0) source->Release();
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(observer.nodesLoaded, std::vector<PNode*>{loaded->GetRootNode(1)});
        // The dropped node's chain goes with it.
        const PFixedBlocks& map = static_cast<PAdbImp*>(loaded)->fixedBlocks;
        ASSERT_EQ(map.GetCount(), 1);
        EXPECT_EQ(map.GetEntry(0).start, keptChainStart);
        EXPECT_EQ(observer.asked.size(), mode == 0 ? 2u : 0u);

        // Into its store after a mode 1 load, else into a file.
        StoreStream again;
        ASSERT_EQ(loaded->Save(mode == 1 ? nullptr : &again, 0), kOk);
        ChoosingObserver memory;
        memory.choices = {kValueToMemory};
        PStream* copy = mode == 1 ? CopyOf(source) : nullptr;
        PAdb* reloaded = Load(mode == 1 ? copy : &again, mode, &memory);
        ASSERT_NE(reloaded, nullptr);
        expectKept(loaded, mode);
        expectKept(reloaded, mode);
    }
    ChoosingObserver stopper;
    stopper.choices = {kValueToReader};
    stopper.readAnswer = kReaderStop;
    PStream* source = CopyOf(peer.get());
    EXPECT_NE(Load(source, 0, &stopper, kReaderStop), nullptr);
    source->Release();
    EXPECT_EQ(stopper.asked.size(), 1u);
    writer->DeleteNode(gone);
    writer->DeleteNode(far);
}

// A binding its value let go is taken by the next new one: replacing a value and saving, again
// and again, keeps the file the same size, in the adb that made it and in one loaded from it.
TEST_F(ValueTripTest, AReplacedValueLeavesItsSlotToTheNext) {
    PAdb* adb = NewAdb(nullptr);
    PNode* node = adb->CreateNode("n", nullptr);
    adb->SetRootNode(0, node);
    std::vector<size_t> sizes;
    Bytes last;
    for (int i = 0; i < 20; ++i) {
        SetOwned(node, "v", Pattern(50, static_cast<uint8_t>(i)));
        StoreStream file;
        ASSERT_EQ(adb->Save(&file, 0), kOk);
        sizes.push_back(file.bytes.size());
        last = file.bytes;
    }
    EXPECT_EQ(sizes, std::vector<size_t>(sizes.size(), sizes[0]));

    StoreStream file;
    file.bytes = last;
    ChoosingObserver memory;
    memory.choices = {kValueToMemory};
    PAdb* loaded = Load(&file, 0, &memory);
    ASSERT_NE(loaded, nullptr);
    const Bytes replaced = Pattern(50, 99);
    SetOwned(loaded->GetRootNode(0), "v", replaced);
    StoreStream again;
    ASSERT_EQ(loaded->Save(&again, 0), kOk);
    EXPECT_EQ(again.bytes.size(), sizes[0]);
    PAdb* reloaded = Load(&again, 0, &memory);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(Take(reloaded->GetRootNode(0), "v"), replaced);
}

// A save into the store that fails late leaves windows over what it wrote, past the end of the
// file saved before; new chains keep off them.
TEST_F(ValueTripTest, AChainStoredAfterAFailedSaveLandsPastWhatThatSaveWrote) {
    const Bytes big = Pattern(12000, 39);
    // A small value saved, then a big one saved: the second save's writes, failing at `fail`.
    auto scenario = [&](StoreStream* store, int fail) {
        PAdb* adb = NewAdb(store);
        PNode* node = adb->CreateNode("n", nullptr);
        adb->SetRootNode(0, node);
        SetOwned(node, "a", Pattern(10, 41));
        EXPECT_EQ(adb->Save(nullptr, 0), kOk);
        SetOwned(node, "a", big);
        store->writes.clear();
        store->failingWrite = fail;
        const int result = adb->Save(nullptr, 0);
        store->failingWrite = -1;
        return std::make_pair(node, result);
    };
    StoreStream* dry = NewStore();
    ASSERT_EQ(scenario(dry, -1).second, kOk);
    // The last word of the value pass's end record fails.
    const auto [node, result] = scenario(NewStore(), static_cast<int>(dry->writes.size()) - 1);
    ASSERT_EQ(result, kWriteFailed);

    PMemStream* source = MemOf(Pattern(3000, 40));
    PVal v;
    v.SetStream(source, 0);
    node->SetProperty("c", v);
    source->Release();
    EXPECT_GT(IdOf(v), 12000);
    EXPECT_EQ(Take(node, "a"), big);
}

// Nothing but the store's first chain bounds the file's header, user block and block map, which
// a load reads before it knows where the chains lie: a head that would reach the chain is refused
// with nothing written.
TEST_F(ValueTripTest, AHeadMayPassTheBlockAreaButNotReachTheFirstChain) {
    PTmpStream* store = new PTmpStream();
    PNode* node = NewRootNode(store);
    PAdb* adb = node->GetAdb();
    const Bytes owned = Pattern(64, 38);
    SetOwned(node, "o", owned);
    const Bytes user(12000, 'u');
    adb->SetUserData(user.data(), static_cast<int32_t>(user.size()));
    ASSERT_EQ(adb->Save(nullptr, 0), kOk);
    // A chain stored now lands past that file; the same head still ends before it.
    const Bytes chained = Pattern(3000, 39);
    const int32_t chainStart = SetStored(node, "c", chained);
    ASSERT_GT(chainStart, 12000);
    ASSERT_EQ(adb->Save(nullptr, 0), kOk);
    auto expectLoads = [&](const Bytes& userData) {
        PAdb* loaded = Load(CopyOf(store), 1, nullptr);
        ASSERT_NE(loaded, nullptr);
        Bytes got(loaded->GetUserData(nullptr, 0));
        loaded->GetUserData(got.data(), static_cast<int32_t>(got.size()));
        EXPECT_EQ(got, userData);
        EXPECT_EQ(Take(loaded->GetRootNode(0), "o"), owned);
        EXPECT_EQ(Take(loaded->GetRootNode(0), "c"), chained);
    };
    expectLoads(user);

    // 12 header bytes, the length word, the block and the map's count and extent: ending at the
    // chain's start still fits.
    ASSERT_EQ(static_cast<PAdbImp*>(adb)->fixedBlocks.GetCount(), 1);
    const Bytes reaching(chainStart - 16 - 16 + 1, 'r');
    adb->SetUserData(reaching.data(), static_cast<int32_t>(reaching.size()));
    PStreamInfo before{};
    store->GetInfo(&before);
    EXPECT_EQ(adb->Save(nullptr, 0), kAbsent);
    PStreamInfo after{};
    store->GetInfo(&after);
    EXPECT_EQ(after.size, before.size);
    expectLoads(user);

    adb->SetUserData(reaching.data(), static_cast<int32_t>(reaching.size()) - 1);
    EXPECT_EQ(adb->Save(nullptr, 0), kOk);
    expectLoads(Bytes(reaching.begin(), reaching.end() - 1));
    EXPECT_EQ(Take(node, "o"), owned);

    // A mode-0 load keeps the file's block map without its store, and its saves flow around
    // the same chain: the same head is refused there too.
    PStream* copy = CopyOf(store);
    ChoosingObserver keep;
    keep.choices = {kValueToMemory};
    PAdb* storeless = Load(copy, 0, &keep);
    copy->Release();
    ASSERT_NE(storeless, nullptr);
    ASSERT_EQ(static_cast<PAdbImp*>(storeless)->fixedBlocks.GetCount(), 1);
    storeless->SetUserData(reaching.data(), static_cast<int32_t>(reaching.size()));
    StoreStream refused;
    EXPECT_EQ(storeless->Save(&refused, 0), kAbsent);
    EXPECT_TRUE(refused.bytes.empty());
    storeless->SetUserData(reaching.data(), static_cast<int32_t>(reaching.size()) - 1);
    StoreStream fits;
    ASSERT_EQ(storeless->Save(&fits, 0), kOk);
    ChoosingObserver keepAgain;
    keepAgain.choices = {kValueToMemory};
    PAdb* again = Load(&fits, 0, &keepAgain);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Take(again->GetRootNode(0), "o"), owned);
}

// An observer handed a value (1003) may read any part of it; the load skips the rest, counting
// through the window, also where the stream beneath cannot tell where it stands (a compressed
// body).
TEST_F(ValueTripTest, WhatAReaderLeavesOfAValueIsSkippedInPlainAndCompressedFiles) {
    PNode* node = NewRootNode(nullptr);
    PAdb* adb = node->GetAdb();
    const Bytes a = Pattern(3000, 42);
    const Bytes b = Pattern(50, 43);
    SetOwned(node, "a", a);
    SetOwned(node, "b", b);
    StoreStream plain;
    ASSERT_EQ(adb->Save(&plain, 0), kOk);
    StoreStream packed;
    ASSERT_EQ(adb->SaveFiltered(&packed, NewEncoder(engine, 6), 0), kOk);
    for (StoreStream* file : {&plain, &packed}) {
        for (const int32_t readCount : {0, 7, 3000, 4000}) {
            SCOPED_TRACE(testing::Message()
                         << (file == &plain ? "plain " : "packed ") << readCount);
            ChoosingObserver observer;
            observer.choices = {kValueToReader};
            observer.readCount = readCount;
            PAdb* loaded = Load(file, 0, &observer);
            ASSERT_NE(loaded, nullptr);
            const auto prefix = [&](const Bytes& value) {
                return Bytes(value.begin(),
                             value.begin() + std::min<size_t>(readCount, value.size()));
            };
            EXPECT_EQ(observer.handed, (std::vector<Bytes>{prefix(a), prefix(b)}));
            EXPECT_EQ(observer.windowSizes, (std::vector<int32_t>{3000, 50}));
            EXPECT_EQ(observer.done, 1);
            EXPECT_EQ(observer.doneResult, kOk);
        }
    }
}

// A target that takes at most 3 bytes per write: the save writes on until each transfer is
// whole, filtered or not, and the file loads back with its values.
TEST_F(ValueTripTest, ATargetThatTakesPartOfEachWriteGetsTheWholeFile) {
    PNode* node = NewRootNode(nullptr);
    PAdb* adb = node->GetAdb();
    const Bytes value = Pattern(5000, 44);
    SetOwned(node, "v", value);
    for (const bool filtered : {false, true}) {
        SCOPED_TRACE(filtered);
        ProbeStream target;
        target.maxPerWrite = 3;
        EXPECT_EQ(
            filtered ? adb->SaveFiltered(&target, NewEncoder(engine, 6), 0) : adb->Save(&target, 0),
            kOk);
        ChoosingObserver observer;
        observer.choices = {kValueToMemory};
        PAdb* loaded = Load(&target, 0, &observer);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(Take(loaded->GetRootNode(0), "v"), value);
    }
    EXPECT_EQ(Take(node, "v"), value);
}

// A bound value fetched out of the store is the caller's: later saves into the store rewrite
// the file where its bytes lay, and it still reads its own bytes, from where it stood and again
// from its start.
TEST_F(ValueTripTest, AFetchedValueKeepsItsBytesThroughLaterSavesIntoTheStore) {
    StoreStream* store = NewStore();
    PNode* node = NewRootNode(store);
    PAdb* adb = node->GetAdb();
    const Bytes a = Pattern(3000, 45);
    SetOwned(node, "a", a);
    SetOwned(node, "b", Pattern(40, 46));
    ASSERT_EQ(adb->Save(nullptr, 0), kOk);
    PVal out;
    ASSERT_EQ(node->GetProperty("a", &out), kOk);
    ASSERT_EQ(out.kind, PValKind::OwnedStream);
    PStream* fetched = StreamOf(out);
    uint8_t first[100];
    int32_t got = 0;
    ASSERT_EQ(fetched->Read(first, 100, &got), kOk);
    ASSERT_EQ(got, 100);

    const Bytes b = Pattern(5000, 47);
    SetOwned(node, "b", b);
    ASSERT_EQ(adb->Save(nullptr, 0), kOk);
    ASSERT_EQ(adb->Save(nullptr, 0), kOk);
    EXPECT_EQ(Drain(fetched), Bytes(a.begin() + 100, a.end()));
    EXPECT_EQ(fetched->Seek(0, 0), kOk);
    EXPECT_EQ(Drain(fetched), a);
    fetched->Release();

    StoreStream* copy = NewStore();
    copy->bytes = store->bytes;
    PAdb* loaded = Load(copy, 1, nullptr);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Take(loaded->GetRootNode(0), "b"), b);
    EXPECT_EQ(Take(loaded->GetRootNode(0), "a"), Bytes{});  // handed out before the saves
}

// A value read out of a chain and handed back as an owned value, elsewhere or in the chain's own
// place (which frees the chain): its stream tells the chain's length and reads from the chain's
// start, so every later save writes it whole.
TEST_F(ValueTripTest, AChainReaderHandedBackAsAnOwnedValueSavesWhole) {
    PTmpStream* store = new PTmpStream();
    PNode* node = NewRootNode(store);
    PAdb* adb = node->GetAdb();
    const Bytes chained = Pattern(5000, 48);
    SetStored(node, "c", chained);
    for (const char* name : {"copy", "c"}) {
        SCOPED_TRACE(name);
        PVal out;
        ASSERT_EQ(node->GetProperty("c", &out), kOk);
        ASSERT_EQ(out.kind, PValKind::Stream);
        PStream* reader = StreamOf(out);
        PStreamInfo info{};
        ASSERT_EQ(reader->GetInfo(&info), kOk);
        EXPECT_EQ(info.size, 5000);
        uint8_t first[10];
        int32_t got = 0;
        reader->Read(first, 10, &got);
        PVal owned;
        owned.SetStream(reader, 1);
        ASSERT_EQ(node->SetProperty(name, owned), kOk);
    }
    // Other chains take the space the freed chain leaves.
    SetStored(node, "other", Pattern(6000, 49));
    for (int save = 0; save < 3; ++save) ASSERT_EQ(adb->Save(nullptr, 0), kOk) << save;
    PAdb* loaded = Load(CopyOf(store), 1, nullptr);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Take(loaded->GetRootNode(0), "copy"), chained);
    EXPECT_EQ(Take(loaded->GetRootNode(0), "c"), chained);
    EXPECT_EQ(Take(loaded->GetRootNode(0), "other"), Pattern(6000, 49));
    EXPECT_EQ(Take(node, "copy"), chained);
}

// A writer that removes a binding by moving its last one into the freed index, and leaves the
// moved value naming the old index, writes files in which that value names no record of its
// own. They load, each value with the bytes its key holds, and save and load again.
TEST_F(ValueTripTest, AFileWhoseLastBindingMovedLoadsEveryValueByItsKey) {
    PAdb* adb = NewAdb(nullptr);
    std::vector<PNode*> nodes;
    for (const char* name : {"a", "b", "c"}) {
        nodes.push_back(adb->CreateNode(name, nullptr));
        adb->SetRootNode(static_cast<int32_t>(nodes.size()) - 1, nodes.back());
    }
    const Bytes b = Pattern(300, 52);
    const Bytes c = Pattern(5000, 53);
    SetOwned(nodes[0], "v", Pattern(100, 54));
    SetOwned(nodes[1], "v", b);
    SetOwned(nodes[2], "v", c);
    StoreStream first;
    ASSERT_EQ(adb->Save(&first, 0), kOk);  // binds a, b and c at 0, 1 and 2
    auto* imp = static_cast<PAdbImp*>(adb);
    ASSERT_EQ(imp->bindings.Count(), 3);
    // a's value goes; such a writer moves c's binding into index 0, and c's value names 2.
    nodes[0]->RemoveProperty("v");
    imp->bindings[0] = imp->bindings[2];
    imp->bindingStreams[0] = imp->bindingStreams[2];
    imp->bindings.RemoveAt(2);
    imp->bindingStreams.RemoveAt(2);
    StoreStream file;
    ASSERT_EQ(adb->Save(&file, 0), kOk);

    ChoosingObserver memory;
    memory.choices = {kValueToMemory};
    PAdb* loaded = Load(&file, 0, &memory);
    ASSERT_NE(loaded, nullptr);
    StoreStream again;
    ASSERT_EQ(loaded->Save(&again, 0), kOk);
    for (PAdb* each : {loaded, Load(&again, 0, &memory)}) {
        ASSERT_NE(each, nullptr);
        PVal none;
        EXPECT_EQ(each->GetRootNode(0)->GetProperty("v", &none), kNotFound);
        EXPECT_EQ(Take(each->GetRootNode(1), "v"), b);
        EXPECT_EQ(Take(each->GetRootNode(2), "v"), c);
    }
}

// What a fetch hands out of a bound value taken before, or of a stored value with no store to
// open it in, names the node's own binding or chain: a host that puts it back (a loop that copies
// every property) is refused, and nothing changes.
TEST_F(ValueTripTest, AFetchedBindingIndexOrChainPositionPutBackIsRefused) {
    ReportCounter reports;
    // A bound value, fetched twice: the second fetch gives its index.
    PAdb* adb = NewAdb(nullptr);
    PNode* node = adb->CreateNode("n", nullptr);
    PNode* other = adb->CreateNode("m", nullptr);
    adb->SetRootNode(0, node);
    adb->SetRootNode(1, other);
    SetOwned(node, "v", Pattern(100, 55));
    StoreStream saved;
    ASSERT_EQ(adb->Save(&saved, 0), kOk);
    ASSERT_EQ(Take(node, "v"), Pattern(100, 55));
    PVal index;
    ASSERT_EQ(node->GetProperty("v", &index), kOk);
    ASSERT_EQ(index.kind, PValKind::BoundStream);

    // A stored value of an adb loaded without its store: the fetch gives its position.
    PTmpStream* store = new PTmpStream();
    PNode* stored = NewRootNode(store);
    SetStored(stored, "c", Pattern(3000, 56));
    ASSERT_EQ(stored->GetAdb()->Save(nullptr, 0), kOk);
    PStream* copy = CopyOf(store);
    PAdb* plain = Load(copy, 0, nullptr);
    copy->Release();
    ASSERT_NE(plain, nullptr);
    PNode* flat = plain->GetRootNode(0);
    PVal position;
    ASSERT_EQ(flat->GetProperty("c", &position), kOk);
    ASSERT_EQ(position.kind, PValKind::StoredStream);

    // The node's entries with their kinds and payloads, and its adb's bindings and chains.
    auto stateOf = [](PNode* n) {
        auto* imp = static_cast<PNodeImp*>(n);
        std::string text = std::to_string(imp->positionalCount);
        for (int32_t i = 0; i < imp->properties.Count(); ++i) {
            const PVal& v = imp->properties[i].value;
            text += " " + std::to_string(imp->properties[i].key) + ":" + std::to_string(v.Kind()) +
                    ":" + std::to_string(IdOf(v));
        }
        const PAdbImp* adb = imp->adb;
        return text + " bindings " + std::to_string(adb->bindings.Count()) + " claimed " +
               std::to_string(adb->bindings.Count() > 0 && adb->IsClaimed(0)) + " extents " +
               std::to_string(adb->fixedBlocks.GetCount());
    };
    struct Case {
        const char* what;
        PNode* node;
        PVal* value;
    };
    for (const Case& c : {Case{"bound", node, &index}, Case{"stored", flat, &position}}) {
        SCOPED_TRACE(c.what);
        const PVal given = *c.value;
        const std::string before = stateOf(c.node);
        reports.Reset();
        EXPECT_EQ(c.node->SetProperty(c.node == node ? "v" : "c", *c.value), kAbsent);
        EXPECT_EQ(c.node->SetProperty("copy", *c.value), kAbsent);
        EXPECT_EQ(c.node->SetPropertyAt(0, *c.value), kAbsent);
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(3));
        EXPECT_EQ(c.value->kind, given.kind);
        EXPECT_EQ(IdOf(*c.value), IdOf(given));
        EXPECT_EQ(stateOf(c.node), before);
    }

    // The node keeps its binding: another node's new value takes another one, and is never
    // handed out as this node's.
    const Bytes theirs = Pattern(200, 57);
    SetOwned(other, "v", theirs);
    StoreStream file;
    ASSERT_EQ(adb->Save(&file, 0), kOk);
    EXPECT_EQ(Take(node, "v"), Bytes());
    ChoosingObserver memory;
    memory.choices = {kValueToMemory};
    PAdb* loaded = Load(&file, 0, &memory);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Take(loaded->GetRootNode(0), "v"), Bytes());
    EXPECT_EQ(Take(loaded->GetRootNode(1), "v"), theirs);
    EXPECT_EQ(Take(other, "v"), theirs);
}

// A store that takes only a few bytes per write holds every stored value whole; one whose write
// fails, or takes nothing, fails the call with that code and leaves no chain and no change.
TEST_F(ValueTripTest, AStoreThatTakesPartOfEachWriteHoldsWholeValues) {
    StoreStream* store = NewStore();
    store->maxPerWrite = 3;
    PNode* node = NewRootNode(store);
    PAdb* adb = node->GetAdb();
    const Bytes small = Pattern(100, 58);
    const Bytes large = Pattern(200000, 59);
    SetStored(node, "small", small);
    SetStored(node, "large", large);
    EXPECT_EQ(Take(node, "small"), small);
    EXPECT_EQ(Take(node, "large"), large);
    ASSERT_EQ(adb->Save(nullptr, 0), kOk);
    StoreStream* file = NewStore();
    file->bytes = store->bytes;
    PAdb* loaded = Load(file, 1, nullptr);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Take(loaded->GetRootNode(0), "small"), small);
    EXPECT_EQ(Take(loaded->GetRootNode(0), "large"), large);

    struct Case {
        const char* what;
        int32_t maxPerWrite;
        int failingWrite;
        int32_t expected;
    };
    const auto* imp = static_cast<PAdbImp*>(adb);
    for (const Case& c : {Case{"a failing write", 3, 5, kReadFailed},
                          Case{"a write that takes nothing", 0, -1, kWriteFailed}}) {
        SCOPED_TRACE(c.what);
        store->maxPerWrite = c.maxPerWrite;
        store->failingWrite =
            c.failingWrite < 0 ? -1 : static_cast<int>(store->writes.size()) + c.failingWrite;
        store->writeError = kReadFailed;
        const int32_t extents = imp->fixedBlocks.GetCount();
        PMemStream* source = MemOf(Pattern(500, 60));
        PVal v;
        v.SetStream(source, 0);
        EXPECT_EQ(node->SetProperty("small", v), c.expected);
        EXPECT_EQ(v.kind, PValKind::Stream);
        v.SetStream(source, 0);
        source->Seek(0, 0);
        EXPECT_EQ(node->SetPropertyAt(0, v), c.expected);
        EXPECT_EQ(node->GetPositionalCount(), 0);
        source->Release();
        EXPECT_EQ(imp->fixedBlocks.GetCount(), extents);
        store->maxPerWrite = INT32_MAX;
        store->failingWrite = -1;
        EXPECT_EQ(Take(node, "small"), small);
    }
}

// Streams fetched out of a store, a bound value and a chain's reader, outlive their adb: they
// still read their bytes once it is gone, and a seek within them answers 0 as it did before,
// whether their copy went into memory or, above 128000 bytes, into a temporary file.
TEST_F(ValueTripTest, StreamsFetchedOutOfAStoreOutliveTheAdb) {
    for (const int32_t size : {3000, 130000}) {
        SCOPED_TRACE(size);
        PTmpStream* store = new PTmpStream();
        PAdb* adb = nullptr;
        ASSERT_EQ(engine->NewAdb(0, store, &adb), kOk);
        PNode* node = adb->CreateNode("n", nullptr);
        adb->SetRootNode(0, node);
        const Bytes owned = Pattern(size, 50);
        const Bytes chained = Pattern(size, 51);
        SetOwned(node, "o", owned);
        SetStored(node, "c", chained);
        ASSERT_EQ(adb->Save(nullptr, 0), kOk);
        PVal bound;
        ASSERT_EQ(node->GetProperty("o", &bound), kOk);
        PVal reader;
        ASSERT_EQ(node->GetProperty("c", &reader), kOk);
        const std::pair<PStream*, const Bytes*> fetched[] = {{StreamOf(bound), &owned},
                                                             {StreamOf(reader), &chained}};
        for (const auto& [stream, bytes] : fetched) EXPECT_EQ(stream->Seek(10, 0), kOk);
        ASSERT_EQ(engine->ReleaseAdb(adb), kOk);
        for (const auto& [stream, bytes] : fetched) {
            EXPECT_EQ(Drain(stream), Bytes(bytes->begin() + 10, bytes->end()));
            EXPECT_EQ(stream->Seek(size - 5, 0), kOk);
            EXPECT_EQ(stream->Tell(), size - 5);
            EXPECT_EQ(Drain(stream), Bytes(bytes->end() - 5, bytes->end()));
            EXPECT_EQ(stream->Seek(0, 0), kOk);
            EXPECT_EQ(Drain(stream), *bytes);
            stream->Release();
        }
    }
}

// A stream that a fetch handed out reads the store until the store's bytes under it change; then
// it takes a copy of its own. When that copy fails, what needed it answers the failure and
// changes nothing: the stream reads the store as before, and the same call succeeds once the
// store reads again. Deleting the node cannot fail: its chain then stays for the reader.
TEST_F(ValueTripTest, AStreamWhoseCopyOutOfTheStoreFailsKeepsItsBytes) {
    const Bytes chained = Pattern(4000, 60);
    const Bytes positional = Pattern(3000, 61);
    const Bytes owned = Pattern(2000, 62);
    struct Case {
        const char* what;
        const char* fetched;  // the value the host holds a stream of (null: position 0)
        bool handedBack;      // given back to its node as an owned value
        std::function<int32_t(PAdb*, PNode*)> change;
        bool removes;  // the fetched value: then no flag or value changes on failure
        bool fails;    // while the store cannot be read
    };
    const auto save = [](PAdb* adb, PNode*) { return adb->Save(nullptr, 0); };
    const Case cases[] = {
        {"a save, the bound value held by the host", "o", false, save, false, true},
        {"a save, the bound value handed back", "o", true, save, false, true},
        {"removing the chain's value", "c", false,
         [](PAdb*, PNode* n) { return n->RemoveProperty("c"); }, true, true},
        {"replacing it", "c", false,
         [](PAdb*, PNode* n) {
             PVal v;
             v.SetInt(5);
             return n->SetProperty("c", v);
         },
         true, true},
        {"removing a positional one", nullptr, false,
         [](PAdb*, PNode* n) { return n->RemovePropertyAt(0); }, true, true},
        {"deleting the node", "c", false, [](PAdb* adb, PNode* n) { return adb->DeleteNode(n); },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreStream* store = NewStore();
        PAdb* adb = NewAdb(store);
        PNode* node = adb->CreateNode("n", nullptr);
        adb->SetRootNode(0, node);
        SetStored(node, "c", chained);
        PMemStream* source = MemOf(positional);
        PVal at;
        at.SetStream(source, 0);
        ASSERT_EQ(node->SetPropertyAt(0, at), kOk);
        source->Release();
        SetOwned(node, "o", owned);
        ASSERT_EQ(adb->Save(nullptr, 0), kOk);
        PVal out;
        ASSERT_EQ(c.fetched != nullptr ? node->GetProperty(c.fetched, &out)
                                       : node->GetPropertyAt(0, &out),
                  kOk);
        PStream* stream = StreamOf(out);
        ASSERT_NE(stream, nullptr);
        const Bytes& bytes = c.fetched == nullptr ? positional
                             : *c.fetched == 'c'  ? chained
                                                  : owned;
        if (c.handedBack) {
            ASSERT_EQ(node->SetProperty(c.fetched, out), kOk);
            stream = nullptr;
        }
        const PFixedBlocks& map = static_cast<PAdbImp*>(adb)->fixedBlocks;
        const int extents = map.GetCount();
        const int32_t modified = adb->GetModified();

        const auto whole = [](PStream* s) {
            s->Seek(0, 0);
            return Drain(s);
        };

        store->readError = kReadFailed;
        const int32_t failed = c.change(adb, node);
        store->readError = kOk;
        EXPECT_EQ(failed != kOk, c.fails) << failed;
        // Deleting the node frees the chain no reader reads.
        EXPECT_EQ(map.GetCount(), c.fails ? extents : extents - 1);
        if (stream != nullptr) {
            EXPECT_EQ(whole(stream), bytes);
        }
        if (!c.fails) {
            stream->Release();
            EXPECT_EQ(map.GetCount(), extents - 2) << "the kept chain goes with its reader";
            continue;
        }
        if (c.removes) {
            EXPECT_EQ(adb->GetModified(), modified);
            EXPECT_EQ(c.fetched != nullptr ? Take(node, c.fetched) : TakeAt(node, 0), bytes);
        }
        EXPECT_EQ(c.change(adb, node), kOk);
        if (stream != nullptr) {
            EXPECT_EQ(whole(stream), bytes);
            stream->Release();
        }
        ASSERT_EQ(adb->Save(nullptr, 0), kOk);
        StoreStream* copy = NewStore();
        copy->bytes = store->bytes;
        EXPECT_NE(Load(copy, 1, nullptr), nullptr);
    }
}

// A monitor that runs while a save into the store hands a bound value back fetches another bound
// value: it holds the stream, or gives it back and lengthens the node's record. Either way the
// stream is copied out of the store before the save writes over it.
TEST_F(ValueTripTest, ABoundValueFetchedByAMonitorInsideASaveKeepsItsBytes) {
    const Bytes a = Pattern(3000, 68);
    const Bytes b = Pattern(60000, 69);
    for (const bool givenBack : {false, true}) {
        SCOPED_TRACE(givenBack ? "given back" : "held");
        StoreStream* store = NewStore();
        PNode* node = NewRootNode(store);
        PAdb* adb = node->GetAdb();
        SetOwned(node, "a", a);
        SetOwned(node, "b", b);
        ASSERT_EQ(adb->Save(nullptr, 0), kOk);
        RecordingMonitor monitor("pre", nullptr);
        PStream* held = nullptr;
        monitor.onNote = [&](const std::string& what) {
            if (what != "OnSetProperty" || held != nullptr) return;
            PVal out;
            ASSERT_EQ(node->GetProperty("b", &out), kOk);
            out.GetStream(held);
            if (!givenBack) return;
            ASSERT_EQ(node->SetProperty("b", out), kOk);
            PVal pad;
            pad.SetString(std::string(200, 'x').c_str());
            ASSERT_EQ(node->SetProperty("pad", pad), kOk);
        };
        adb->GetAdvanced()->AddMonitor(&monitor, 1);
        ASSERT_EQ(adb->Save(nullptr, 0), kOk);
        adb->GetAdvanced()->RemoveMonitor(&monitor, 1);
        ASSERT_NE(held, nullptr);
        if (!givenBack) {
            held->Seek(0, 0);
            EXPECT_EQ(Drain(held), b);
            held->Release();
        }
        StoreStream* copy = NewStore();
        copy->bytes = store->bytes;
        PAdb* loaded = Load(copy, 1, nullptr);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(Take(loaded->GetRootNode(0), "a"), a);
        EXPECT_EQ(Take(loaded->GetRootNode(0), "b"), givenBack ? b : Bytes{});
        if (givenBack) {
            EXPECT_EQ(Take(node, "b"), b);
        }
    }
}

// A persistent object's Write that changes the stored values while a save into the store
// writes: the file flows around the block map it has written, so a removed value's chain stays
// in the store until the save has written, and a value stored meanwhile is refused. The file
// loads back in both modes, and the next save writes the adb as it then stands.
TEST_F(ValueTripTest, StoredValuesChangedWhileASaveWritesLeaveTheFileWhole) {
    enum Change { kRemove, kDeleteNode, kStore };
    struct Case {
        const char* what;
        Change change;
        int32_t expected;  // the change's own answer
    };
    const Case cases[] = {{"remove a value", kRemove, kOk},
                          {"delete a node", kDeleteNode, kOk},
                          {"store a value", kStore, kAbsent}};
    TWorld world;
    ASSERT_EQ(engine->RegisterModule(new TObjModule(&world)), kOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreStream* store = NewStore();
        PNode* node = NewRootNode(store);
        PAdb* adb = node->GetAdb();
        const Bytes stored = Pattern(3000, 71);
        const int32_t storedChain = SetStored(node, "c", stored);
        const Bytes big = Pattern(40000, 72);
        SetOwned(node, "big", big);
        PNode* loose = adb->CreateNode("loose", nullptr);
        const int32_t looseChain = SetStored(loose, "v", Pattern(3000, 73));
        TObj* object = world.New(5);
        int32_t answer = -1;
        object->onWrite = [&] {
            if (answer != -1) return;
            if (c.change == kRemove) {
                answer = node->RemoveProperty("c");
            } else if (c.change == kDeleteNode) {
                answer = adb->DeleteNode(loose);
                loose = nullptr;
            } else {
                PMemStream* source = MemOf(Pattern(100, 74));
                PVal v;
                v.SetStream(source, 0);
                answer = node->SetProperty("new", v);
                source->Release();
            }
        };
        // Both modes read the file whole; a mode-1 load also reads its stored value. Each
        // loaded adb goes before the world whose objects it holds.
        auto expectLoads = [&](const Bytes& storedThen) {
            for (const int mode : {0, 1}) {
                SCOPED_TRACE(mode);
                PStream* copy = CopyOf(store);
                copy->Seek(0, 0);
                ChoosingObserver keep;
                keep.choices = {kValueToMemory};
                PAdb* loaded = nullptr;
                EXPECT_EQ(engine->LoadAdb(0, copy, mode, &keep, &loaded), kOk);
                if (mode == 0 || loaded == nullptr) copy->Release();
                if (loaded == nullptr) continue;
                EXPECT_EQ(Take(loaded->GetRootNode(0), "big"), big);
                if (mode == 1) {
                    EXPECT_EQ(Take(loaded->GetRootNode(0), "c"), storedThen);
                }
                engine->ReleaseAdb(loaded);
            }
        };
        ASSERT_EQ(adb->SetRootObject(0, &object->io), kOk);
        ASSERT_EQ(adb->Save(nullptr, 0), kOk);
        EXPECT_EQ(answer, c.expected);
        // The chain of the value gone is freed once the save has written.
        auto* imp = static_cast<PAdbImp*>(adb);
        EXPECT_EQ(imp->IsChainStart(storedChain), c.change != kRemove);
        EXPECT_EQ(imp->IsChainStart(looseChain), c.change != kDeleteNode);
        // The node's record came before the object's, with the value.
        expectLoads(stored);
        object->onWrite = nullptr;
        ASSERT_EQ(adb->Save(nullptr, 0), kOk);
        expectLoads(c.change == kRemove ? Bytes{} : stored);
        adb->SetRootObject(0, nullptr);
        if (loose != nullptr) adb->DeleteNode(loose);
    }
}

// A save begun while another of the same adb writes, from a monitor the save into the store
// runs as it hands bound values back, answers 100 before any monitor hears of it; the save
// under way writes its file whole.
TEST_F(ValueTripTest, ASaveBegunInsideASaveIsRefused) {
    StoreStream* store = NewStore();
    PNode* node = NewRootNode(store);
    PAdb* adb = node->GetAdb();
    const Bytes a = Pattern(3000, 70);
    SetOwned(node, "a", a);
    ASSERT_EQ(adb->Save(nullptr, 0), kOk);
    std::vector<std::string> log;
    RecordingMonitor monitor("post", &log);
    std::vector<int32_t> inner;
    // Made here: a monitor takes no engine lock (FindModules) under the adb's.
    PStream* encoder = NewEncoder(engine, 1);
    monitor.onNote = [&](const std::string& what) {
        if (what != "OnSetProperty" || !inner.empty()) return;
        StoreStream other;
        inner.push_back(adb->Save(nullptr, 0));
        inner.push_back(adb->SaveFiltered(&other, encoder, 0));  // which releases it
    };
    adb->GetAdvanced()->AddMonitor(&monitor, 0);
    ASSERT_EQ(adb->Save(nullptr, 0), kOk);
    adb->GetAdvanced()->RemoveMonitor(&monitor, 0);
    EXPECT_EQ(inner, (std::vector<int32_t>{kAbsent, kAbsent}));
    EXPECT_EQ(std::count(log.begin(), log.end(), "post OnSave"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "post OnSaveFiltered"), 0);
    StoreStream* copy = NewStore();
    copy->bytes = store->bytes;
    PAdb* loaded = Load(copy, 1, nullptr);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Take(loaded->GetRootNode(0), "a"), a);
}

// A save into the store hands each bound value back to its node before it writes anything, so
// a monitor that changes the adb then changes the file the save writes, which loads as any
// other: also when it grows into the space between two chains of a node that no root reaches,
// or past them.
TEST_F(ValueTripTest, AMonitorThatChangesTheAdbAsABoundValueComesBackChangesTheFileWritten) {
    // The sizes of the text the monitor adds: the file ends before the loose chains, between
    // them, just before the second, past both.
    for (const int32_t added : {30000, 40000, 42000, 46000}) {
        SCOPED_TRACE(added);
        PTmpStream* store = new PTmpStream();
        PNode* node = NewRootNode(store);
        PAdb* adb = node->GetAdb();
        const Bytes owned = Pattern(2000, 64);
        SetOwned(node, "o", owned);
        // A first file of 40 kB, so that the loose node's chains land past it, 6000 bytes apart.
        const Bytes big = Pattern(40000, 66);
        PVal blob;
        blob.SetBlob(static_cast<int32_t>(big.size()), big.data());
        node->SetProperty("big", blob);
        ASSERT_EQ(adb->Save(nullptr, 0), kOk);
        node->RemoveProperty("big");
        PNode* loose = adb->CreateNode("loose", nullptr);
        const Bytes looseValue = Pattern(3000, 63);
        SetStored(loose, "v", looseValue);
        SetStored(node, "gap", Pattern(6000, 67));
        SetStored(loose, "w", looseValue);
        node->RemoveProperty("gap");
        ASSERT_EQ(adb->Save(nullptr, 0), kOk);

        RecordingMonitor monitor("pre", nullptr);
        const Bytes text = Pattern(added, 65);
        int handedBack = 0;
        monitor.onNote = [&](const std::string& what) {
            if (what != "OnSetProperty" ||
                monitor.lastValueKind != static_cast<int32_t>(PValKind::OwnedStream)) {
                return;
            }
            PVal more;
            more.SetBlob(static_cast<int32_t>(text.size()), text.data());
            node->SetProperty(("added" + std::to_string(handedBack++)).c_str(), more);
        };
        adb->GetAdvanced()->AddMonitor(&monitor, 1);
        ASSERT_EQ(adb->Save(nullptr, 0), kOk);
        adb->GetAdvanced()->RemoveMonitor(&monitor, 1);
        EXPECT_EQ(handedBack, 1);
        EXPECT_EQ(Take(loose, "v"), looseValue);
        EXPECT_EQ(Take(loose, "w"), looseValue);
        for (const int mode : {1, 0}) {
            SCOPED_TRACE(mode);
            ChoosingObserver observer;
            observer.choices = {kValueToMemory};
            PStream* file = CopyOf(store);
            PAdb* loaded = Load(file, mode, &observer);
            if (mode == 0) file->Release();  // a load in mode 1 made it the adb's store
            ASSERT_NE(loaded, nullptr);
            PNode* back = loaded->GetRootNode(0);
            EXPECT_EQ(Take(back, "o"), owned);
            PVal got;
            ASSERT_EQ(back->GetProperty("added0", &got), kOk);
            Bytes gotText(text.size());
            int32_t length = added;
            got.GetBlob(length, gotText.data());
            EXPECT_EQ(gotText, text);
        }
        adb->DeleteNode(loose);
    }
}

}  // namespace
