// Storing 1000 values of 64 KiB in an adb's store (a temporary file) and reading each back
// through its chain, next to writing the same bytes into a plain temporary file and reading
// them back with the system's calls. Each iteration frees the chains it made, so every
// iteration stores into the same space.
//
// Then what a store's size must not change much: replacing Stream values of 2 KiB in a store
// (a memory stream) of 64,000 chains, against the same in a store of 1,000; and a save into the
// store and a mode 1 load of that file, of an adb of 50,000 nodes of which 3,200 hold a stored
// value of 2 KiB, against the same adb with no stored value.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "i_adb.h"
#include "p_adb_fakes.h"
#include "p_bench_engine.h"
#include "p_bench_main.h"
#include "p_engine.h"
#include "p_result.h"
#include "var_str.h"

namespace {

constexpr int kValues = 1000;
constexpr int32_t kValueSize = 64 << 10;
constexpr int64_t kTotal = int64_t{kValues} * kValueSize;

std::vector<uint8_t> Value() {
    std::vector<uint8_t> v(kValueSize);
    for (int32_t i = 0; i < kValueSize; ++i) v[i] = static_cast<uint8_t>(i * 31 + i / 509);
    return v;
}

void BM_StoreAndReadValues(benchmark::State& state) {
    InstallAdbOsal();
    PAdbImp adb(1);
    adb.SetStore(new PTmpStream());
    const std::vector<uint8_t> bytes = Value();
    PMemStream* source = new PMemStream(kValueSize);
    int32_t taken = 0;
    source->Write(bytes.data(), kValueSize, &taken);
    std::vector<uint8_t> back(kValueSize);
    std::vector<int32_t> positions(kValues);
    for (auto _ : state) {
        for (int i = 0; i < kValues; ++i) {
            source->Seek(0, 0);
            if (adb.StoreValue(source, &positions[i]) != 0) state.SkipWithError("store failed");
        }
        for (int i = 0; i < kValues; ++i) {
            PStream* reader = adb.OpenValue(positions[i]);
            if (reader == nullptr || ReadAll(reader, back.data(), kValueSize) != 0) {
                state.SkipWithError("read back failed");
            }
            if (reader != nullptr) reader->Release();
            benchmark::DoNotOptimize(back.data());
        }
        for (int i = 0; i < kValues; ++i) adb.DeleteValue(positions[i]);
    }
    if (std::memcmp(back.data(), bytes.data(), kValueSize) != 0) {
        state.SkipWithError("bytes differ");
    }
    source->Release();
    state.SetBytesProcessed(kTotal * 2 * state.iterations());
}
BENCHMARK(BM_StoreAndReadValues)->Unit(benchmark::kMillisecond);

// The same bytes written into one unlinked temporary file, value after value, and read back
// from their offsets.
void BM_PlainTempFile(benchmark::State& state) {
    char name[] = "/tmp/pmrbenchXXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    unlink(name);
    const std::vector<uint8_t> bytes = Value();
    std::vector<uint8_t> back(kValueSize);
    for (auto _ : state) {
        for (int i = 0; i < kValues; ++i) {
            if (pwrite(fd, bytes.data(), kValueSize, int64_t{i} * kValueSize) != kValueSize) {
                state.SkipWithError("write failed");
            }
        }
        for (int i = 0; i < kValues; ++i) {
            if (pread(fd, back.data(), kValueSize, int64_t{i} * kValueSize) != kValueSize) {
                state.SkipWithError("read failed");
            }
            benchmark::DoNotOptimize(back.data());
        }
    }
    close(fd);
    state.SetBytesProcessed(kTotal * 2 * state.iterations());
}
BENCHMARK(BM_PlainTempFile)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Costs that must not grow with the chains in the store

constexpr int32_t kSmallValue = 2048;
constexpr int kReplacements = 1000;

PMemStream* MemOf(const std::vector<uint8_t>& bytes) {
    PMemStream* s = new PMemStream(static_cast<int32_t>(bytes.size()));
    int32_t taken = 0;
    s->Write(bytes.data(), static_cast<int32_t>(bytes.size()), &taken);
    s->Seek(0, 0);
    return s;
}

// Sets a Stream value of the bytes, which the node's adb copies into a new chain of its store.
bool SetStored(PNode* node, PMemStream* source) {
    source->Seek(0, 0);
    PVal v;
    v.SetStream(source, 0);
    return node->SetProperty("v", v) == kOk;
}

// An adb whose store (a memory stream) holds `chains` values of 2 KiB, one per node, each one
// chain of one extent, packed from the first block position on.
struct StoreOfChains {
    PAdb* adb = nullptr;
    std::vector<PNode*> nodes;
    std::vector<int32_t> order;  // the nodes whose values are replaced, shuffled
    PMemStream* source = nullptr;
};

StoreOfChains* ChainsOf(int chains) {
    auto* s = new StoreOfChains;
    const int64_t room = kFirstBlockPosition + int64_t{chains + 16} * kSmallValue;
    Engine()->NewAdb(0, new PMemStream(static_cast<int32_t>(room)), &s->adb);
    std::vector<uint8_t> bytes(kSmallValue);
    for (int32_t i = 0; i < kSmallValue; ++i) bytes[i] = static_cast<uint8_t>(i * 13);
    s->source = MemOf(bytes);
    for (int i = 0; i < chains; ++i) {
        s->nodes.push_back(s->adb->CreateNode(PStr("n"), nullptr));
        SetStored(s->nodes.back(), s->source);
    }
    s->adb->SetRootNode(0, s->nodes[0]);
    std::mt19937 random(46);
    for (int i = 0; i < kReplacements; ++i) {
        s->order.push_back(static_cast<int32_t>(random() % static_cast<uint32_t>(chains)));
    }
    return s;
}

// 1,000 values replaced, at nodes drawn at random: each frees a chain and stores a new one of
// the same size, which lands in the space just freed.
void BM_ReplaceStoredValue(benchmark::State& state) {
    static StoreOfChains* small = ChainsOf(1000);
    static StoreOfChains* large = ChainsOf(64000);
    StoreOfChains* s = state.range(0) == 1000 ? small : large;
    for (auto _ : state) {
        for (const int32_t i : s->order) {
            if (!SetStored(s->nodes[i], s->source)) state.SkipWithError("replace failed");
        }
    }
    state.counters["chains"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ReplaceStoredValue)->Arg(1000)->Arg(64000)->Unit(benchmark::kMillisecond);

constexpr int kSaveNodes = 50000;

std::string NodeName(int i) {
    std::string name = "n";
    name += std::to_string(i);
    return name;
}

// An adb of 50,000 nodes in a ring, each with a positional Int and a named Float, with a store
// (a memory stream); `values` of its nodes, evenly spread, hold a stored value of 2 KiB. Saved
// into its store, so that the file there is the one each save writes again.
struct SavedStore {
    PAdb* adb = nullptr;
    std::vector<uint8_t> file;  // the store's bytes after a save
};

SavedStore* SavedStoreOf(int values) {
    auto* s = new SavedStore;
    const int32_t room = (16 << 20) + values * kSmallValue;
    PMemStream* store = new PMemStream(room);
    Engine()->NewAdb(0, store, &s->adb);
    std::vector<PNode*> nodes;
    for (int i = 0; i < kSaveNodes; ++i) {
        nodes.push_back(s->adb->CreateNode(PStr(NodeName(i).c_str()), nullptr));
    }
    s->adb->SetRootNode(0, nodes[0]);
    PVal v;
    for (int i = 0; i < kSaveNodes; ++i) {
        s->adb->Link(nodes[i], nodes[(i + 1) % kSaveNodes], 1.0f + i % 7);
        v.SetInt(i);
        nodes[i]->SetPropertyAt(0, v);
        v.SetFloat(0.5f * i);
        nodes[i]->SetProperty("weight", v);
    }
    std::vector<uint8_t> bytes(kSmallValue);
    for (int32_t i = 0; i < kSmallValue; ++i) bytes[i] = static_cast<uint8_t>(i * 13);
    // Saved first: the chains then land past the file, so that the map's own words, which a
    // load reads before it knows where the chains lie, end before the first one.
    bool made = s->adb->Save(nullptr, 0) == kOk;
    PMemStream* source = MemOf(bytes);
    for (int i = 0; i < values; ++i) {
        made = made && SetStored(nodes[int64_t{i} * kSaveNodes / values], source);
    }
    source->Release();
    made = made && s->adb->Save(nullptr, 0) == kOk;
    if (!made) std::fprintf(stderr, "the adb of %d stored values was not made\n", values);
    s->file.resize(room);
    store->Seek(0, 0);
    int32_t got = 0;
    store->Read(s->file.data(), room, &got);
    return s;
}

SavedStore* SavedStoreFor(int64_t values) {
    static SavedStore* none = SavedStoreOf(0);
    static SavedStore* some = SavedStoreOf(3200);
    return values == 0 ? none : some;
}

void BM_SaveIntoStore(benchmark::State& state) {
    PAdb* adb = SavedStoreFor(state.range(0))->adb;
    for (auto _ : state) {
        if (adb->Save(nullptr, 0) != kOk) state.SkipWithError("save failed");
    }
    state.counters["values"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_SaveIntoStore)->Arg(0)->Arg(3200)->Unit(benchmark::kMillisecond);

// A mode 1 load of the saved store: the loaded adb takes a copy of the store's bytes as its
// store. Making the copy and releasing the adb are not timed.
void BM_LoadStoreMode1(benchmark::State& state) {
    const std::vector<uint8_t>& file = SavedStoreFor(state.range(0))->file;
    for (auto _ : state) {
        state.PauseTiming();
        PMemStream* store = MemOf(file);
        state.ResumeTiming();
        PAdb* loaded = nullptr;
        const int32_t result = Engine()->LoadAdb(0, store, 1, nullptr, &loaded);
        state.PauseTiming();
        if (result != kOk) {
            std::fprintf(stderr, "load: %d\n", result);
            state.SkipWithError("load failed");
            break;
        }
        if (loaded != nullptr) Engine()->ReleaseAdb(loaded);
        state.ResumeTiming();
    }
    state.counters["values"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_LoadStoreMode1)->Arg(0)->Arg(3200)->Unit(benchmark::kMillisecond);

PMR_BENCH_RATIO("BM_StoreAndReadValues", "BM_PlainTempFile");
PMR_BENCH_RATIO("BM_ReplaceStoredValue/64000", "BM_ReplaceStoredValue/1000");
PMR_BENCH_RATIO("BM_SaveIntoStore/3200", "BM_SaveIntoStore/0");
PMR_BENCH_RATIO("BM_LoadStoreMode1/3200", "BM_LoadStoreMode1/0");
PMR_BENCH_NOTE("BM_ReplaceStoredValue/N: 1,000 Stream values of 2 KiB replaced at random nodes");
PMR_BENCH_NOTE("    in a store of N chains; target ratio 0.67 or more (at most 1.5 times the time");
PMR_BENCH_NOTE("    at 1,000)");
PMR_BENCH_NOTE("BM_SaveIntoStore/N, BM_LoadStoreMode1/N: Save(nullptr) into the store, and a mode");
PMR_BENCH_NOTE("    1 load of its bytes, of 50,000 nodes of which N hold a stored value of 2 KiB;");
PMR_BENCH_NOTE("    target ratio 0.5 or more (at most twice the time with none)");

}  // namespace

PMR_BENCHMARK_MAIN();
