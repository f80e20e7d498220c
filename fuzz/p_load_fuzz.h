// Shared by the loader targets: the engine with every module, an observer whose answers the
// input's first byte chooses, a watch on the allocations a load makes, and what a host does
// with an adb it loaded: fetch every property, walk every link, browse a hierarchy over the
// attached semantics, save, load the save again and save that, require both saves equal, and
// delete every node reached before the release.
#pragma once

#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>

#include <atomic>
#include <vector>

#include "adbload.h"
#include "i_adb.h"
#include "p_adb.h"
#include "p_catsem.h"
#include "p_engine.h"
#include "p_engine_census.h"
#include "p_fuzz_support.h"
#include "p_load.h"
#include "p_module.h"
#include "p_nav.h"
#include "p_recsem.h"
#include "p_semantics.h"
#include "p_store_stream.h"

// Stops the run at the first single allocation above a limit while armed, on any thread, with
// the allocating stack. A load must size what it allocates by what its stream still holds, so a
// short file never asks for much.
class AllocationWatch {
  public:
    static void Install() { __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree); }
    static void Arm(size_t limit) {
        AllocationWatch::limit = limit;
        armed = true;
    }
    static void Disarm() { armed = false; }

  private:
    static void OnMalloc(const volatile void*, size_t size) {
        if (!armed.load(std::memory_order_relaxed) || size <= limit) return;
        armed = false;
        std::fprintf(stderr, "allocation of %zu bytes, above the limit of %zu\n", size,
                     limit.load());
        __sanitizer_print_stack_trace();
        std::abort();
    }
    static void OnFree(const volatile void*) {}

    static inline std::atomic<bool> armed{false};
    static inline std::atomic<size_t> limit{0};
};

// What a load of n input bytes may allocate at once: the library's own fixed buffers, plus a
// few times what the input holds. ratio is larger where a filter expands the input.
inline size_t AllocationAllowance(size_t n, size_t ratio) { return (size_t{1} << 20) + ratio * n; }

// The input's first byte as the observer's part: bits 0-2 choose the value store (0 no observer,
// 1-4 always 1000-1003, 5-7 a mix that changes per binding), bit 3 makes UserData stop the
// load, bit 4 makes ReadValue read only part of a value, bit 5 makes ReadValue stop with 1004 at
// the second value it is given, bit 6 picks mode 1 and bit 7 a store's layout where a target
// offers them.
struct LoadChoice {
    explicit LoadChoice(uint8_t byte)
        : store(byte & 7),
          userStops((byte & 8) != 0),
          partialRead((byte & 16) != 0),
          readerStops((byte & 32) != 0),
          storeMode((byte & 64) != 0),
          storeLayout((byte & 128) != 0) {}
    int store;
    bool userStops;
    bool partialRead;
    bool readerStops;
    bool storeMode;
    bool storeLayout;
};

// The code a UserData stop answers.
constexpr int32_t kUserStop = 7;

class ScriptedObserver final : public PLoadObserver {
  public:
    explicit ScriptedObserver(const LoadChoice& choice) : choice(choice) {}

    int32_t UserData(const void* data, int32_t length) override {
        FUZZ_CHECK((data == nullptr) == (length == 0) && length >= 0);
        Touch(data, length);
        return choice.userStops ? kUserStop : kOk;
    }
    void AdbLoaded(PAdb*) override { ++adbsLoaded; }
    void NodeLoaded(PNode*) override { ++nodesLoaded; }
    void LoadDone(int32_t result, PAdb* adb) override {
        ++loadsDone;
        lastResult = result;
        lastAdb = adb;
    }
    int32_t ChooseValueStore(const PLspvInfo* binding) override {
        FUZZ_CHECK(binding != nullptr);
        const PStr name = binding->name;  // the record must be whole
        const int pick = choice.store <= 4 ? choice.store : 1 + (choices++ + choice.store) % 4;
        return kValueSkip + pick - 1;
    }
    int32_t ReadValue(const PLspvInfo* binding, PStream* window) override {
        FUZZ_CHECK(binding != nullptr && window != nullptr);
        PStreamInfo info{};
        window->GetInfo(&info);
        uint8_t buffer[1024];
        int32_t got = 0;
        int32_t total = 0;
        while (window->Read(buffer, sizeof buffer, &got) == kOk && got > 0) {
            FUZZ_CHECK(got <= static_cast<int32_t>(sizeof buffer));
            Touch(buffer, got);
            total += got;
            if (choice.partialRead) break;
        }
        FUZZ_CHECK(info.size < 0 || total <= info.size);
        return choice.readerStops && ++reads == 2 ? kReaderStop : kOk;
    }

    // Reads every byte given, so that the sanitizers see a block that is not whole.
    static void Touch(const void* data, int32_t length) {
        uint8_t sum = 0;
        for (int32_t i = 0; i < length; ++i) sum += static_cast<const uint8_t*>(data)[i];
        touched = sum;
    }

    LoadChoice choice;
    int adbsLoaded = 0;
    int nodesLoaded = 0;
    int loadsDone = 0;
    int32_t lastResult = -1;
    PAdb* lastAdb = nullptr;

