// Saving and loading an adb of 100,000 nodes, each with two links (a ring of float links, so
// every node holds its outgoing and its incoming record) and two properties (a positional Int
// and a named Float), next to a plain encoder and decoder of the same fields written here (the
// same words in the same breadth-first order, references as indexes, nodes made from them) and
// a memcpy of the file's bytes. The filtered save and the typed load at levels 1, 6 and 9 run
// next to a plain save followed by compress2 of its bytes, and uncompress followed by a plain
// load.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "i_adb.h"
#include "i_node.h"
#include "p_bench_engine.h"
#include "p_bench_main.h"
#include "p_engine.h"
#include "p_file_words.h"
#include "p_result.h"
#include "var_str.h"

namespace {

constexpr int kNodes = 100000;
constexpr int32_t kBufferSize = 64 << 20;

// "n7" for 7. Appended, not prepended: g++ 12 warns falsely about the inlined insert of a prefix.
std::string NodeName(int i) {
    std::string name = "n";
    name += std::to_string(i);
    return name;
}

// Makes a ring of kNodes nodes named "n0", "n1" and so on, with node 0 as root; node i links
// forward to node (i + 1) % kNodes, and each node gets an Int i at position 0 and a Float 0.5 * i
// named "weight". It is built once through SharedAdb and shared by every save and by File.
PAdb* BuildAdb() {
    PAdb* adb = nullptr;
    Engine()->NewAdb(0, nullptr, &adb);
    std::vector<PNode*> nodes;
    nodes.reserve(kNodes);
    for (int i = 0; i < kNodes; ++i) {
        nodes.push_back(adb->CreateNode(PStr(NodeName(i).c_str()), nullptr));
    }
    adb->SetRootNode(0, nodes[0]);
    PVal v;
    for (int i = 0; i < kNodes; ++i) {
        // Link weights cycle through 1 to 7: node 99999 closes the ring to node 0 with 1 + 99999 %
        // 7 = 5.0f.
        adb->Link(nodes[i], nodes[(i + 1) % kNodes], 1.0f + i % 7);
        v.SetInt(i);
        nodes[i]->SetPropertyAt(0, v);
        v.SetFloat(0.5f * i);
        nodes[i]->SetProperty("weight", v);
    }
    return adb;
}

// Built on first call and kept for the whole run, so no save benchmark pays for building the
// graph.
PAdb* SharedAdb() {
    static PAdb* adb = BuildAdb();
    return adb;
}

// One 64 MiB stream shared by File, TypedFile and the save benchmarks; each rewinds it before
// writing, so its bytes hold only the latest save and must be copied out before the next one.
PMemStream* Buffer() {
    static PMemStream* buffer = new PMemStream(kBufferSize);
    return buffer;
}

// The shared adb's file, saved once.
const std::vector<uint8_t>& File() {
    // Copies the save out of the shared buffer, so later saves over that buffer leave this copy
    // intact; its size is the byte count most benchmarks report.
    static const std::vector<uint8_t> file = [] {
        PMemStream* out = Buffer();
        out->Seek(0, 0);
        SharedAdb()->Save(out, 0);
        std::vector<uint8_t> bytes(out->Tell());
        out->Seek(0, 0);
        int32_t got = 0;
        out->Read(bytes.data(), static_cast<int32_t>(bytes.size()), &got);
        return bytes;
    }();
    return file;
}

// A stream sized exactly to the bytes, owned by the caller, who releases it and seeks to 0 before
// each read.
PMemStream* StreamOf(const std::vector<uint8_t>& bytes) {
    PMemStream* stream = new PMemStream(static_cast<int32_t>(bytes.size()));
    int32_t put = 0;
    stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()), &put);
    return stream;
}

