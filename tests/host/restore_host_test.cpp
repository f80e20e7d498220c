// A host's use of the asynchronous loader: through the loaded library's interfaces only, and the
// library can be closed as soon as VekFinalize returns after the loader's Release.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host_library.h"
#include "host_loads.h"
#include "p_adb.h"
#include "p_load.h"
#include "p_restore.h"
#include "p_store_stream.h"

namespace {

class RestoreHostTest : public HostTestBase {
  protected:
    // A small graph made and saved through the interfaces: two named nodes, a link, user data.
    std::vector<uint8_t> SavedGraph() {
        PAdb* adb = nullptr;
        EXPECT_EQ(engine->NewAdb(0, nullptr, &adb), kOk);
        if (adb == nullptr) return {};
        std::vector<PNode*> nodes;
        for (int i = 0; i < 400; ++i) {
            HostStr name(lib, i % 2 == 0 ? "even" : "odd");
            nodes.push_back(adb->CreateNode(name.Get(), nullptr));
            if (i > 0) adb->Link(nodes[i - 1], nodes[i], 0.5f);
        }
        adb->SetRootNode(0, nodes[0]);
        adb->SetUserData("user", 4);
        std::vector<uint8_t> saved = Saved(adb);
        engine->ReleaseAdb(adb);
        return saved;
    }
    static std::vector<uint8_t> Saved(PAdb* adb) {
        StoreStream target;
        EXPECT_EQ(adb->Save(&target, 0), kOk);
        return target.bytes;
    }
};

// The host pushes a saved file in pieces of whatever is free, ends the input and polls: the
// loaded adb saves back to the same bytes.
TEST_F(RestoreHostTest, FileLoadsThroughTheLoader) {
    const std::vector<uint8_t> file = SavedGraph();
    ASSERT_GT(file.size(), 8192u);
    CountingObserver observer;
    PRestoreAdb* loader = nullptr;
    ASSERT_EQ(engine->NewRestoreAdb(0, &observer, &loader), kOk);
    ASSERT_NE(loader, nullptr);
    ASSERT_TRUE(PushAll(loader, file));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (loader->IsDone() == 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
    }
    ASSERT_EQ(loader->IsDone(), 1);
    PAdb* adb = loader->GetAdb();
    loader->Release();
    ASSERT_NE(adb, nullptr);
    EXPECT_EQ(observer.loadDone, 2);
    EXPECT_EQ(observer.lastResult, kOk);
    EXPECT_EQ(Saved(adb), file);
}

// Released before its load ended, then the library shut down and closed at once, and opened
// again: the loader's LoadDone came before Release returned.
TEST(RestoreHost, LibraryClosesRightAfterALoaderIsReleased) {
    if (std::getenv("PMR_LIBRARY") == nullptr) GTEST_SKIP() << "PMR_LIBRARY names no deliverable";
    for (int cycle = 0; cycle < 100; ++cycle) {
        HostLibrary library;
        ASSERT_TRUE(library.Loaded()) << dlerror();
        PEngine* engine = library.Start();
        ASSERT_NE(engine, nullptr);
        CountingObserver observer;
        PRestoreAdb* loader = nullptr;
        ASSERT_EQ(engine->NewRestoreAdb(0, &observer, &loader), kOk);
        ASSERT_NE(loader, nullptr);
        const char bytes[] = "not an adb file";
        int length = 4;
        loader->Write(bytes, &length);
        loader->Release();
        EXPECT_EQ(observer.loadDone, 1);
        EXPECT_NE(observer.lastResult, kOk);
        library.finalize(engine);
        ASSERT_EQ(library.Close(), 0);
    }
}

}  // namespace
