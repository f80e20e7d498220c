// A graph of 100,000 nodes built and queried through the adb's interfaces, every call taking the
// adb's lock, next to the same work done by hand twice: on a plain std::vector adjacency list
// (nodes in one array, names in the string's inline buffer), and on the fair plain graph, which
// keeps what the adb must keep: one heap object and one heap copy of the name per node, a root
// table that grows as nodes are rooted, nodes in creation order, links in a heap array of each
// node.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "i_adb.h"
#include "p_adb_fakes.h"
#include "p_bench_main.h"

namespace {

constexpr int kNodes = 100000;

// Two links per node: to the next one and to one far away.
int FarOf(int i) { return static_cast<int>((int64_t{i} * 7919 + 13) % kNodes); }

struct Graph {
    Graph() : imp(new PAdbImp(1)), adb(imp) {}
    ~Graph() { delete imp; }

    void CreateNodes() {
        const PStr name("node");
        nodes.reserve(kNodes);
        for (int i = 0; i < kNodes; ++i) {
            PNode* node = adb->CreateNode(name, nullptr);
            adb->SetRootNode(i, node);
            nodes.push_back(node);
        }
    }
    void LinkNodes() {
        for (int i = 0; i < kNodes; ++i) {
            adb->Link(nodes[i], nodes[(i + 1) % kNodes], 1.0f);
            if (FarOf(i) != i && FarOf(i) != (i + 1) % kNodes) {
                adb->LinkInt(nodes[i], nodes[FarOf(i)], i);
            }
        }
    }

    PAdbImp* imp;
    PAdb* adb;
    std::vector<PNode*> nodes;
};

struct Edge {
    int node;
    int flags;
    float value;
};

struct PlainNode {
    std::string name;
    std::vector<Edge> edges;
};

// Links stored at both ends, relinking overwriting, as the adb does.
void PlainLink(std::vector<PlainNode>& g, int a, int b, int here, int there, float value) {
    auto put = [&](int at, int far, int flags) {
        for (Edge& e : g[at].edges) {
            if (e.node == far) {
                e = {far, flags, value};
                return;
            }
        }
        g[at].edges.push_back({far, flags, value});
    };
    put(a, b, here);
    put(b, a, there);
}

std::vector<PlainNode> PlainNodes() {
    std::vector<PlainNode> g;
    g.reserve(kNodes);
    for (int i = 0; i < kNodes; ++i) g.push_back({"node", {}});
    return g;
}

void PlainLinks(std::vector<PlainNode>& g) {
    for (int i = 0; i < kNodes; ++i) {
        PlainLink(g, i, (i + 1) % kNodes, 2, 1, 1.0f);
        if (FarOf(i) != i && FarOf(i) != (i + 1) % kNodes) {
            PlainLink(g, i, FarOf(i), 0x22, 0x21, static_cast<float>(i));
        }
    }
}

void BM_AdbCreateNodes(benchmark::State& state) {
    InstallAdbOsal();
    for (auto _ : state) {
        Graph* g = new Graph();
        g->CreateNodes();
        benchmark::DoNotOptimize(g->nodes.data());
        state.PauseTiming();  // the adb's end is not part of creation
        delete g;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
}

void BM_PlainCreateNodes(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<PlainNode> g = PlainNodes();
        benchmark::DoNotOptimize(g.data());
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
}

void BM_AdbLinkNodes(benchmark::State& state) {
    InstallAdbOsal();
    for (auto _ : state) {
        state.PauseTiming();
        Graph* g = new Graph();
        g->CreateNodes();
        state.ResumeTiming();
        g->LinkNodes();
        state.PauseTiming();
        delete g;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kNodes * 2);
}

void BM_PlainLinkNodes(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<PlainNode> g = PlainNodes();
        state.ResumeTiming();
        PlainLinks(g);
        benchmark::DoNotOptimize(g.data());
    }
    state.SetItemsProcessed(state.iterations() * kNodes * 2);
}

void BM_AdbListLinks(benchmark::State& state) {
    InstallAdbOsal();
    Graph g;
    g.CreateNodes();
    g.LinkNodes();
    const PLinkFilter outgoing = {kLinkOutgoing, 0, 0, {0.0f}};
    PAry<PNode*> far;
    int64_t listed = 0;
    for (auto _ : state) {
        for (PNode* node : g.nodes) {
            far.count = 0;
            g.adb->GetLinkedNodes(node, &outgoing, &far);
            listed += far.Count();
        }
    }
    benchmark::DoNotOptimize(listed);
    state.SetItemsProcessed(state.iterations() * kNodes);
}

void BM_PlainListLinks(benchmark::State& state) {
    std::vector<PlainNode> g = PlainNodes();
    PlainLinks(g);
    std::vector<int> far;
    int64_t listed = 0;
    for (auto _ : state) {
        for (const PlainNode& node : g) {
            far.clear();
            for (const Edge& e : node.edges) {
                if ((e.flags & 7) == 2) far.push_back(e.node);
            }
            listed += static_cast<int64_t>(far.size());
        }
    }
    benchmark::DoNotOptimize(listed);
    state.SetItemsProcessed(state.iterations() * kNodes);
}

struct FairNode;

struct FairEdge {
    FairNode* node;
    int32_t flags;
    float value;
};

struct FairNode {
    char* name;
    int32_t length;
    std::vector<FairEdge> edges;
};

struct FairGraph {
    ~FairGraph() {
        for (FairNode* node : nodes) {
            delete[] node->name;
            delete node;
        }
    }

