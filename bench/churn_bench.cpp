// A host that runs for days: 50,000 nodes stay alive while nodes, each named anew, are made and
// deleted, the oldest first (/0), the oldest first with one node in 4,096 kept for good (/1), or
// a random live one (/2). Through the adb's interfaces, next to the same work on the plain heap:
// an object of the node's size and a heap copy of its name per node. Each reports the heap
// bytes per live node once its run is over, when it has made every node it will.
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "i_adb.h"
#include "i_node.h"
#include "p_bench_main.h"
#include "p_engine.h"
#include "p_heap_in_use.h"
#include "p_result.h"

namespace {

constexpr int kLive = 50000;
constexpr int kBatch = 1000;
constexpr int kKeepOneIn = 4096;

// An engine of its own for each run, so that the slabs that an engine keeps for later adbs,
// the runs before this one's, count neither before nor after.
class AdbNodes {
  public:
    using Node = PNode*;
    AdbNodes() {
        int version = kInterfaceVersion;
        VekInitialize(&engine, &version);
        engine->NewAdb(0, nullptr, &adb);
    }
    ~AdbNodes() {
        engine->ReleaseAdb(adb);
        VekFinalize(engine);
    }
    Node Make(const char* name) { return adb->CreateNode(name, nullptr); }
    void Delete(Node node) { adb->DeleteNode(node); }

  private:
    PEngine* engine = nullptr;
    PAdb* adb = nullptr;
};

class PlainNodes {
  public:
    struct Record {
        char* name;
        char rest[sizeof(PNodeImp) - sizeof(char*)];
    };
    using Node = Record*;
    Node Make(const char* name) {
        const size_t length = std::strlen(name);
        Node node = new Record;
        node->name = new char[length + 1];
        std::memcpy(node->name, name, length + 1);
        return node;
    }
    void Delete(Node node) {
        delete[] node->name;
        delete node;
    }
};

template <class Nodes>
void BM_Churn(benchmark::State& state) {
    const int order = static_cast<int>(state.range(0));
    const size_t before = HeapInUse();
    std::vector<typename Nodes::Node> kept;
    std::deque<typename Nodes::Node> live;
    std::mt19937 random(45);
    int64_t made = 0;
    {
        Nodes nodes;
        auto makeOne = [&] {
            const std::string name = "node " + std::to_string(made);
            auto node = nodes.Make(name.c_str());
            if (order == 1 && made % kKeepOneIn == 0) {
                kept.push_back(node);
            } else {
                live.push_back(node);
            }
            ++made;
        };
        while (static_cast<int>(live.size()) < kLive) makeOne();
        for (auto _ : state) {
            for (int i = 0; i < kBatch; ++i) {
                makeOne();
                if (order == 2) {
                    const size_t gone =
                        std::uniform_int_distribution<size_t>(0, live.size() - 1)(random);
                    std::swap(live[gone], live.front());
                }
                nodes.Delete(live.front());
                live.pop_front();
            }
        }
        const double grown =
            static_cast<double>(static_cast<int64_t>(HeapInUse()) - static_cast<int64_t>(before));
        state.counters["B/live node"] = grown / static_cast<double>(live.size() + kept.size());
        state.counters["made"] = static_cast<double>(made);
        for (auto node : live) nodes.Delete(node);
        for (auto node : kept) nodes.Delete(node);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void Orders(benchmark::internal::Benchmark* b) {
    b->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Churn<AdbNodes>)->Name("BM_AdbChurn")->Apply(Orders);
BENCHMARK(BM_Churn<PlainNodes>)->Name("BM_PlainChurn")->Apply(Orders);

PMR_BENCH_RATIO("BM_AdbChurn/0", "BM_PlainChurn/0");
PMR_BENCH_RATIO("BM_AdbChurn/1", "BM_PlainChurn/1");
PMR_BENCH_RATIO("BM_AdbChurn/2", "BM_PlainChurn/2");
PMR_BENCH_COLUMN("B/live node");
PMR_BENCH_NOTE("an iteration: 1,000 nodes made and 1,000 deleted, 50,000 alive; /0 the oldest");
PMR_BENCH_NOTE(
    "    deleted first, /1 the same keeping one node in 4,096 for good, /2 a random one");

}  // namespace

PMR_BENCHMARK_MAIN();
