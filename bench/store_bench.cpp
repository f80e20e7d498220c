// Storing 1000 values of 64 KiB in an adb's store (a temporary file) and reading each back
// through its chain, next to writing the same bytes into a plain temporary file and reading
// them back with the system's calls. Each iteration frees the chains it made, so every
// iteration stores into the same space.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "i_adb.h"
#include "p_adb_fakes.h"
#include "p_bench_main.h"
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

PMR_BENCH_RATIO("BM_StoreAndReadValues", "BM_PlainTempFile");

}  // namespace

PMR_BENCHMARK_MAIN();
