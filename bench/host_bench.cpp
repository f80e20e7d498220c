// GetLink on a hub of 1,000 members, small enough that its records and index stay in the caches,
// through each release deliverable that a host opens with dlopen, against the same through the
// library's objects linked into this executable. Each lookup takes and leaves the adb's lock,
// which counts the locks the thread holds in a thread-local word: linked into an executable, the
// word lies at a fixed offset from the thread pointer; in a library opened late, the compiler's
// model for a dynamically loaded library reaches it. The ratio is what that costs a lookup (for
// the clang++ deliverable it also holds what the other compiler makes of the same code).
//
// The deliverables are looked for where scripts/build.sh puts them; one that is missing is
// skipped with a message.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "p_adb.h"
#include "p_bench_engine.h"
#include "p_bench_main.h"
#include "p_engine.h"
#include "p_result.h"
#include "pmr_dl.h"

namespace {

constexpr int kMembers = 1000;
constexpr int kBatch = 1000;

// A hub and its members, each rooted and linked to the hub, in an adb of the given engine. Names
// come from `name`, a string made by the same library.
struct Hub {
    Hub(PEngine* engine, const PStr& name) {
        engine->NewAdb(0, nullptr, &adb);
        hub = adb->CreateNode(name, nullptr);
        adb->SetRootNode(0, hub);
        for (int i = 0; i < kMembers; ++i) {
            PNode* m = adb->CreateNode(name, nullptr);
            adb->SetRootNode(i + 1, m);
            adb->Link(m, hub, 1.0f);
            members.push_back(m);
        }
    }

    PAdb* adb = nullptr;
    PNode* hub = nullptr;
    std::vector<PNode*> members;
};

void GetLinks(benchmark::State& state, Hub& g) {
    PLinkInfo record{};
    int32_t found = 0;
    size_t next = 0;
    for (auto _ : state) {
        for (int k = 0; k < kBatch; ++k) {
            found += g.adb->GetLink(g.hub, g.members[next], &record) == kOk;
            next = next + 1 == g.members.size() ? 0 : next + 1;
        }
    }
    benchmark::DoNotOptimize(found);
    if (found == 0) state.SkipWithError("no link found");
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_LinkedGetLink(benchmark::State& state) {
    static Hub g(Engine(), PStr("member"));
    GetLinks(state, g);
}

// A deliverable, opened and started at the first run of its benchmark with a hub of its own, both
// kept for the later runs; never finished, so that its start-up stays out of the figures.
struct Deliverable {
    Deliverable(const char* name, const char* path) : name(name), path(path) {}

    const char* name;
    const char* path;
    Hub* hub = nullptr;
    std::string failure;

    bool Open() {
        auto* library = new PmrLibrary(path);
        PEngine* engine = nullptr;
        int version = kInterfaceVersion;
        if (!library->Loaded() || library->initialize(&engine, &version) != kOk) {
            failure = std::string(path) + ": " + PmrLibrary::Error();
            return false;
        }
        Text member(*library, "member");
        hub = new Hub(engine, member.Get());
        return true;
    }
};

void DeliverableGetLink(benchmark::State& state, Deliverable* d) {
    if (d->hub == nullptr && !d->Open()) {
        state.SkipWithError(d->failure.c_str());
        return;
    }
    GetLinks(state, *d->hub);
}

Deliverable deliverables[] = {
    {"PMR10M", PMR_SOURCE_DIR "/build/gcc-release/libPMR10M.so"},
    {"pmr10b", PMR_SOURCE_DIR "/build/clang-release/libpmr10b.so"},
};

BENCHMARK(BM_LinkedGetLink)->Unit(benchmark::kMicrosecond);

[[maybe_unused]] const bool kDeliverableBenchmarks = [] {
    for (Deliverable& d : deliverables) {
        const std::string bench = std::string("BM_DeliverableGetLink/") + d.name;
        benchmark::RegisterBenchmark(bench.c_str(), DeliverableGetLink, &d)
            ->Unit(benchmark::kMicrosecond);
        pmr_bench::AddPair(bench, "BM_LinkedGetLink");
    }
    return true;
}();
PMR_BENCH_NOTE("an iteration: 1,000 lookups of a member's link on a hub of 1,000 members");
PMR_BENCH_NOTE("BM_DeliverableGetLink/PMR10M, /pmr10b: through build/gcc-release/libPMR10M.so,");
PMR_BENCH_NOTE(
    "    build/clang-release/libpmr10b.so opened with dlopen (scripts/build.sh makes them)");

}  // namespace

PMR_BENCHMARK_MAIN();
