// A graph of 100,000 nodes built and queried through the adb's interfaces, every call taking the
// adb's lock, next to the same work done by hand twice: on a plain std::vector adjacency list
// (nodes in one array, names in the string's inline buffer), and on the fair plain graph, which
// keeps what the adb must keep: one heap object and one heap copy of the name per node, a root
// table that grows as nodes are rooted, nodes in creation order, links in a heap array of each
// node.
//
// Then one node linked to every member of a hub of 100,000 and of 400,000 members, as a category
// or a recency class is: each member linked, looked up and unlinked in turn, 1,000 operations per
// iteration, next to the same on a plain indexed adjacency structure (each node's link records
// in a vector, the hub's with a hash index from far node to record). Both sizes lie far outside
// the caches, so the ratio of the two sizes is the ratio of one operation's cost where every
// member costs a cache miss; the same through the category semantics' memberships and the recency
// classes' member links. Each reports the heap bytes a link takes at that size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "i_adb.h"
#include "p_bench_engine.h"
#include "p_bench_main.h"
#include "p_catsem.h"
#include "p_engine.h"
#include "p_recsem.h"
#include "p_result.h"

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
    Engine();  // alive, as in a host: freed node memory is kept for the next graph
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
    Engine();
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
    Engine();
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

// ---- One node linked to every member of a hub

constexpr int kBatch = 1000;

size_t HeapInUse() { return mallinfo2().uordblks; }

// A hub and its members, each rooted; `order` visits the members in the order they were made,
// which is the order of their storage, or shuffled, which costs a cache miss per member once the
// hub's records and its index outgrow the caches.
struct HubGraph {
    using Record = PLinkInfo;

    HubGraph(int members, bool shuffled) {
        Engine()->NewAdb(0, nullptr, &adb);
        hub = adb->CreateNode("hub", nullptr);
        adb->SetRootNode(0, hub);
        for (int i = 0; i < members; ++i) {
            PNode* m = adb->CreateNode("member", nullptr);
            adb->SetRootNode(i + 1, m);
            order.push_back(m);
        }
        if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(24));
    }
    ~HubGraph() { Engine()->ReleaseAdb(adb); }

    void Link(PNode* m) { adb->Link(m, hub, 1.0f); }
    bool Get(PNode* m, Record* out) { return adb->GetLink(hub, m, out) == kOk; }
    void Unlink(PNode* m) { adb->Unlink(m, hub); }

    PAdb* adb = nullptr;
    PNode* hub = nullptr;
    std::vector<PNode*> order;
};

// The same hub on the plain indexed adjacency structure: every node's link records in a vector
// of its own, relinking overwriting; the hub, whose records outgrow a scan, also keeps a hash
// index from far node to the position of its record there, and an unlink moves the last record
// into the gap. Members are numbered; the hub is number `members`.
struct PlainHub {
    struct Record {
        int far;
        int32_t flags;
        float value;
    };

    PlainHub(int members, bool shuffled) : hub(members), own(members) {
        for (int i = 0; i < members; ++i) order.push_back(i);
        if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(24));
    }

    void Link(int m) {
        const auto [at, added] = index.try_emplace(m, records.size());
        if (added) {
            records.push_back({m, kLinkIncoming, 1.0f});
        } else {
            records[at->second] = {m, kLinkIncoming, 1.0f};
        }
        for (Record& r : own[m]) {
            if (r.far == hub) {
                r = {hub, kLinkOutgoing, 1.0f};
                return;
            }
        }
        own[m].push_back({hub, kLinkOutgoing, 1.0f});
    }
    bool Get(int m, Record* out) const {
        const auto at = index.find(m);
        if (at == index.end()) return false;
        *out = records[at->second];
        return true;
    }
    void Unlink(int m) {
        const auto at = index.find(m);
        if (at == index.end()) return;
        const size_t gap = at->second;
        index.erase(at);
        if (gap + 1 != records.size()) {
            records[gap] = records.back();
            index[records[gap].far] = gap;
        }
        records.pop_back();
        std::vector<Record>& mine = own[m];
        for (Record& r : mine) {
            if (r.far == hub) {
                r = mine.back();
                mine.pop_back();
                break;
            }
        }
    }

    const int hub;
    std::vector<Record> records;  // the hub's
    std::unordered_map<int, size_t> index;
    std::vector<std::vector<Record>> own;  // each member's
    std::vector<int> order;
};

