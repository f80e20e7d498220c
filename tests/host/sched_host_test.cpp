// A host's use of the scheduler: through the loaded library's interfaces only, tasks run on
// worker threads, and the library can be unloaded as soon as VekFinalize has returned.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <latch>

#include "p_engine.h"
#include "p_sched.h"

namespace {

// Answers "run again" `again` times, then lets the worker release it.
class CountingTask final : public PTask {
  public:
    CountingTask(int again, std::latch* done) : again(again), done(done) {}
    int GetInfo(PTaskInfo* out) override {
        *out = {3, 0, 0};
        return 0;
    }
    int Reserved() override { return 0; }
    int Run() override {
        ++runs;
        return runs <= again ? 1 : 0;
    }
    void Release() override {
        ++releases;
        if (done != nullptr) done->count_down();
    }

    const int again;
    std::latch* const done;
    std::atomic<int> runs{0};
    std::atomic<int> releases{0};
};

struct Library {
    void* handle = nullptr;
    PVekInitializeFn initialize = nullptr;
    PVekFinalizeFn finalize = nullptr;

    bool Open() {
        const char* path = std::getenv("PMR_LIBRARY");
        if (path == nullptr) return false;
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return false;
        initialize = reinterpret_cast<PVekInitializeFn>(dlsym(handle, "VekInitialize"));
        finalize = reinterpret_cast<PVekFinalizeFn>(dlsym(handle, "VekFinalize"));
        return initialize != nullptr && finalize != nullptr;
    }
};

TEST(SchedulerHost, TasksRunOnWorkersAndAreReleasedOnce) {
    if (std::getenv("PMR_LIBRARY") == nullptr) GTEST_SKIP() << "PMR_LIBRARY names no deliverable";
    Library library;
    ASSERT_TRUE(library.Open()) << dlerror();
    PEngine* engine = nullptr;
    int version = kInterfaceVersion;
    ASSERT_EQ(library.initialize(&engine, &version), 0);
    PScheduler* scheduler = engine->GetScheduler();
    ASSERT_NE(scheduler, nullptr);
    EXPECT_EQ(engine->GetScheduler(), scheduler);

    constexpr int kTasks = 64;
    std::latch done(kTasks);
    std::vector<std::unique_ptr<CountingTask>> tasks;
    EXPECT_EQ(scheduler->SetWorkerCount(3), 0);
    for (int i = 0; i < kTasks; ++i) {
        tasks.push_back(std::make_unique<CountingTask>(i % 3, &done));
        EXPECT_EQ(scheduler->Submit(tasks.back().get()), 0);
    }
    done.wait();
    library.finalize(engine);
    EXPECT_EQ(dlclose(library.handle), 0);
    for (int i = 0; i < kTasks; ++i) {
        EXPECT_EQ(tasks[i]->runs, i % 3 + 1);
        EXPECT_EQ(tasks[i]->releases, 1);
    }
}

// Unloading right after VekFinalize must not pull the code from under a worker thread that is
// still on its way out.
TEST(SchedulerHost, LibraryUnloadsRightAfterShutDownWithWorkers) {
    if (std::getenv("PMR_LIBRARY") == nullptr) GTEST_SKIP() << "PMR_LIBRARY names no deliverable";
    for (int cycle = 0; cycle < 100; ++cycle) {
        Library library;
        ASSERT_TRUE(library.Open()) << dlerror();
        PEngine* engine = nullptr;
        int version = kInterfaceVersion;
        ASSERT_EQ(library.initialize(&engine, &version), 0);
        PScheduler* scheduler = engine->GetScheduler();
        ASSERT_NE(scheduler, nullptr);
        scheduler->SetWorkerCount(4);
        CountingTask task(0, nullptr);
        scheduler->Submit(&task);
        library.finalize(engine);
        ASSERT_EQ(dlclose(library.handle), 0);
        EXPECT_LE(task.releases, 1);
    }
}

}  // namespace
