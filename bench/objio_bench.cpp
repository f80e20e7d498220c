// Writing and reading an object graph of 100,000 records through the object-file context over a
// memory stream, next to a plain memcpy of the same bytes. Each object refers to its two
// children (forward), its parent (backward) and a far peer, so reading resolves references in
// both directions and keeps a wide front of back-patched locations waiting.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "objio.h"
#include "p_engine.h"
#include "p_test_objects.h"
#include "srstr.h"
#include "var_str.h"

namespace {

constexpr int kObjects = 100000;
constexpr int32_t kBufferSize = 64 << 20;

struct Graph {
    TWorld world;
    PIoHelper* root = nullptr;
    int32_t lastId = 0;  // as an adb keeps it: each save numbers above the one before

    Graph() {
        std::vector<TObj*> objects;
        for (int i = 0; i < kObjects; ++i) objects.push_back(world.New(i));
        for (int i = 0; i < kObjects; ++i) {
            TObj* o = objects[i];
            for (int child : {2 * i + 1, 2 * i + 2}) {
                if (child < kObjects) o->refs.push_back(objects[child]);
            }
            if (i > 0) o->refs.push_back(objects[(i - 1) / 2]);
            o->peer = &objects[(int64_t{i} * 7919) % kObjects]->io;
        }
        root = &objects[0]->io;
    }
};

// The engine, with the module that makes test objects for the reader into readWorld.
TWorld readWorld;
PEngine* Engine() {
    static PEngine* engine = [] {
        PEngine* e = nullptr;
        int version = kInterfaceVersion;
        VekInitialize(&e, &version);
        e->RegisterModule(new TObjModule(&readWorld));
        return e;
    }();
    return engine;
}

int32_t WriteGraph(Graph* graph, PMemStream* out) {
    out->Seek(0, 0);
    PObjectIO context;
    PSrStream typed(out, &context, nullptr, 0);
    PAry<PIoHelper*> roots;
    roots.Append(graph->root);
    if (context.WriteObjects(&roots, &typed, graph->lastId + 1, &graph->lastId, nullptr, -1, 0) !=
        kOk) {
        return -1;
    }
    return out->Tell();
}

Graph& SharedGraph() {
    static Graph graph;
    return graph;
}

// The file of the shared graph, written once.
PMemStream* File(int32_t* size) {
    static PMemStream* file = new PMemStream(kBufferSize);
    static const int32_t written = WriteGraph(&SharedGraph(), file);
    *size = written;
    return file;
}

void BM_WriteGraph(benchmark::State& state) {
    Engine();
    Graph& graph = SharedGraph();
    PMemStream* out = new PMemStream(kBufferSize);
    int32_t size = 0;
    for (auto _ : state) {
        size = WriteGraph(&graph, out);
        if (size < 0) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(int64_t{size} * state.iterations());
    state.counters["records"] = kObjects;
    out->Release();
}
BENCHMARK(BM_WriteGraph)->Unit(benchmark::kMillisecond);

void BM_ReadGraph(benchmark::State& state) {
    Engine();
    int32_t size = 0;
    PMemStream* in = File(&size);
    for (auto _ : state) {
        in->Seek(0, 0);
        int count = 0;
        {
            PObjectIO context;
            PSrStream typed(in, &context, nullptr, 0);
            if (context.ReadObjects(&typed, &count, 0) != kOk || count != kObjects) {
                state.SkipWithError("read failed");
            }
        }
        state.PauseTiming();
        readWorld.objects.clear();
        readWorld.made.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t{size} * state.iterations());
    state.counters["records"] = kObjects;
}
BENCHMARK(BM_ReadGraph)->Unit(benchmark::kMillisecond);

// The same number of bytes as the graph's file, copied in one go.
void BM_MemcpyFileBytes(benchmark::State& state) {
    Engine();
    int32_t size = 0;
    File(&size);
    std::vector<uint8_t> from(size, 1);
    std::vector<uint8_t> to(size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t{size} * state.iterations());
}
BENCHMARK(BM_MemcpyFileBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