template <class Hub>
void LinkAll(Hub& g) {
    for (auto m : g.order) g.Link(m);
}

template <class Hub>
void UnlinkAll(Hub& g) {
    for (auto m : g.order) g.Unlink(m);
}

// Heap bytes per link of linking every member, both ends together.
template <class Hub>
double BytesPerLink(Hub& g) {
    UnlinkAll(g);
    const size_t before = HeapInUse();
    LinkAll(g);
    return static_cast<double>(HeapInUse() - before) / static_cast<double>(g.order.size());
}

void PerLink(benchmark::State& state, double bytesPerLink) {
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["bytes/link"] = bytesPerLink;
}

template <class Hub>
void HubLink(benchmark::State& state) {
    Hub g(static_cast<int>(state.range(0)), state.range(1) != 0);
    const double bytes = BytesPerLink(g);
    UnlinkAll(g);
    size_t next = 0;
    for (auto _ : state) {
        if (next == g.order.size()) {
            state.PauseTiming();
            UnlinkAll(g);
            next = 0;
            state.ResumeTiming();
        }
        for (int k = 0; k < kBatch; ++k) g.Link(g.order[next++]);
    }
    PerLink(state, bytes);
}

template <class Hub>
void HubGetLink(benchmark::State& state) {
    Hub g(static_cast<int>(state.range(0)), state.range(1) != 0);
    const double bytes = BytesPerLink(g);
    typename Hub::Record record{};
    size_t next = 0;
    int32_t found = 0;
    for (auto _ : state) {
        for (int k = 0; k < kBatch; ++k) {
            found += g.Get(g.order[next], &record);
            next = next + 1 == g.order.size() ? 0 : next + 1;
        }
    }
    benchmark::DoNotOptimize(found);
    PerLink(state, bytes);
}

template <class Hub>
void HubUnlink(benchmark::State& state) {
    Hub g(static_cast<int>(state.range(0)), state.range(1) != 0);
    const double bytes = BytesPerLink(g);
    size_t next = 0;
    for (auto _ : state) {
        if (next == g.order.size()) {
            state.PauseTiming();
            LinkAll(g);
            next = 0;
            state.ResumeTiming();
        }
        for (int k = 0; k < kBatch; ++k) g.Unlink(g.order[next++]);
    }
    PerLink(state, bytes);
}

// The category semantics and the recency semantics attached to an adb, with one category and
// two recency classes, and items made through the category instance.
struct SemanticGraph {
    explicit SemanticGraph(int items) {
        Engine()->NewAdb(0, nullptr, &adb);
        cat = static_cast<PCatSemantics*>(Engine()->NewInstance(kKindSemantics, 1));
        rec = static_cast<PRecencySemantics*>(Engine()->NewInstance(kKindSemantics, 2));
        int32_t index = 0;
        adb->AddSemantics(cat, &index);
        adb->AddSemantics(rec, &index);
        adb->SelectSemantics(0);
        int32_t role = kCatRoleCategory;
        category = adb->CreateSemanticNode("category", nullptr, &role);
        role = kCatRoleItem;
        for (int i = 0; i < items; ++i) {
            nodes.push_back(adb->CreateSemanticNode("item", nullptr, &role));
        }
        for (int32_t n = 0; n < 2; ++n) {
            PRecencyInfo info;
            info.name = n == 0 ? "new" : "old";
            rec->SetClass(n, &info);
        }
        order = nodes;
        std::shuffle(order.begin(), order.end(), std::mt19937(24));
    }
    ~SemanticGraph() { Engine()->ReleaseAdb(adb); }

    PAdb* adb = nullptr;
    PCatSemantics* cat = nullptr;
    PRecencySemantics* rec = nullptr;
    PNode* category = nullptr;
    std::vector<PNode*> nodes;
    std::vector<PNode*> order;
};

