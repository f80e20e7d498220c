// Writing and reading an object graph of 100,000 records through the object-file context over a
// memory stream, next to a plain writer and a plain reader that do the same work by hand (the
// same bytes breadth-first with numbered references; the same objects made, references fixed
// up) and a plain memcpy of the same bytes. Each object refers to its two children (forward),
// its parent (backward) and a far peer, so reading resolves references in both directions and
// keeps a wide front of back-patched locations waiting.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "objio.h"
#include "p_bench_main.h"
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

// The plain writer: the ids the library gives (numbered on first reference, breadth-first from
// the root, above every id an object holds), each word stored with one memcpy.
class PlainWriter {
  public:
    explicit PlainWriter(uint8_t* out) : at(out) {}

    uint8_t* Write(Graph* graph) {
        first = graph->lastId + 1;
        next = first;
        queue.clear();
        Put(first);
        Ref(static_cast<TObjIo*>(graph->root));
        for (size_t i = 0; i < queue.size(); ++i) {
            const TObj* o = queue[i]->owner;
            Put(kRecordMarker);
            Put(kTestKind);
            Put(kTestSubkind);
            Put(kTObjType);
            Put(o->value);
            Put(Ref(static_cast<TObjIo*>(o->peer)));
            Put(static_cast<int32_t>(o->refs.size()));
            for (TObj* ref : o->refs) Put(Ref(ref != nullptr ? &ref->io : nullptr));
        }
        Put(kRecordMarker);
        Put(0);
        Put(0);
        Put(0);
        graph->lastId = next - 1;
        return at;
    }

  private:
    int32_t Ref(TObjIo* io) {
        if (io == nullptr) return 0;
        if (io->id < first) {
            io->id = next++;
            queue.push_back(io);
        }
        return io->id;
    }
    void Put(int32_t word) {
        std::memcpy(at, &word, 4);
        at += 4;
    }

    uint8_t* at;
    int32_t first = 0;
    int32_t next = 0;
    std::vector<TObjIo*> queue;
};

// The plain reader: checks each word it takes, makes each record's object into the world as the
// module does, and fixes forward references up once their record has been read.
class PlainReader {
  public:
    PlainReader(const uint8_t* in, size_t size) : at(in), end(in + size) {}

    // The number of records, or -1 for a file it cannot read.
    int Read(TWorld* world) {
        int32_t first = 0;
        if (!Take(&first)) return -1;
        table.clear();
        pending.clear();
        for (;;) {
            int32_t header[4];
            for (int32_t& word : header) {
                if (!Take(&word)) return -1;
            }
            if (header[0] != kRecordMarker) return -1;
            if (header[1] == 0 && header[2] == 0 && header[3] == 0) break;
            if (header[1] != kTestKind || header[2] != kTestSubkind || header[3] != kTObjType) {
                return -1;
            }
            TObj* o = world->New(0);
            world->made.push_back(o);
            int32_t count = 0;
            if (!Take(&o->value) || !Fix(first, &o->peer, true) || !Take(&count) || count < 0 ||
                count > kMaxTestRefs) {
                return -1;
            }
            o->refs.assign(count, nullptr);
            for (TObj*& ref : o->refs) {
                if (!Fix(first, &ref, false)) return -1;
            }
            table.push_back(o);
        }
        for (const Pending& p : pending) {
            if (p.index >= table.size()) return -1;
            if (p.wantHelper) {
                *static_cast<PIoHelper**>(p.location) = &table[p.index]->io;
            } else {
                *static_cast<TObj**>(p.location) = table[p.index];
            }
        }
        return static_cast<int>(table.size());
    }

  private:
    struct Pending {
        size_t index;
        void* location;
        bool wantHelper;
    };

    bool Take(int32_t* word) {
        if (end - at < 4) return false;
        std::memcpy(word, at, 4);
        at += 4;
        return true;
    }

    template <typename T>
    bool Fix(int32_t first, T** location, bool wantHelper) {
        int32_t id = 0;
        if (!Take(&id)) return false;
        *location = nullptr;
        if (id == 0) return true;
        if (id < first) return false;
        const size_t index = static_cast<size_t>(int64_t{id} - first);
        if (index < table.size()) {
            if constexpr (std::is_same_v<T, PIoHelper>) {
                *location = &table[index]->io;
            } else {
                *location = table[index];
            }
        } else {
            pending.push_back({index, location, wantHelper});
        }
        return true;
    }

    const uint8_t* at;
    const uint8_t* end;
    std::vector<TObj*> table;
    std::vector<Pending> pending;
};

// The plain writer's bytes are the library's: both write a graph of their own from id 1.
bool PlainWriterMatches() {
    Engine();
    Graph library;
    Graph plain;
    PMemStream* out = new PMemStream(kBufferSize);
    const int32_t size = WriteGraph(&library, out);
    std::vector<uint8_t> expected(size > 0 ? size : 0);
    out->Seek(0, 0);
    int32_t got = 0;
    out->Read(expected.data(), size, &got);
    out->Release();
    std::vector<uint8_t> bytes(kBufferSize);
    const uint8_t* endOfPlain = PlainWriter(bytes.data()).Write(&plain);
    return size > 0 && got == size && endOfPlain - bytes.data() == size &&
           std::memcmp(bytes.data(), expected.data(), size) == 0;
}

void BM_PlainWriteGraph(benchmark::State& state) {
    if (!PlainWriterMatches()) {
        state.SkipWithError("the plain writer's bytes differ from the library's");
        return;
    }
    Graph& graph = SharedGraph();
    std::vector<uint8_t> out(kBufferSize);
    int64_t size = 0;
    for (auto _ : state) {
        size = PlainWriter(out.data()).Write(&graph) - out.data();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(size * state.iterations());
    state.counters["records"] = kObjects;
}
BENCHMARK(BM_PlainWriteGraph)->Unit(benchmark::kMillisecond);

void BM_PlainReadGraph(benchmark::State& state) {
    Engine();
    int32_t size = 0;
    PMemStream* file = File(&size);
    std::vector<uint8_t> bytes(size);
    file->Seek(0, 0);
    int32_t got = 0;
    file->Read(bytes.data(), size, &got);
    TWorld world;
    for (auto _ : state) {
        if (PlainReader(bytes.data(), bytes.size()).Read(&world) != kObjects) {
            state.SkipWithError("plain read failed");
        }
        state.PauseTiming();
        world.objects.clear();
        world.made.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t{size} * state.iterations());
    state.counters["records"] = kObjects;
}
BENCHMARK(BM_PlainReadGraph)->Unit(benchmark::kMillisecond);

PMR_BENCH_RATIO("BM_WriteGraph", "BM_PlainWriteGraph");
PMR_BENCH_RATIO("BM_ReadGraph", "BM_PlainReadGraph");
PMR_BENCH_RATIO("BM_WriteGraph", "BM_MemcpyFileBytes");
PMR_BENCH_RATIO("BM_ReadGraph", "BM_MemcpyFileBytes");

}  // namespace

PMR_BENCHMARK_MAIN();
