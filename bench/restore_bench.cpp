// Loading a file of about 20 MB through the asynchronous loader, the host pushing 8192 bytes at
// a time, next to LoadAdb of the same bytes from a memory stream, each load on a thread of its
// own. The adbs are released outside the timed part. The work is done on other threads, so the
// times compared are wall-clock times; load_cpu_ms is the CPU time of the loading thread, and
// host_cpu_ms that of the host's pushes and waits for room.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "c_str.h"
#include "c_val.h"
#include "p_adb.h"
#include "p_bench_engine.h"
#include "p_bench_main.h"
#include "p_engine.h"
#include "p_load.h"
#include "p_restore.h"
#include "p_store_stream.h"
#include "var_str.h"

namespace {

constexpr int kNodes = 100000;
constexpr int kPush = 8192;

// Named nodes in a chain, each with a text of 150 characters and a link far away.
const std::vector<uint8_t>& File() {
    static const std::vector<uint8_t> file = [] {
        PEngine* engine = Engine();
        PAdb* adb = nullptr;
        engine->NewAdb(0, nullptr, &adb);
        std::vector<PNode*> nodes;
        const std::string text(150, 't');
        for (int i = 0; i < kNodes; ++i) {
            nodes.push_back(adb->CreateNode(PStr(("node " + std::to_string(i)).c_str()), nullptr));
            PVal value;
            value.SetString(PStr(text.c_str()));
            nodes.back()->SetProperty("text", value);
            if (i > 0) adb->Link(nodes[i - 1], nodes[i], 1.0f);
        }
        for (int i = 0; i < kNodes; ++i) {
            adb->LinkInt(nodes[i], nodes[(int64_t{i} * 7919 + 13) % kNodes], i);
        }
        adb->SetRootNode(0, nodes[0]);
        StoreStream target;
        const int saved = adb->Save(&target, 0);
        engine->ReleaseAdb(adb);
        return saved == 0 ? target.bytes : std::vector<uint8_t>();
    }();
    return file;
}

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void Report(benchmark::State& state, size_t size) {
    state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
    state.counters["MB"] = static_cast<double>(size) / (1 << 20);
}

void BM_LoadAdbFromMemory(benchmark::State& state) {
    const std::vector<uint8_t>& file = File();
    if (file.empty()) return state.SkipWithError("the file could not be saved");
    PEngine* engine = Engine();
    PMemStream* source = new PMemStream(static_cast<int32_t>(file.size()));
    int32_t taken = 0;
    source->Write(file.data(), static_cast<int32_t>(file.size()), &taken);
    double loadCpu = 0;
    for (auto _ : state) {
        source->Seek(0, 0);
        PAdb* adb = nullptr;
        int result = -1;
        // On a thread of its own, like the loader's: a new thread allocates from its own arena,
        // which the load's hundreds of thousands of small allocations feel.
        std::thread([&] {
            result = engine->LoadAdb(0, source, 0, nullptr, &adb);
            loadCpu += ThreadCpuMs();
        }).join();
        if (result != 0) state.SkipWithError("load failed");
        state.PauseTiming();
        engine->ReleaseAdb(adb);
        state.ResumeTiming();
    }
    source->Release();
    Report(state, file.size());
    state.counters["load_cpu_ms"] = loadCpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LoadAdbFromMemory)
    ->Unit(benchmark::kMillisecond)

    ->UseRealTime();

// Lets the host block until the load has ended.
class DoneObserver final : public PLoadObserver {
  public:
    int32_t UserData(const void*, int32_t) override { return 0; }
    void AdbLoaded(PAdb*) override {}
    void NodeLoaded(PNode*) override {}
    // A successful load is heard twice, from inside the load and from the loader; a failed one
    // once, from the loader.
    void LoadDone(int32_t result, PAdb*) override {
        std::lock_guard<std::mutex> hold(lock);
        ended = ++calls == 2 || (result != 0 && result != 1004);
        if (ended) threadCpu = ThreadCpuMs();  // the loader's thread is new for each load
        wake.notify_all();
    }
    int32_t ChooseValueStore(const PLspvInfo*) override { return 1000; }
    int32_t ReadValue(const PLspvInfo*, PStream*) override { return 0; }

    void Await() {
        std::unique_lock<std::mutex> hold(lock);
        wake.wait(hold, [this] { return ended; });
    }
    double threadCpu = 0;

  private:
    std::mutex lock;
    std::condition_variable wake;
    int calls = 0;
    bool ended = false;
};

void BM_LoadThroughLoader(benchmark::State& state) {
    const std::vector<uint8_t>& file = File();
    if (file.empty()) return state.SkipWithError("the file could not be saved");
    PEngine* engine = Engine();
    double hostCpu = 0;
    double loadCpu = 0;
    for (auto _ : state) {
        const double hostStart = ThreadCpuMs();
        PRestoreAdb* loader = nullptr;
        DoneObserver observer;
        if (engine->NewRestoreAdb(0, &observer, &loader) != 0) {
            state.SkipWithError("no loader");
            break;
        }
        size_t at = 0;
        while (at < file.size()) {
            int n = static_cast<int>(std::min<size_t>(kPush, file.size() - at));
            const int free = loader->GetFreeSpace();
            if (free < 0) break;  // the load has ended, the file unread
            if (free < n) {
                // Pushes the moment there is room, so the time is the loader's, not a host's
                // slowness to come back.
                std::this_thread::yield();
                continue;
            }
            loader->Write(file.data() + at, &n);
            at += static_cast<size_t>(n);
        }
        int end = -1;
        loader->Write(nullptr, &end);
        // The second LoadDone comes when the thread is all but done: waiting for it costs no
        // CPU, where polling IsDone through the load's last stretch would.
        observer.Await();
        PAdb* adb = loader->GetAdb();
        loader->Release();
        hostCpu += ThreadCpuMs() - hostStart;
        loadCpu += observer.threadCpu;
        if (adb == nullptr) state.SkipWithError("load failed");
        state.PauseTiming();
        if (adb != nullptr) engine->ReleaseAdb(adb);
        state.ResumeTiming();
    }
    Report(state, file.size());
    // The host's share of the process time: its pushes and its waits for room.
    state.counters["host_cpu_ms"] = hostCpu / static_cast<double>(state.iterations());
    state.counters["load_cpu_ms"] = loadCpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LoadThroughLoader)
    ->Unit(benchmark::kMillisecond)

    ->UseRealTime();

PMR_BENCH_WALL_RATIO("BM_LoadThroughLoader", "BM_LoadAdbFromMemory");

}  // namespace

PMR_BENCHMARK_MAIN();