  private:
    // Where Touch leaves its sum, so that the reads cannot be left out.
    static inline volatile uint8_t touched = 0;
    int choices = 0;
    int reads = 0;
};

// An observer for the second load of a save: every value into memory, nothing stops.
class KeepingObserver final : public PLoadObserver {
  public:
    int32_t UserData(const void*, int32_t) override { return kOk; }
    void AdbLoaded(PAdb*) override {}
    void NodeLoaded(PNode*) override {}
    void LoadDone(int32_t, PAdb*) override {}
    int32_t ChooseValueStore(const PLspvInfo*) override { return kValueToMemory; }
    int32_t ReadValue(const PLspvInfo*, PStream*) override { return kOk; }
};

// Starts the engine once per process; the fuzz targets never shut it down.
inline PEngine* FuzzEngine() {
    static PEngine* engine = [] {
        InstallFuzzOsal();
        AllocationWatch::Install();
        PEngine* made = nullptr;
        int version = kInterfaceVersion;
        if (VekInitialize(&made, &version) != kOk) std::abort();
        return made;
    }();
    return engine;
}

namespace load_fuzz {

// Reads a value's stream to its end.
inline void Drain(PStream* stream) {
    uint8_t buffer[2048];
    int32_t got = 0;
    for (int i = 0; i < 1 << 16 && stream->Read(buffer, sizeof buffer, &got) == kOk && got > 0;
         ++i) {
        ScriptedObserver::Touch(buffer, got);
    }
}

// Uses a fetched value as a host would; Node values join the walk.
inline void UseValue(PVal* value, std::vector<PNode*>* pending) {
    switch (static_cast<PValKind>(value->Kind())) {
        case PValKind::String: {
            PStr text;
            value->GetString(text);
            ScriptedObserver::Touch(text.Text(), text.Length());
            break;
        }
        case PValKind::Blob: {
            int32_t length = 0;
            value->GetBlob(length, nullptr);
            std::vector<uint8_t> bytes(length > 0 ? length : 0);
            value->GetBlob(length, bytes.data());
            break;
        }
        case PValKind::Node: {
            PNode* node = nullptr;
            value->GetNode(node);
            if (node != nullptr) pending->push_back(node);
            break;
        }
        case PValKind::Stream:
        case PValKind::OwnedStream: {
            // A fetched stream value is the caller's: a new reader of a chain, or the bound or
            // owned stream itself.
            PStream* stream = nullptr;
            value->GetStream(stream);
            if (stream != nullptr) {
                Drain(stream);
                stream->Release();
            }
            break;
        }
        default:
            break;
    }
}

inline void BrowseSemantics(PEngine* engine, PAdb* adb) {
    PAry<PSemanticsModule*> modules;
    adb->GetSemantics(&modules);
    for (int i = 0; i < modules.Count(); ++i) {
        PModuleInfo info{};
        if (modules[i] == nullptr || modules[i]->Describe(&info) != kOk) continue;
        PAry<PNode*> nodes;
        if (info.kind == kKindSemantics && info.subkind == 1) {
            auto* category = static_cast<PCatSemantics*>(modules[i]);
            category->ListItems(&nodes);
            PAry<PNode*> categories;
            category->ListCategories(&categories);
            for (int c = 0; c < categories.Count() && c < 64; ++c) {
                PAry<float> weights;
                category->ListCategoryMembers(categories[c], &nodes, &weights);
            }
        } else if (info.kind == kKindSemantics && info.subkind == 2) {
            auto* recency = static_cast<PRecencySemantics*>(modules[i]);
            int32_t count = 0;
            recency->GetClassCount(&count);
            for (int32_t n = 0; n < count && n < 64; ++n) recency->ListClassMembers(n, &nodes);
        }
    }
    auto* hierarchy = static_cast<PDynHierarchy*>(engine->NewInstance(kKindNavigation, 1));
    if (hierarchy == nullptr) return;
    if (hierarchy->SetSemantics(&modules) == kOk) {
        for (const int32_t first : {kLevelSubcategory, kLevelRecency}) {
            PAry<PDynHierConfig> levels;
            levels.Append({first, 0});
            levels.Append({first == kLevelSubcategory ? kLevelRecency : kLevelSubcategory, 0});
            levels.Append({kLevelFixed, 0});
            if (hierarchy->SetConfig(&levels, 1) != kOk) continue;
            PDynHierOperator* parent = nullptr;
            for (int depth = 0; depth < 4; ++depth) {
                PAry<PNode*> keys;
                if (hierarchy->GetChildKeys(parent, &keys) != kOk || keys.Count() == 0) break;
                PAry<PNode*> items;
                hierarchy->GetItems(parent, 0, &items);
                PDynHierOperator* child = nullptr;
                if (hierarchy->GetChild(parent, keys.Count() - 1, &child) != kOk) break;
                parent = child;
            }
        }
    }
    engine->DeleteInstance(hierarchy);
}

}  // namespace load_fuzz