// Every item joins the category, then leaves it, 1,000 of each per iteration.
void BM_CategoryMembership(benchmark::State& state) {
    SemanticGraph g(static_cast<int>(state.range(0)));
    const size_t before = HeapInUse();
    for (PNode* item : g.nodes) g.cat->AddItemToCategory(g.category, item, 1.0f);
    const double bytes = static_cast<double>(HeapInUse() - before) / g.nodes.size();
    size_t next = 0;
    for (auto _ : state) {
        for (int k = 0; k < kBatch / 2; ++k) {
            PNode* item = g.order[next];
            g.cat->RemoveItemFromCategory(g.category, item);
            g.cat->AddItemToCategory(g.category, item, 2.0f);
            next = next + 1 == g.order.size() ? 0 : next + 1;
        }
    }
    PerLink(state, bytes);
}

// Every node moves from one recency class of all of them to the other, 1,000 moves per
// iteration: each unlinks the node from the full class and links it into the other.
void BM_RecencySetNodeClass(benchmark::State& state) {
    SemanticGraph g(static_cast<int>(state.range(0)));
    const size_t before = HeapInUse();
    for (PNode* node : g.nodes) g.rec->SetNodeClass(node, 0);
    const double bytes = static_cast<double>(HeapInUse() - before) / g.nodes.size();
    size_t next = 0;
    int32_t to = 1;
    for (auto _ : state) {
        for (int k = 0; k < kBatch; ++k) {
            g.rec->SetNodeClass(g.order[next], to);
            if (++next == g.order.size()) {
                next = 0;
                to = 1 - to;
            }
        }
    }
    PerLink(state, bytes);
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

// Hubs of 100,000 and 400,000 members, visited in member order (second argument 0) and
// shuffled (1).
void HubSizes(benchmark::internal::Benchmark* b) {
    b->ArgsProduct({{100000, 400000}, {0, 1}})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_CategoryMembership)->Arg(100000)->Arg(400000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecencySetNodeClass)->Arg(100000)->Arg(400000)->Unit(benchmark::kMicrosecond);

// Each hub operation against the same on the plain structure at either size, then the large hub
// against the small one (1: the cost of an operation does not grow with the hub). Registered by
// name, so that the adb's runs and the plain structure's read alike.
[[maybe_unused]] const bool kHubBenchmarks = [] {
    struct Operation {
        std::string op;
        void (*adb)(benchmark::State&);
        void (*plain)(benchmark::State&);
    };
    const Operation operations[] = {
        {"Link", HubLink<HubGraph>, HubLink<PlainHub>},
        {"GetLink", HubGetLink<HubGraph>, HubGetLink<PlainHub>},
        {"Unlink", HubUnlink<HubGraph>, HubUnlink<PlainHub>},
    };
    for (const auto& [op, adb, plain] : operations) {
        benchmark::RegisterBenchmark(("BM_Hub" + op).c_str(), adb)->Apply(HubSizes);
        benchmark::RegisterBenchmark(("BM_PlainHub" + op).c_str(), plain)->Apply(HubSizes);
        for (const std::string order : {"/0", "/1"}) {
            for (const std::string size : {"/100000", "/400000"}) {
                pmr_bench::AddPair("BM_Hub" + op + size + order, "BM_PlainHub" + op + size + order);
            }
            pmr_bench::AddPair("BM_Hub" + op + "/400000" + order,
                               "BM_Hub" + op + "/100000" + order);
        }
    }
    return true;
}();
PMR_BENCH_RATIO("BM_CategoryMembership/400000", "BM_CategoryMembership/100000");
PMR_BENCH_RATIO("BM_RecencySetNodeClass/400000", "BM_RecencySetNodeClass/100000");
PMR_BENCH_NOTE("an iteration: the 100,000 nodes created, linked or their links listed; on a hub,");
PMR_BENCH_NOTE("    a category or the recency classes, 1,000 operations");
PMR_BENCH_NOTE("/100000, /400000: the members of the hub; then /0 visited in member order,");
PMR_BENCH_NOTE("    /1 shuffled");

}  // namespace

PMR_BENCHMARK_MAIN();
