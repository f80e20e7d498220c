// The library as the process around it meets it: opened with dlopen once plugins have filled the
// static thread-local block, opened and closed in rounds, starting its threads while a dlopen or
// a dlclose on another thread runs a plugin's own code, giving its memory back at the end of each
// round, beside another copy of itself, and staying mapped under a host thread that still uses it
// once the handle is closed. Each test changes what its process has loaded, so each runs in a
// process of its own (one ctest per test).
#include <dlfcn.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "host_library.h"
#include "host_loads.h"
#include "p_adb.h"
#include "p_copies.h"
#include "p_flag.h"
#include "p_heap_in_use.h"
#include "p_store_stream.h"
#include "p_thread_starts.h"
#include "p_watchdog.h"

namespace {

// Works the engine a little: an adb, two linked nodes, the link looked up, the adb released.
void UseOnce(PEngine* engine, const PStr& name) {
    PAdb* adb = nullptr;
    ASSERT_EQ(engine->NewAdb(0, nullptr, &adb), kOk);
    PNode* a = adb->CreateNode(name, nullptr);
    PNode* b = adb->CreateNode(name, nullptr);
    adb->SetRootNode(0, a);
    EXPECT_EQ(adb->Link(a, b, 0.5f), kOk);
    PLinkInfo link{};
    EXPECT_EQ(adb->GetLink(a, b, &link), kOk);
    EXPECT_EQ(engine->ReleaseAdb(adb), kOk);
}

// Plugins built for the initial-exec model take the static block's room until none is left; the
// library, which needs none of it, still opens and works.
TEST(ProcessHost, OpensOncePluginsHaveFilledTheStaticThreadLocalBlock) {
    LibraryCopies large(PMR_LARGE_TLS_PLUGIN);
    LibraryCopies small(PMR_SMALL_TLS_PLUGIN);
    EXPECT_GT(large.OpenUntilRefused(), 0) << large.refusal;
    small.OpenUntilRefused();
    ASSERT_THAT(small.refusal, ::testing::HasSubstr("static TLS")) << "the block is not full";
    HostLibrary lib;
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    PEngine* engine = lib.Start();
    ASSERT_NE(engine, nullptr);
    UseOnce(engine, HostStr(lib, "node").Get());
    lib.finalize(engine);
}

// A host that loads plugins as it goes: each round opens, uses and closes the library, and opens
// one more plugin that stays.
TEST(ProcessHost, OpensAndClosesInRoundsBesidePluginsThatStay) {
    LibraryCopies kept(PMR_SMALL_TLS_PLUGIN);
    HostLibrary lib;
    for (int round = 0; round < 100; ++round) {
        if (round > 0) lib.Open();
        ASSERT_TRUE(lib.Loaded()) << "round " << round << ": " << dlerror();
        PEngine* engine = lib.Start();
        ASSERT_NE(engine, nullptr);
        UseOnce(engine, HostStr(lib, "node").Get());
        lib.finalize(engine);
        ASSERT_TRUE(kept.OpenOne()) << "round " << round << ": " << kept.refusal;
        ASSERT_EQ(lib.Close(), 0);
    }
}

// A chain of `count` nodes under root 0, saved.
std::vector<uint8_t> SavedChain(HostLibrary& lib, PEngine* engine, int count) {
    PAdb* adb = nullptr;
    EXPECT_EQ(engine->NewAdb(0, nullptr, &adb), kOk);
    if (adb == nullptr) return {};
    HostStr name(lib, "link");
    PNode* last = adb->CreateNode(name.Get(), nullptr);
    adb->SetRootNode(0, last);
    for (int i = 1; i < count; ++i) {
        PNode* next = adb->CreateNode(name.Get(), nullptr);
        adb->Link(last, next, 1.0f);
        last = next;
    }
    StoreStream target;
    EXPECT_EQ(adb->Save(&target, 0), kOk);
    engine->ReleaseAdb(adb);
    return target.bytes;
}

// Loads the file through an asynchronous loader; answers the load's result.
int32_t LoadThroughALoader(PEngine* engine, const std::vector<uint8_t>& file,
                           CountingObserver* observer) {
    PRestoreAdb* loader = nullptr;
    if (engine->NewRestoreAdb(0, observer, &loader) != kOk) return kAbsent;
    const bool pushed = PushAll(loader, file);
    loader->Release();  // waits for the load's end
    return pushed ? observer->lastResult.load() : kAbsent;
}

// Each round finds the library where the last one left it, and starts it again as if anew.
TEST(ProcessHost, EachRoundOfOpenLoadFinalizeCloseStartsTheLibraryAgain) {
    constexpr int kChain = 50;
    HostLibrary lib;
    std::vector<uint8_t> file;
    PVekInitializeFn firstEntry = nullptr;
    Watchdog dog("300 rounds of dlopen, VekInitialize, a load, VekFinalize and dlclose",
                 std::chrono::seconds(240));
    for (int round = 0; round < 300; ++round) {
        if (round > 0) lib.Open();
        ASSERT_TRUE(lib.Loaded()) << "round " << round << ": " << dlerror();
        if (round == 0) firstEntry = lib.initialize;
        EXPECT_EQ(lib.initialize, firstEntry) << "round " << round << ": the library moved";
        PEngine* engine = lib.Start();
        ASSERT_NE(engine, nullptr);
        if (file.empty()) file = SavedChain(lib, engine, kChain);
        CountingObserver observer;
        ASSERT_EQ(LoadThroughALoader(engine, file, &observer), kOk) << "round " << round;
        EXPECT_EQ(observer.nodes, kChain) << "round " << round;
        lib.finalize(engine);
        ASSERT_EQ(lib.Close(), 0);
    }
}

// Rounds that make and drop a large graph, a hub linked to every other node: what the library kept
// for later adbs goes with the last VekFinalize of each, so the heap comes back to its size. The
// graph is large enough to fill the library's cache of node memory and to pass it.
TEST(ProcessHost, TheHeapComesBackToItsSizeAfterEachRound) {
    constexpr int kNodes = 150000;
    constexpr size_t kSlack = 4 << 20;
    HostLibrary lib;
    const size_t before = HeapInUse();
    for (int round = 0; round < 8; ++round) {
        if (round > 0) lib.Open();
        ASSERT_TRUE(lib.Loaded()) << "round " << round << ": " << dlerror();
        PEngine* engine = lib.Start();
        ASSERT_NE(engine, nullptr);
        PAdb* adb = nullptr;
        ASSERT_EQ(engine->NewAdb(0, nullptr, &adb), kOk);
        {
            HostStr name(lib, "node");
            PNode* hub = adb->CreateNode(name.Get(), nullptr);
            adb->SetRootNode(0, hub);
            for (int i = 1; i < kNodes; ++i) {
                PNode* node = adb->CreateNode(name.Get(), nullptr);
                ASSERT_NE(node, nullptr);
                adb->Link(hub, node, 1.0f);
            }
        }
        EXPECT_EQ(engine->ReleaseAdb(adb), kOk);
        lib.finalize(engine);
        ASSERT_EQ(lib.Close(), 0);
        const size_t after = HeapInUse();
        EXPECT_LE(after, before + kSlack)
            << "round " << round << ": " << (after - before) << " bytes more in use than before";
    }
}

// Every deliverable this build tests (PMR_DELIVERABLES: their paths, '|' between them).
std::vector<std::string> Deliverables() {
    std::vector<std::string> paths;
    const std::string all = PMR_DELIVERABLES;
    for (size_t at = 0; at <= all.size();) {
        const size_t end = std::min(all.find('|', at), all.size());
        paths.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return paths;
}

// A second copy of the library beside PMR_LIBRARY, which a host or a plugin that came first
// opened into the global scope: a copy of each deliverable, of the same one too, opened in a scope
// of its own.
class SecondCopyTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SecondCopyTest, EachCopyKeepsToItsOwnCode) {
    const char* path = std::getenv("PMR_LIBRARY");
    ASSERT_NE(path, nullptr) << "PMR_LIBRARY names no library";
    void* global = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(global, nullptr) << dlerror();
    PmrLibrary first(path);  // the library just opened, found again
    LibraryCopies copies(GetParam().c_str());
    const std::string copy = copies.CopyOne();
    ASSERT_FALSE(copy.empty()) << copies.refusal;
    PmrLibrary second(copy.c_str());
    ASSERT_TRUE(first.Loaded() && second.Loaded()) << PmrLibrary::Error();
    EachCopyKeepsToItsOwnCode(first, second);
    dlclose(global);
}

INSTANTIATE_TEST_SUITE_P(Deliverables, SecondCopyTest, ::testing::ValuesIn(Deliverables()),
                         [](const auto& info) {
                             return std::filesystem::path(info.param).stem().string();
                         });

// A host thread that holds a VekInitialize of its own, but no handle, works on while the main
// thread makes its VekFinalize and closes the last handle: the library stays mapped under it.
TEST(ProcessHost, AThreadWithACountOfItsOwnWorksOnOnceTheLastHandleIsClosed) {
    HostLibrary lib;
    ASSERT_TRUE(lib.Loaded() && lib.HasValueMembers()) << dlerror();
    PEngine* engine = lib.Start();
    ASSERT_NE(engine, nullptr);
    // Close forgets the library's functions; the thread keeps them.
    const PVekInitializeFn initialize = lib.initialize;
    const PVekFinalizeFn finalize = lib.finalize;
    const auto strFromText = lib.strFromText;
    const auto strDestroy = lib.strDestroy;
    Flag working;
    std::atomic<bool> closed{false};
    std::atomic<bool> started{false};
    std::thread user([&] {
        PEngine* own = nullptr;
        int version = kInterfaceVersion;
        started = initialize(&own, &version) == kOk;
        if (!started) {
            working.Raise();
            return;
        }
        alignas(PStr) unsigned char storage[sizeof(PStr)];
        strFromText(reinterpret_cast<PStr*>(storage), "node");
        PStr* name = std::launder(reinterpret_cast<PStr*>(storage));
        for (int afterClose = 0; afterClose < 100;) {
            UseOnce(own, *name);
            working.Raise();
            if (closed) ++afterClose;
        }
        strDestroy(name);
        finalize(own);
    });
    Watchdog dog("a host thread that works on once the main thread has closed the library");
    working.Wait();
    lib.finalize(engine);
    EXPECT_EQ(lib.Close(), 0);
    closed = true;
    user.join();
    EXPECT_TRUE(started);
}

// The ways a thread of the library starts, each while another thread runs a plugin's code under
// the dynamic loader's lock.
class ThreadStartTest : public HostTestBase, public ::testing::WithParamInterface<ThreadStart> {
  protected:
    // The runnable of a thread started through NewThread.
    class Runnable final : public POsThread {
      public:
        int Run(POsThreadCtrl*) override { return 0; }
        void Finish() override { finished.Raise(); }