    void CreateNodes() {
        const char* name = "node";
        const int32_t length = static_cast<int32_t>(std::strlen(name));
        nodes.reserve(kNodes);
        for (int i = 0; i < kNodes; ++i) {
            FairNode* node = new FairNode{new char[length + 1], length, {}};
            std::memcpy(node->name, name, length + 1);
            roots.push_back(node);
            nodes.push_back(node);
        }
    }

    static void Put(FairNode* at, FairNode* far, int32_t flags, float value) {
        for (FairEdge& e : at->edges) {
            if (e.node == far) {
                e = {far, flags, value};
                return;
            }
        }
        at->edges.push_back({far, flags, value});
    }

    void LinkNodes() {
        for (int i = 0; i < kNodes; ++i) {
            FairNode* next = nodes[(i + 1) % kNodes];
            Put(nodes[i], next, 2, 1.0f);
            Put(next, nodes[i], 1, 1.0f);
            if (FarOf(i) != i && FarOf(i) != (i + 1) % kNodes) {
                FairNode* far = nodes[FarOf(i)];
                Put(nodes[i], far, 0x22, static_cast<float>(i));
                Put(far, nodes[i], 0x21, static_cast<float>(i));
            }
        }
    }

    std::vector<FairNode*> roots;  // grows, as the adb's root table does
    std::vector<FairNode*> nodes;
};

void BM_FairCreateNodes(benchmark::State& state) {
    for (auto _ : state) {
        FairGraph* g = new FairGraph();
        g->CreateNodes();
        benchmark::DoNotOptimize(g->nodes.data());
        state.PauseTiming();
        delete g;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
}

void BM_FairLinkNodes(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        FairGraph* g = new FairGraph();
        g->CreateNodes();
        state.ResumeTiming();
        g->LinkNodes();
        state.PauseTiming();
        delete g;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kNodes * 2);
}

void BM_FairListLinks(benchmark::State& state) {
    FairGraph g;
    g.CreateNodes();
    g.LinkNodes();
    std::vector<FairNode*> far;
    int64_t listed = 0;
    for (auto _ : state) {
        for (FairNode* node : g.nodes) {
            far.clear();
            for (const FairEdge& e : node->edges) {
                if ((e.flags & 7) == 2) far.push_back(e.node);
            }
            listed += static_cast<int64_t>(far.size());
        }
    }
    benchmark::DoNotOptimize(listed);
    state.SetItemsProcessed(state.iterations() * kNodes);
}

BENCHMARK(BM_AdbCreateNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FairCreateNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCreateNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdbLinkNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FairLinkNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLinkNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdbListLinks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FairListLinks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainListLinks)->Unit(benchmark::kMillisecond);

PMR_BENCH_RATIO("BM_AdbCreateNodes", "BM_FairCreateNodes");
PMR_BENCH_RATIO("BM_AdbCreateNodes", "BM_PlainCreateNodes");
PMR_BENCH_RATIO("BM_AdbLinkNodes", "BM_FairLinkNodes");
PMR_BENCH_RATIO("BM_AdbLinkNodes", "BM_PlainLinkNodes");
PMR_BENCH_RATIO("BM_AdbListLinks", "BM_FairListLinks");
PMR_BENCH_RATIO("BM_AdbListLinks", "BM_PlainListLinks");

}  // namespace

PMR_BENCHMARK_MAIN();
