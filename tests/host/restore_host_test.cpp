// A host's use of the asynchronous loader: through the loaded library's interfaces only, and the
// library can be unloaded as soon as VekFinalize returns after the loader's Release.
#include <atomic>

#include "host_library.h"
#include "p_load.h"
#include "p_restore.h"

namespace {

// Counts LoadDone and keeps the last result.
class CountingObserver final : public PLoadObserver {
  public:
    int32_t UserData(const void*, int32_t) override { return 0; }
    void AdbLoaded(PAdb*) override {}
    void NodeLoaded(PNode*) override {}
    void LoadDone(int32_t result, PAdb*) override {
        lastResult = result;
        ++loadDone;
    }
    int32_t ChooseValueStore(const PLspvInfo*) override { return kValueSkip; }
    int32_t ReadValue(const PLspvInfo*, PStream*) override { return 0; }

    std::atomic<int> loadDone{0};
    std::atomic<int32_t> lastResult{-1};
};

// Released before its load ended, then the library shut down and unloaded at once: the loader's
// thread must not be left running in unmapped code, and its LoadDone came before Release
// returned.
TEST(RestoreHost, LibraryUnloadsRightAfterALoaderIsReleased) {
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