        Flag finished;
    };

    void TearDown() override {
        if (GetParam() == ThreadStart::kNewThread && started) runnable.finished.Wait();
        HostTestBase::TearDown();
    }

    Runnable runnable;
    bool started = false;
};

// The host closes a plugin whose static destructor joins the plugin's own thread, which is just
// then starting a thread of the library.
TEST_P(ThreadStartTest, StartsOnAThreadThatADlclosingPluginJoins) {
    void* plugin = dlopen(PMR_THREAD_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    using StartAtUnloadFn = void (*)(PEngine*, ThreadStart, POsThread*, bool*);
    auto startAtUnload = reinterpret_cast<StartAtUnloadFn>(dlsym(plugin, "StartAtUnload"));
    ASSERT_NE(startAtUnload, nullptr) << dlerror();
    startAtUnload(engine, GetParam(), &runnable, &started);
    Watchdog dog("dlclose of a plugin whose destructor joins a thread that starts one");
    EXPECT_EQ(dlclose(plugin), 0);
    EXPECT_TRUE(started);
}

// Set by the test below for the plugin's constructor, which calls back into the host.
Flag* constructing = nullptr;
std::mutex* hostLock = nullptr;

}  // namespace

// The constructor of constructor_plugin: it says that it runs, then waits for the host's lock.
extern "C" __attribute__((visibility("default"))) void PluginConstructing() {
    constructing->Raise();
    std::lock_guard<std::mutex> wait(*hostLock);
}

namespace {

// Another thread opens a plugin whose constructor waits for a lock that the starting thread
// holds.
TEST_P(ThreadStartTest, StartsWhileADlopenRunsAConstructorThatWaitsForTheStarter) {
    Flag running;
    std::mutex lock;
    constructing = &running;
    hostLock = &lock;
    std::unique_lock<std::mutex> hold(lock);
    std::thread opener([] {
        void* plugin = dlopen(PMR_CONSTRUCTOR_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        if (plugin != nullptr) dlclose(plugin);
    });
    {
        Watchdog dog("a thread start while a dlopen runs a constructor that waits for its caller");
        running.Wait();
        started = StartLibraryThread(engine, GetParam(), &runnable);
    }
    hold.unlock();
    opener.join();
    EXPECT_TRUE(started);
}

INSTANTIATE_TEST_SUITE_P(Starts, ThreadStartTest,
                         ::testing::Values(ThreadStart::kNewThread, ThreadStart::kLoader,
                                           ThreadStart::kWorker),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

}  // namespace