// The byte count is per iteration; the node counter is made a rate by the framework, so an
// iteration of 20 ms reports 100000 / 0.02 = 5,000,000 nodes/s.
void Rates(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["nodes/s"] =
        benchmark::Counter(kNodes, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_AdbSave(benchmark::State& state) {
    PAdb* adb = SharedAdb();
    PMemStream* out = Buffer();
    // Rewinding makes each save overwrite the same bytes from offset 0 rather than grow the
    // stream.
    for (auto _ : state) {
        out->Seek(0, 0);
        if (adb->Save(out, 0) != kOk) state.SkipWithError("save failed");
    }
    Rates(state, File().size());
}

void BM_AdbLoad(benchmark::State& state) {
    PMemStream* in = StreamOf(File());
    for (auto _ : state) {
        in->Seek(0, 0);
        PAdb* loaded = nullptr;
        if (Engine()->LoadAdb(0, in, 0, nullptr, &loaded) != kOk) state.SkipWithError("load");
        // The release runs with the clock paused, so only the load is timed.
        state.PauseTiming();
        Engine()->ReleaseAdb(loaded);
        state.ResumeTiming();
    }
    Rates(state, File().size());
    in->Release();
}

void BM_MemcpyFileBytes(benchmark::State& state) {
    const std::vector<uint8_t>& from = File();
    std::vector<uint8_t> to(from.size());
    // DoNotOptimize and ClobberMemory keep the compiler from dropping a copy whose result is never
    // read.
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    Rates(state, from.size());
}

// The plain codec: the nodes of the ring as the library holds them, in the same order, each
// word stored with one memcpy; references are the breadth-first numbers the save gives.
struct PlainNode {
    std::string name;
    struct Link {
        int32_t far;
        int32_t flags;
        int32_t value;
    };
    std::vector<Link> links;
    struct Property {
        int32_t key;
        int32_t kind;
        int32_t value;
    };
    std::vector<Property> properties;
    int32_t positional = 0;
};

// Builds the same ring as BuildAdb, with each link held on both ends: node 0's incoming link comes
// from (0 + 100000 - 1) % 100000 = 99999.
std::vector<PlainNode> PlainGraph() {
    std::vector<PlainNode> nodes(kNodes);
    for (int i = 0; i < kNodes; ++i) {
        PlainNode& n = nodes[i];
        n.name = NodeName(i);
        float w = 1.0f + i % 7;
        int32_t bits;
        // memcpy moves the float's bits into the int32 word unchanged, which is how the weights
        // are stored.
        std::memcpy(&bits, &w, 4);
        n.links.push_back({(i + 1) % kNodes, kLinkOutgoing, bits});
        n.links.push_back({(i + kNodes - 1) % kNodes, kLinkIncoming, bits});
        // The positional Int gets key 0 and kind 1; the named Float gets key -1 and kind 0.
        n.properties.push_back({0, 1, i});
        float f = 0.5f * i;
        std::memcpy(&bits, &f, 4);
        n.properties.push_back({-1, 0, bits});
        n.positional = 1;
    }
    return nodes;
}

// Put and Get copy one word in native byte order through memcpy, which needs no alignment, and
// return the advanced pointer so calls can be chained.
inline uint8_t* Put(uint8_t* at, int32_t v) {
    std::memcpy(at, &v, 4);
    return at + 4;
}
inline const uint8_t* Get(const uint8_t* at, int32_t* v) {
    std::memcpy(v, at, 4);
    return at + 4;
}

size_t PlainEncode(const std::vector<PlainNode>& nodes, uint8_t* out) {
    uint8_t* at = out;
    // Breadth-first from node 0 along the links, numbering on first reference.
    std::vector<int32_t> id(nodes.size(), 0);
    std::vector<int32_t> queue;
    queue.reserve(nodes.size());
    // Ids start at 2, so 0 in id can mark a node not yet numbered. From node 0 (id 2) the ring
    // gives node 1 id 3 and node 99999 id 4, then node 2 id 5, so the queue walks out both ways:
    // 0, 1, 99999, 2, 99998, and so on.
    int32_t next = 2;
    id[0] = next++;
    queue.push_back(0);
    for (size_t q = 0; q < queue.size(); ++q) {
        const PlainNode& n = nodes[queue[q]];
        at = Put(at, kRecordMarker);
        // Each record is 86 bytes plus its name: marker, three identity words, a zero word, a
        // 16-bit length with the name, a zero word, then the links and properties as counted
        // triples and the positional word; "n7" makes 88 bytes.
        at = Put(Put(Put(at, 1), 0), 2);
        at = Put(at, 0);
        // Names reach at most "n99999", six bytes, well inside an int16 length.
        const int16_t length = static_cast<int16_t>(n.name.size());
        std::memcpy(at, &length, 2);
        std::memcpy(at + 2, n.name.data(), length);
        at = Put(at + 2 + length, 0);
        at = Put(at, static_cast<int32_t>(n.links.size()));
        for (const PlainNode::Link& l : n.links) {
            if (id[l.far] == 0) {
                id[l.far] = next++;
                queue.push_back(l.far);
            }
            at = Put(Put(Put(at, id[l.far]), l.flags), l.value);
        }
        at = Put(at, static_cast<int32_t>(n.properties.size()));
        for (const PlainNode::Property& p : n.properties)
            at = Put(Put(Put(at, p.key), p.kind), p.value);
        at = Put(at, n.positional);
    }
    return at - out;
}

// Reads records back to back until the end of the bytes and returns how many it made.
size_t PlainDecode(const uint8_t* in, size_t size, std::vector<PlainNode>* nodes) {
    const uint8_t* at = in;
    const uint8_t* end = in + size;
    nodes->clear();
    while (at < end) {
        int32_t word;
        // Skips the marker and the three identity words without checking them.
        at += 16;  // marker and record identity
        at = Get(at, &word);
        int16_t length;
        std::memcpy(&length, at, 2);
        PlainNode n;
        n.name.assign(reinterpret_cast<const char*>(at + 2), length);
        at = Get(at + 2 + length, &word);
        int32_t count;
        at = Get(at, &count);
        n.links.resize(count);
        for (PlainNode::Link& l : n.links) at = Get(Get(Get(at, &l.far), &l.flags), &l.value);
        at = Get(at, &count);
        n.properties.resize(count);
        for (PlainNode::Property& p : n.properties)
            at = Get(Get(Get(at, &p.key), &p.kind), &p.value);
        at = Get(at, &n.positional);
        nodes->push_back(std::move(n));
    }
    // References become indexes of the nodes made.
    for (PlainNode& n : *nodes) {
        for (PlainNode::Link& l : n.links) l.far -= 2;
    }
    return nodes->size();
}

void BM_PlainEncode(benchmark::State& state) {
    // The graph is built before the loop, so only encoding is timed.
    const std::vector<PlainNode> nodes = PlainGraph();
    std::vector<uint8_t> out(kBufferSize);
    size_t size = 0;
    for (auto _ : state) {
        size = PlainEncode(nodes, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    Rates(state, size);
}

void BM_PlainDecode(benchmark::State& state) {
    const std::vector<PlainNode> nodes = PlainGraph();
    std::vector<uint8_t> bytes(kBufferSize);
    const size_t size = PlainEncode(nodes, bytes.data());
    std::vector<PlainNode> read;
    for (auto _ : state) {
        if (PlainDecode(bytes.data(), size, &read) != kNodes) state.SkipWithError("decode");
        state.PauseTiming();
        // Replacing the vector frees every decoded node while the clock is paused, so each decode
        // allocates its nodes anew, as a load makes its nodes.
        read = std::vector<PlainNode>();
        state.ResumeTiming();
    }
    Rates(state, size);
}

// Filtered and typed, against the two-step roads.
void BM_AdbSaveFiltered(benchmark::State& state) {
    PAdb* adb = SharedAdb();
    PMemStream* out = Buffer();
    size_t size = 0;
    for (auto _ : state) {
        out->Seek(0, 0);
        if (adb->SaveFiltered(out, NewEncoder(Engine(), static_cast<int32_t>(state.range(0))), 0) !=
            kOk) {
            state.SkipWithError("filtered save failed");
        }
        size = out->Tell();
    }
    Rates(state, size);
}

// The two-step road: a plain save, its bytes copied out of the stream, then compress2 at the same
// level; the buffer sized by compressBound always has room for the result.
void BM_SaveThenCompress2(benchmark::State& state) {
    PAdb* adb = SharedAdb();
    PMemStream* out = Buffer();
    std::vector<uint8_t> plain(File().size());
    std::vector<uint8_t> packed(compressBound(plain.size()));
    size_t size = 0;
    for (auto _ : state) {
        out->Seek(0, 0);
        adb->Save(out, 0);
        out->Seek(0, 0);
        int32_t got = 0;
        out->Read(plain.data(), static_cast<int32_t>(plain.size()), &got);
        uLongf packedSize = packed.size();
        compress2(packed.data(), &packedSize, plain.data(), plain.size(),
                  static_cast<int>(state.range(0)));
        // Reporting the compressed size makes the byte rates of this pair comparable.
        size = packedSize;
    }
    Rates(state, size);
}

// Saves through the encoder at the given level and copies the bytes out before the shared buffer
// is reused.
std::vector<uint8_t> TypedFile(int level) {
    PMemStream* out = Buffer();
    out->Seek(0, 0);
    SharedAdb()->SaveFiltered(out, NewEncoder(Engine(), level), 0);
    std::vector<uint8_t> bytes(out->Tell());
    out->Seek(0, 0);
    int32_t got = 0;
    out->Read(bytes.data(), static_cast<int32_t>(bytes.size()), &got);
    return bytes;
}

void BM_AdbLoadTyped(benchmark::State& state) {
    // The typed file is made once per level before the loop, so only the load is timed.
    const std::vector<uint8_t> typed = TypedFile(static_cast<int>(state.range(0)));
    PMemStream* in = StreamOf(typed);
    for (auto _ : state) {
        in->Seek(0, 0);
        PAdb* loaded = nullptr;
        if (Engine()->LoadAdb(0, in, 0, nullptr, &loaded) != kOk) state.SkipWithError("load");
        state.PauseTiming();
        Engine()->ReleaseAdb(loaded);
        state.ResumeTiming();
    }
    Rates(state, typed.size());
    in->Release();
}

// Compresses once before timing, then each iteration uncompresses, writes the bytes into a stream
// sized to the plain file, and loads from it.
void BM_UncompressThenLoad(benchmark::State& state) {
    const std::vector<uint8_t>& plain = File();
    std::vector<uint8_t> packed(compressBound(plain.size()));
    uLongf packedSize = packed.size();
    compress2(packed.data(), &packedSize, plain.data(), plain.size(),
              static_cast<int>(state.range(0)));
    PMemStream* in = new PMemStream(static_cast<int32_t>(plain.size()));
    std::vector<uint8_t> unpacked(plain.size());
    for (auto _ : state) {
        // uncompress takes the room on input and returns the bytes written, so the room is reset
        // before each call.
        uLongf unpackedSize = unpacked.size();
        uncompress(unpacked.data(), &unpackedSize, packed.data(), packedSize);
        in->Seek(0, 0);
        int32_t put = 0;
        in->Write(unpacked.data(), static_cast<int32_t>(unpackedSize), &put);
        in->Seek(0, 0);
        PAdb* loaded = nullptr;
        if (Engine()->LoadAdb(0, in, 0, nullptr, &loaded) != kOk) state.SkipWithError("load");
        state.PauseTiming();
        Engine()->ReleaseAdb(loaded);
        state.ResumeTiming();
    }
    Rates(state, packedSize);
    in->Release();
}

}  // namespace

// Runs with Arg use the same levels as the pairs below, whose names carry the level as "/1", "/6"
// and "/9".
BENCHMARK(BM_AdbSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdbLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFileBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdbSaveFiltered)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveThenCompress2)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdbLoadTyped)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UncompressThenLoad)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