// Everything a host may do with a loaded adb short of changing it: every property of every node
// its root nodes, root objects that are nodes, links and node values reach is fetched (stream
// values read to their end), every link is walked, and the attached semantics are listed and
// browsed through a hierarchy. Answers the nodes reached, which a host that empties the adb
// deletes: a node value names a node without owning it, so one left standing would name a node
// deleted.
inline std::vector<PNode*> ExerciseAdb(PEngine* engine, PAdb* adb) {
    auto* imp = static_cast<PAdbImp*>(adb);
    std::vector<PNode*> pending;
    for (int i = 0; i < imp->rootNodes.Count(); ++i) {
        if (PNode* root = adb->GetRootNode(i)) pending.push_back(root);
    }
    for (int i = 0; i < imp->rootObjects.Count(); ++i) {
        PIoHelper* object = imp->rootObjects[i];
        if (object != nullptr && HasKind(object, kNodeRef)) {
            pending.push_back(static_cast<PNode*>(object->GetObject()));
        }
    }
    std::vector<PNode*> seen;
    const PLinkFilter every{kFilterAnyKind, 0, 0, {0.0f}};
    while (!pending.empty() && seen.size() < 100000) {
        PNode* node = pending.back();
        pending.pop_back();
        if (std::find(seen.begin(), seen.end(), node) != seen.end()) continue;
        seen.push_back(node);
        FUZZ_CHECK(node->GetAdb() == adb);
        PStr name;
        node->GetName(&name);
        PAry<PStr> names;
        node->GetPropertyNames(&names);
        for (int i = 0; i < names.Count(); ++i) {
            PVal value;
            if (node->GetProperty(names[i], &value) == kOk) load_fuzz::UseValue(&value, &pending);
        }
        for (int32_t i = 0; i < node->GetPositionalCount() && i < 4096; ++i) {
            PVal value;
            if (node->GetPropertyAt(i, &value) == kOk) load_fuzz::UseValue(&value, &pending);
        }
        PAry<PLinkInfo> links;
        adb->GetLinks(node, &every, &links);
        for (int i = 0; i < links.Count(); ++i) {
            PLinkInfo back{};
            FUZZ_CHECK(links[i].node != nullptr);
            FUZZ_CHECK(adb->GetLink(links[i].node, node, &back) == kOk && back.node == node);
            pending.push_back(links[i].node);
        }
    }
    int32_t length = adb->GetUserData(nullptr, 0);
    std::vector<uint8_t> user(length > 0 ? length : 0);
    FUZZ_CHECK(adb->GetUserData(user.data(), length) == length);
    load_fuzz::BrowseSemantics(engine, adb);
    return seen;
}

// Saves the adb into a growing stream, loads that in mode 0 keeping every value, and saves the
// second adb: both saves must succeed and be equal, byte for byte. The second adb is released.
inline void CheckSaveIsStable(PEngine* engine, PAdb* adb) {
    StoreStream first;
    FUZZ_CHECK(adb->Save(&first, 0) == kOk);
    PMemStream* in = MemStreamOf(first.bytes.data(), first.bytes.size());
    KeepingObserver keeping;
    PAdb* again = nullptr;
    FUZZ_CHECK(engine->LoadAdb(0, in, 0, &keeping, &again) == kOk && again != nullptr);
    in->Release();
    StoreStream second;
    FUZZ_CHECK(again->Save(&second, 0) == kOk);
    FUZZ_CHECK(second.bytes == first.bytes);
    engine->ReleaseAdb(again);
}

// Whether the adb handed out fits the load's answer: one for 0, or for a reader's stop (1004)
// that ended the value pass; none for any other answer, a reader's stop before the value pass
// among them, which fails the load and stays its answer.
inline bool HandedOutAsAnswered(const PAdb* adb, int result) {
    return adb != nullptr ? result == kOk || result == kReaderStop : result != kOk;
}

// What every load must leave: a failed one (adb null) the engine as before and no LoadDone; a
// loaded adb listed, with the LoadDone calls expected (doneCalls: 1 from LoadAdb, 2 through the
// asynchronous loader), then used, checked for a stable save (mode 0), emptied node by node as
// a host may do, and released, which leaves the engine as before.
inline void CheckOutcome(PEngine* engine, PAdb* adb, const EngineCensus& before,
                         const ScriptedObserver& observer, bool observed, int mode, int doneCalls) {
    if (adb == nullptr) {
        FUZZ_CHECK(EngineCensus::Of(engine) == before);
        FUZZ_CHECK(observer.loadsDone == (doneCalls == 2 && observed ? 1 : 0));
        return;
    }
    FUZZ_CHECK(ListedAdbs(engine) == before.adbs + 1);
    if (observed) {
        FUZZ_CHECK(observer.loadsDone == doneCalls && observer.lastAdb == adb);
        FUZZ_CHECK(observer.lastResult == kOk || observer.lastResult == kReaderStop);
    }
    const std::vector<PNode*> reached = ExerciseAdb(engine, adb);
    if (mode == 0) CheckSaveIsStable(engine, adb);
    for (PNode* node : reached) adb->DeleteNode(node);
    engine->ReleaseAdb(adb);
    FUZZ_CHECK(EngineCensus::Of(engine) == before);
}
