// Saves that fail part-way: every allocation of a save, and every read and write of its store or
// target, fails in turn, over plain, filtered and store saves of a graph that holds every kind
// of stream value (owned, bound, lent to the host, stored in a chain), a node that no root
// reaches, which a persistent object deletes as it is written, and semantics. After each failure
// every value still reads its own bytes, also beside a value stored after it, and the next save on
// a healthy stream answers 0 and writes a file that loads back to the same graph; a save that
// answered 0 wrote such a file. The sanitizers and the leak checker watch every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "p_fault_stream.h"
#include "p_replaced_new.h"
#include "p_report_counter.h"
#include "p_saved_files.h"
#include "p_test_objects.h"

// While armed, the library's allocations (all nothrow) are counted, and the one numbered
// `failing` fails.
namespace {
std::atomic<bool> armed{false};
std::atomic<int64_t> allocations{0};
std::atomic<int64_t> failing{-1};
}  // namespace

void* TestAllocate(size_t n, bool nothrow) {
    if (nothrow && armed.load() && allocations.fetch_add(1) == failing.load()) return nullptr;
    return std::malloc(n > 0 ? n : 1);
}

namespace {

enum class Kind { kPlain, kFiltered, kStore };
// What fails: an allocation, or a transfer of the stream the save writes to (the store in a
// save into the store), once.
enum class Failing { kAllocation, kTransfer };

const char* NameOf(Kind kind) {
    return kind == Kind::kPlain ? "plain" : kind == Kind::kFiltered ? "filtered" : "store";
}

Bytes Drain(PStream* stream) {
    Bytes bytes;
    uint8_t buffer[4096];
    int32_t got = 0;
    stream->Seek(0, 0);
    while (stream->Read(buffer, sizeof buffer, &got) == kOk && got > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

// Every node a walk from the roots reaches over links and node values, in the order it meets
// them, with the bytes of each stream value it holds (fetched, so handed out).
std::string StreamsOf(PAdb* adb) {
    auto* imp = static_cast<PAdbImp*>(adb);
    std::vector<PNode*> order;
    auto meet = [&order](PNode* node) {
        if (node != nullptr && std::find(order.begin(), order.end(), node) == order.end()) {
            order.push_back(node);
        }
    };
    for (int32_t i = 0; i < imp->rootNodes.Count(); ++i) meet(imp->rootNodes[i]);
    std::string text;
    for (size_t at = 0; at < order.size(); ++at) {
        auto* node = static_cast<PNodeImp*>(order[at]);
        for (int32_t i = 0; i < node->links.Count(); ++i) meet(node->links[i].node);
        for (int32_t i = 0; i < node->properties.Count(); ++i) {
            const PVal& stored = node->properties[i].value;
            PNode* held = nullptr;
            stored.GetNode(held);
            meet(held);
            if (stored.kind != PValKind::StoredStream && stored.kind != PValKind::OwnedStream &&
                stored.kind != PValKind::BoundStream) {
                continue;
            }
            PVal out;
            PStr name;
            if (i >= node->positionalCount) imp->GetNameOfAtom(node->properties[i].key, &name);
            const int32_t r = i < node->positionalCount ? node->GetPropertyAt(i, &out)
                                                        : node->GetProperty(name, &out);
            PStream* stream = nullptr;
            out.GetStream(stream);
            text += "\n#" + std::to_string(at) + "." + std::to_string(i) + " " + std::to_string(r) +
                    ":";
            if (stream == nullptr) continue;
            const Bytes bytes = Drain(stream);
            stream->Release();
            text +=
                std::to_string(bytes.size()) + " bytes, hash " +
                std::to_string(std::hash<std::string>{}(std::string(bytes.begin(), bytes.end())));
        }
    }
    return text;
}

// The rich graph with two more owned values on the hub (one large enough to be copied out of a
// store into a temporary file), a node that no root reaches holding a value of its own, and,
// with a store, a chain on the hub. One save binds the owned values; then the hub takes two more
// owned values, and, with a store, the host fetches a bound value and gives it back, so that
// the node owns the window lent to the host, and holds a reader of the chain. A root object
// deletes the loose node as its record is written, so that its value goes while the save
// writes.
struct Graph {
    StoreStream bytes;
    FaultStream store{&bytes};
    PAdb* adb = nullptr;
    PNode* hub = nullptr;
    PNode* loose = nullptr;
    PStream* reader = nullptr;
    TObj* object = nullptr;
};

const Bytes kChain = CountingBytes(2100, 13);

void SetOwned(PNode* node, const char* name, size_t n, uint8_t first) {
    PVal v;
    v.SetStream(BytesStream(CountingBytes(n, first)), 1);
    ASSERT_EQ(node->SetProperty(PStr(name), v), kOk);
}

void SetStored(PNode* node, const char* name, const Bytes& bytes) {
    PStream* source = BytesStream(bytes);
    PVal v;
    v.SetStream(source, 0);
    ASSERT_EQ(node->SetProperty(PStr(name), v), kOk);
    source->Release();
}

void Build(PEngine* engine, TWorld* world, Graph* g, Kind kind) {
    const bool withStore = kind == Kind::kStore;
    ASSERT_EQ(engine->NewAdb(0, withStore ? &g->store : nullptr, &g->adb), kOk);
    ASSERT_EQ(FillRichGraph(engine, g->adb, true, &g->hub), kOk);
    g->object = world->New(3);
    ASSERT_EQ(g->adb->SetRootObject(0, &g->object->io), kOk);
    SetOwned(g->hub, "a", 300, 11);
    SetOwned(g->hub, "b", 130000, 12);
    g->loose = g->adb->CreateNode(PStr("loose"), nullptr);
    if (withStore) {
        SetStored(g->hub, "chain", kChain);
        SetStored(g->loose, "v", CountingBytes(3000, 14));
    } else {
        SetOwned(g->loose, "v", 500, 14);
    }
    StoreStream scratch;
    ASSERT_EQ(withStore ? g->adb->Save(nullptr, 0) : g->adb->Save(&scratch, 0), kOk);
    // Owned values the next save binds, under names it copies.
    SetOwned(g->hub, "c", 200, 16);
    SetOwned(g->hub, "d", 100, 17);
    g->object->onWrite = [g] {
        if (g->loose == nullptr) return;
        EXPECT_EQ(g->adb->DeleteNode(g->loose), kOk);
        g->loose = nullptr;
    };
    if (!withStore) return;
    PVal fetched;
    ASSERT_EQ(g->hub->GetProperty(PStr("a"), &fetched), kOk);
    ASSERT_EQ(fetched.kind, PValKind::OwnedStream);
    ASSERT_EQ(g->hub->SetProperty(PStr("a"), fetched), kOk);
    PVal chain;
    ASSERT_EQ(g->hub->GetProperty(PStr("chain"), &chain), kOk);
    chain.GetStream(g->reader);
    ASSERT_NE(g->reader, nullptr);
}

class SaveFaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int version = kInterfaceVersion;
        ASSERT_EQ(VekInitialize(&engine, &version), kOk);
        ASSERT_EQ(engine->RegisterModule(new TObjModule(&world)), kOk);
    }
    void TearDown() override { VekFinalize(engine); }

    // What a file loads to, with its stream values' bytes; "" when it does not load. A store's
    // file loads as the store of the adb it makes.
    std::string TextOfFile(const Bytes& file, Kind kind) {
        StoreStream source;
        PAdb* adb = nullptr;
        if (LoadBytes(engine, &source, file, kind == Kind::kStore ? 1 : 0, &adb) != kOk) {
            return "";
        }
        const std::string text = DumpGraph(adb) + StreamsOf(adb);
        engine->ReleaseAdb(adb);
        return text;
    }

    int32_t Save(Graph* g, Kind kind, PStream* target) {
        switch (kind) {
            case Kind::kPlain:
                return g->adb->Save(target, 0);
            case Kind::kFiltered:
                return g->adb->SaveFiltered(target, NewEncoder(engine, 1), 0);
            default:
                return g->adb->Save(nullptr, 0);
        }
    }

    struct Outcome {
        int32_t result = kOk;
        int64_t count = 0;  // allocations or transfers the save made (until the fault)
        std::string file;   // what the save's file loads to, when it answered 0
        std::string later;  // what the next save's file loads to, a value stored before it
    };

    // One save of a fresh graph with the thing `failing` numbered `at` (from the save's start)
    // failing, or nothing with `at` -1; then, with the fault gone, the checks and the next save.
    Outcome RunOnce(Kind kind, Failing what, int64_t at) {
        Outcome outcome;
        Graph g;
        Build(engine, &world, &g, kind);
        if (HasFatalFailure()) return outcome;
        StoreStream out;
        FaultStream target(&out);
        FaultStream* watched = kind == Kind::kStore ? &g.store : &target;
        const int64_t transfersBefore = watched->transfers;
        // The encoder is made before the save's allocations are counted.
        PStream* encoder = kind == Kind::kFiltered ? NewEncoder(engine, 1) : nullptr;
        if (what == Failing::kTransfer && at >= 0) {
            watched->FailAt(transfersBefore + at, kWriteFailed, false);
        }
        allocations = 0;
        failing = what == Failing::kAllocation ? at : -1;
        armed = true;
        outcome.result =
            encoder != nullptr ? g.adb->SaveFiltered(&target, encoder, 0) : Save(&g, kind, &target);
        armed = false;
        failing = -1;
        watched->FailAt(-1, kOk, false);
        outcome.count = what == Failing::kAllocation ? allocations.load()
                                                     : watched->transfers - transfersBefore;
        if (outcome.result == kOk) {
            outcome.file = TextOfFile(kind == Kind::kStore ? g.bytes.bytes : out.bytes, kind);
        }
        if (g.reader != nullptr) {
            EXPECT_EQ(Drain(g.reader), kChain) << "the chain's reader";
        }
        // A chain stored now must not land on what any value reads.
        if (kind == Kind::kStore) SetStored(g.hub, "later", CountingBytes(5000, 15));
        StoreStream again;
        EXPECT_EQ(Save(&g, kind, &again), kOk) << "the next save";
        outcome.later = TextOfFile(kind == Kind::kStore ? g.bytes.bytes : again.bytes, kind);
        if (g.reader != nullptr) g.reader->Release();
        if (g.loose != nullptr) g.adb->DeleteNode(g.loose);
        engine->ReleaseAdb(g.adb);
        return outcome;
    }

    // Every fault of the kind in turn, each checked against the clean run.
    void RunLoop(Kind kind, Failing what) {
        const Outcome clean = RunOnce(kind, what, -1);
        ASSERT_EQ(clean.result, kOk);
        ASSERT_NE(clean.file, "");
        ASSERT_NE(clean.later, "");
        ASSERT_GT(clean.count, 0);
        for (int64_t at = 0; at < clean.count; ++at) {
            SCOPED_TRACE(::testing::Message()
                         << NameOf(kind) << " save, "
                         << (what == Failing::kAllocation ? "allocation " : "transfer ") << at
                         << " of " << clean.count << " fails");
            const Outcome run = RunOnce(kind, what, at);
            if (run.result == kOk) {
                EXPECT_EQ(run.file, clean.file) << "a save that answered 0";
            }
            EXPECT_EQ(run.later, clean.later) << "the next save";
            if (HasFailure()) return;
        }
    }

    ReportCounter reports;  // failed allocations may be reported; the answers are what counts
    TWorld world;           // the root objects, and those the loads make
    PEngine* engine = nullptr;
};

TEST_F(SaveFaultTest, EveryFailedAllocationOfASaveLosesNothing) {
    for (const Kind kind : {Kind::kPlain, Kind::kFiltered, Kind::kStore}) {
        RunLoop(kind, Failing::kAllocation);
        if (HasFailure()) return;
    }
}

TEST_F(SaveFaultTest, EveryFailedTransferOfASaveLosesNothing) {
    for (const Kind kind : {Kind::kPlain, Kind::kFiltered, Kind::kStore}) {
        RunLoop(kind, Failing::kTransfer);
        if (HasFailure()) return;
    }
}

}  // namespace