// Each ratio is the baseline's median time over the library's, so values below 1 mean the library
// is slower.
PMR_BENCH_RATIO("BM_AdbSave", "BM_PlainEncode");
PMR_BENCH_RATIO("BM_AdbSave", "BM_MemcpyFileBytes");
PMR_BENCH_RATIO("BM_AdbLoad", "BM_PlainDecode");
PMR_BENCH_RATIO("BM_AdbLoad", "BM_MemcpyFileBytes");
PMR_BENCH_RATIO("BM_AdbSaveFiltered/1", "BM_SaveThenCompress2/1");
PMR_BENCH_RATIO("BM_AdbSaveFiltered/6", "BM_SaveThenCompress2/6");
PMR_BENCH_RATIO("BM_AdbSaveFiltered/9", "BM_SaveThenCompress2/9");
PMR_BENCH_RATIO("BM_AdbLoadTyped/1", "BM_UncompressThenLoad/1");
PMR_BENCH_RATIO("BM_AdbLoadTyped/6", "BM_UncompressThenLoad/6");
PMR_BENCH_RATIO("BM_AdbLoadTyped/9", "BM_UncompressThenLoad/9");
PMR_BENCH_NOTE("/1, /6, /9: the zlib level the file was compressed at");

PMR_BENCHMARK_MAIN();
