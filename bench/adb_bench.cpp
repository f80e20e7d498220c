// A graph of 100,000 nodes built and queried through the adb's interfaces, every call taking the
// adb's lock, next to the same work on a plain std::vector adjacency list.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "i_adb.h"
#include "p_adb_fakes.h"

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

BENCHMARK(BM_AdbCreateNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCreateNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdbLinkNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLinkNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdbListLinks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainListLinks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
