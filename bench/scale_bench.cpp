// Building, saving and loading an adb of 25,000 to 1,600,000 nodes through a host's own memory
// stream, reported per node, so that a cost that grows with the graph shows as a rising column.
// Two graphs (second argument): 0, a ring of nodes each with two link records and two
// properties; 1, a file catalog as a host makes one: every node an item with a path, a size and
// a time, in one of 20 categories of the category semantics and one of 3 recency classes, so
// that each category and class is a node linked to a twentieth or a third of the graph.
//
// scripts/scale.sh runs it and prints the table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "p_adb.h"
#include "p_bench_engine.h"
#include "p_bench_main.h"
#include "p_catsem.h"
#include "p_recsem.h"
#include "p_result.h"
#include "p_stream.h"

namespace {

constexpr int kCategories = 20;
constexpr int kClasses = 3;

// A host's memory stream: bytes in a vector that grows as it is written, read with memcpy.
class HostMemoryStream final : public PStream {
  public:
    PSource* GetSource() override { return nullptr; }
    int32_t GetInfo(PStreamInfo* info) override {
        *info = {1, 1, static_cast<int32_t>(bytes.size())};
        return kOk;
    }
    int32_t SetUnderlying(PStream*) override { return kAbsent; }
    PStream* GetUnderlying() override { return nullptr; }
    int32_t Flush() override { return kOk; }
    int32_t Seek(int32_t offset, int32_t origin) override {
        const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(bytes.size()) : position;
        if (base + offset < 0 || base + offset > INT32_MAX) return kAbsent;
        position = static_cast<size_t>(base + offset);
        return kOk;
    }
    int32_t Tell() override { return static_cast<int32_t>(position); }
    void Release() override {}
    int32_t Read(void* buffer, int32_t count, int32_t* delivered) override {
        const size_t k = std::min(static_cast<size_t>(count), bytes.size() - position);
        *delivered = static_cast<int32_t>(k);
        if (k == 0) return count > 0 ? kEndOfData : kOk;
        std::memcpy(buffer, bytes.data() + position, k);
        position += k;
        return kOk;
    }
    int32_t Write(const void* buffer, int32_t count, int32_t* taken) override {
        if (bytes.size() < position + count) bytes.resize(position + count);
        std::memcpy(bytes.data() + position, buffer, count);
        position += count;
        *taken = count;
        return kOk;
    }

    std::vector<uint8_t> bytes;
    size_t position = 0;
};

// Appended, not prepended: g++ 12 warns falsely about the inlined insert of a prefix.
std::string Numbered(const char* prefix, int n) {
    std::string text = prefix;
    text += std::to_string(n);
    return text;
}

PAdb* BuildRing(int n) {
    PAdb* adb = nullptr;
    Engine()->NewAdb(0, nullptr, &adb);
    std::vector<PNode*> nodes;
    nodes.reserve(n);
    for (int i = 0; i < n; ++i) {
        nodes.push_back(adb->CreateNode(PStr(Numbered("n", i).c_str()), nullptr));
    }
    adb->SetRootNode(0, nodes[0]);
    PVal v;
    for (int i = 0; i < n; ++i) {
        adb->Link(nodes[i], nodes[(i + 1) % n], 1.0f + i % 7);
        v.SetInt(i);
        nodes[i]->SetPropertyAt(0, v);
        v.SetFloat(0.5f * i);
        nodes[i]->SetProperty("weight", v);
    }
    return adb;
}

PAdb* BuildCatalog(int n) {
    PAdb* adb = nullptr;
    Engine()->NewAdb(0, nullptr, &adb);
    auto* cat = static_cast<PCatSemantics*>(Engine()->NewInstance(kKindSemantics, 1));
    auto* rec = static_cast<PRecencySemantics*>(Engine()->NewInstance(kKindSemantics, 2));
    int32_t index = 0;
    adb->AddSemantics(cat, &index);
    adb->AddSemantics(rec, &index);
    for (int32_t c = 0; c < kClasses; ++c) {
        PRecencyInfo info;
        info.name = Numbered("class ", c).c_str();
        rec->SetClass(c, &info);
    }
    adb->SelectSemantics(0);
    std::vector<PNode*> categories;
    int32_t role = kCatRoleCategory;
    for (int c = 0; c < kCategories; ++c) {
        categories.push_back(adb->CreateSemanticNode(Numbered("ext", c).c_str(), nullptr, &role));
    }
    role = kCatRoleItem;
    PVal v;
    for (int i = 0; i < n; ++i) {
        const std::string name = Numbered("file", i) + Numbered(".ext", i % kCategories);
        PNode* item = adb->CreateSemanticNode(name.c_str(), nullptr, &role);
        v.SetString((Numbered("dir", i % 997) + "/" + name).c_str());
        item->SetProperty("path", v);
        v.SetInt(i * 37 % 100000);
        item->SetProperty("size", v);
        v.SetInt(1700000000 + i);
        item->SetProperty("mtime", v);
        cat->AddItemToCategory(categories[i % kCategories], item, 1.0f);
        rec->SetNodeClass(item, i % kClasses);
    }
    return adb;
}

PAdb* Build(const benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    return state.range(1) == 0 ? BuildRing(n) : BuildCatalog(n);
}

void PerNode(benchmark::State& state, size_t bytes) {
    state.counters["ns/node"] = benchmark::Counter(
        static_cast<double>(state.range(0)) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["file MB"] = static_cast<double>(bytes) / 1e6;
}

std::vector<uint8_t> Saved(PAdb* adb) {
    HostMemoryStream out;
    if (adb->Save(&out, 0) != kOk) return {};
    return out.bytes;
}

void BM_ScaleBuild(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        PAdb* adb = Build(state);
        state.PauseTiming();
        if (bytes == 0) bytes = Saved(adb).size();
        Engine()->ReleaseAdb(adb);
        state.ResumeTiming();
    }
    PerNode(state, bytes);
}

void BM_ScaleSave(benchmark::State& state) {
    PAdb* adb = Build(state);
    HostMemoryStream out;
    out.bytes.reserve(Saved(adb).size());
    for (auto _ : state) {
        out.bytes.clear();
        out.position = 0;
        if (adb->Save(&out, 0) != kOk) state.SkipWithError("save failed");
    }
    PerNode(state, out.bytes.size());
    Engine()->ReleaseAdb(adb);
}

void BM_ScaleLoad(benchmark::State& state) {
    PAdb* built = Build(state);
    HostMemoryStream in;
    in.bytes = Saved(built);
    Engine()->ReleaseAdb(built);
    for (auto _ : state) {
        in.position = 0;
        PAdb* loaded = nullptr;
        if (Engine()->LoadAdb(0, &in, 0, nullptr, &loaded) != kOk) state.SkipWithError("load");
        state.PauseTiming();
        Engine()->ReleaseAdb(loaded);
        state.ResumeTiming();
    }
    PerNode(state, in.bytes.size());
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgsProduct({{25000, 100000, 400000, 1600000}, {0, 1}})
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
}

BENCHMARK(BM_ScaleBuild)->Apply(Sizes);
BENCHMARK(BM_ScaleSave)->Apply(Sizes);
BENCHMARK(BM_ScaleLoad)->Apply(Sizes);
PMR_BENCH_NOTE("/25000/0 ... /1600000/1: the nodes, then the graph: 0 a ring, 1 a file catalog");
PMR_BENCH_NOTE("ns/node: CPU nanoseconds per node; file MB: the size of the saved file");
PMR_BENCH_NOTE("scripts/scale.sh prints the medians of ns/node as a table");

}  // namespace

PMR_BENCHMARK_MAIN();
