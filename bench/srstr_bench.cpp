// Typed words through the typed stream over a memory stream, in host order and swapped, next to a
// plain memcpy of the same bytes: the cost of the virtual layers and of the whole-word loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "i_eng.h"
#include "osal_imp.h"
#include "p_bench_main.h"
#include "srstr.h"
#include "var_str.h"

namespace {

constexpr int32_t kWords = 1 << 18;

void WriteAndReadLongs(benchmark::State& state) {
    SetGlobalOsal(ProcessOsal());
    const int32_t swap = static_cast<int32_t>(state.range(0));
    PMemStream* memory = new PMemStream(kWords * 4);
    PSrStream typed(memory, nullptr, nullptr, 0);
    typed.SetSwap(swap);
    int64_t sum = 0;
    for (auto _ : state) {
        typed.Seek(0, 0);
        for (int32_t i = 0; i < kWords; ++i) typed.WriteLong(i);
        typed.Seek(0, 0);
        for (int32_t i = 0; i < kWords; ++i) {
            int32_t v = 0;
            typed.ReadLong(&v);
            sum += v;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(state.iterations() * int64_t{kWords} * 8);
    memory->Release();
}
BENCHMARK(WriteAndReadLongs)->Arg(0)->Arg(1);

void MemcpyOfTheSameBytes(benchmark::State& state) {
    std::vector<int32_t> source(kWords), buffer(kWords), back(kWords);
    for (int32_t i = 0; i < kWords; ++i) source[i] = i;
    for (auto _ : state) {
        std::memcpy(buffer.data(), source.data(), kWords * 4);
        std::memcpy(back.data(), buffer.data(), kWords * 4);
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kWords} * 8);
}
BENCHMARK(MemcpyOfTheSameBytes);

PMR_BENCH_RATIO("WriteAndReadLongs/0", "MemcpyOfTheSameBytes");
PMR_BENCH_RATIO("WriteAndReadLongs/1", "MemcpyOfTheSameBytes");
PMR_BENCH_NOTE("/0: the words in the host's byte order, /1 byte-swapped");

}  // namespace

PMR_BENCHMARK_MAIN();
