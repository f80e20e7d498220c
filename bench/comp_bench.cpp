// Compressing and decompressing through the zlib filter stream next to zlib's own one-shot
// compress2 and uncompress, on the same bytes and at the same levels. The filter's extra cost is
// its 2048-byte hand-offs to the lower stream and the partial flushes of inflate.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "lzstrem.h"
#include "p_bench_main.h"
#include "p_result.h"
#include "p_vector_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The sample is 1 MiB (1,048,576 bytes), and every throughput and ratio below is measured against
// that size.
constexpr size_t kDataSize = 1 << 20;
// Since 1,048,576 / 4,096 = 256, the write loop hands down 256 pieces, all of them full.
constexpr int32_t kPiece = 4096;  // what a typed stream hands down at a time is far smaller

// Resembles a saved adb: records of names, numbers and repeated structure, with some noise.
const Bytes& SampleData() {
    // The sample is built once, on the first call, and shared by every benchmark, so stream and
    // zlib work on identical bytes; the fixed seed makes each run repeat them.
    static const Bytes data = [] {
        std::mt19937 random(42);
        Bytes bytes;
        bytes.reserve(kDataSize);
        // Each record is one of these six words followed by six random bytes below 32, giving
        // repeated text mixed with noise.
        const char* words[] = {"Categories", "Items", "Config", "^Value", "^Class#", "node"};
        while (bytes.size() < kDataSize) {
            const char* word = words[random() % 6];
            bytes.insert(bytes.end(), word, word + std::strlen(word));
            for (int i = 0; i < 6; ++i) bytes.push_back(static_cast<uint8_t>(random() % 32));
        }
        // The last record can overshoot the target, so the buffer is cut back to exactly kDataSize
        // to keep the counters' divisor true.
        bytes.resize(kDataSize);
        return bytes;
    }();
    return data;
}

void CompressThroughStream(VectorStream* lower, int level) {
    const Bytes& data = SampleData();
    PZLibStream* encoder = PZLibStream::Create(true, level);
    encoder->SetUnderlying(lower);
    for (size_t at = 0; at < data.size(); at += kPiece) {
        int32_t put = 0;
        // With this sample every piece is kPiece bytes long; the min only matters if kDataSize
        // stops being a multiple of kPiece.
        const int32_t n = static_cast<int32_t>(std::min<size_t>(kPiece, data.size() - at));
        encoder->Write(data.data() + at, n, &put);
    }
    encoder->Release();
}

Bytes CompressWithZlib(int level) {
    const Bytes& data = SampleData();
    // compressBound gives the worst-case output size, so compress2 always has room; `size` goes in
    // as the capacity and comes back as the actual length, which resize keeps.
    Bytes out(compressBound(data.size()));
    uLongf size = out.size();
    compress2(out.data(), &size, data.data(), data.size(), level);
    out.resize(size);
    return out;
}

void SetCounters(benchmark::State& state, size_t compressedSize) {
    // Decompression is also counted in raw bytes, so both directions report throughput on the same
    // 1 MiB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataSize);
    // For example, 262,144 compressed bytes give 0.25.
    state.counters["compressed/raw"] = static_cast<double>(compressedSize) / kDataSize;
}

void BM_StreamCompress(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    size_t compressedSize = 0;
    for (auto _ : state) {
        VectorStream lower;
        // Reserving the raw size up front keeps vector growth out of the timing as long as the
        // output is no larger than the input.
        lower.data.reserve(kDataSize);
        CompressThroughStream(&lower, level);
        compressedSize = lower.data.size();
        benchmark::DoNotOptimize(lower.data.data());
    }
    SetCounters(state, compressedSize);
}

void BM_ZlibCompress2(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    size_t compressedSize = 0;
    for (auto _ : state) {
        Bytes out = CompressWithZlib(level);
        compressedSize = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    SetCounters(state, compressedSize);
}

void BM_StreamDecompress(benchmark::State& state) {
    VectorStream compressed;
    // Compression happens once, outside the loop, so only decoding is timed.
    CompressThroughStream(&compressed, static_cast<int>(state.range(0)));
    Bytes out(kPiece);
    for (auto _ : state) {
        // Rewinding lets each iteration's fresh decoder read the same compressed bytes from the
        // start.
        compressed.position = 0;
        PZLibStream* decoder = PZLibStream::Create(false, -1);
        decoder->SetUnderlying(&compressed);
        int32_t got = 0;
        while (decoder->Read(out.data(), kPiece, &got) == kOk) benchmark::DoNotOptimize(out[0]);
        decoder->Release();
    }
    SetCounters(state, compressed.data.size());
}

void BM_ZlibUncompress(benchmark::State& state) {
    const Bytes compressed = CompressWithZlib(static_cast<int>(state.range(0)));
    Bytes out(kDataSize);
    for (auto _ : state) {
        // uncompress overwrites `size` with the length it wrote, so it is reset to the full
        // capacity before every call.
        uLongf size = out.size();
        uncompress(out.data(), &size, compressed.data(), compressed.size());
        benchmark::DoNotOptimize(out.data());
    }
    SetCounters(state, compressed.size());
}

BENCHMARK(BM_StreamCompress)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompress2)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamDecompress)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompress)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

// Each stream benchmark is paired with zlib's one-shot call at the same level.
PMR_BENCH_RATIO("BM_StreamCompress/1", "BM_ZlibCompress2/1");
PMR_BENCH_RATIO("BM_StreamCompress/6", "BM_ZlibCompress2/6");
PMR_BENCH_RATIO("BM_StreamCompress/9", "BM_ZlibCompress2/9");
PMR_BENCH_RATIO("BM_StreamDecompress/1", "BM_ZlibUncompress/1");
PMR_BENCH_RATIO("BM_StreamDecompress/6", "BM_ZlibUncompress/6");
PMR_BENCH_RATIO("BM_StreamDecompress/9", "BM_ZlibUncompress/9");
PMR_BENCH_COLUMN("compressed/raw");
PMR_BENCH_NOTE("compressed/raw: the compression ratio, compressed size over raw size (1 MiB)");
PMR_BENCH_NOTE("/1, /6, /9: the zlib level");

}  // namespace

PMR_BENCHMARK_MAIN();
