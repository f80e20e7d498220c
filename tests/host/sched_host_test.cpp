// A host's use of the scheduler: through the loaded library's interfaces only, tasks run on
// worker threads, and the library can be closed as soon as VekFinalize has returned.
#include <atomic>
#include <latch>
#include <memory>
#include <vector>

#include "host_library.h"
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

// The deliverable named by PMR_LIBRARY, started; Stop shuts it down and closes it at once.
struct SchedulerLibrary : HostLibrary {
    // The started engine's scheduler; null when the library cannot be loaded.
    PScheduler* StartScheduler() {
        if (!Loaded()) return nullptr;
        engine = Start();
        return engine != nullptr ? engine->GetScheduler() : nullptr;
    }
    int Stop() {
        finalize(engine);
        return Close();
    }
    PEngine* engine = nullptr;
};

TEST(SchedulerHost, TasksRunOnWorkersAndAreReleasedOnce) {
    if (std::getenv("PMR_LIBRARY") == nullptr) GTEST_SKIP() << "PMR_LIBRARY names no deliverable";
    SchedulerLibrary library;
    PScheduler* scheduler = library.StartScheduler();
    ASSERT_NE(scheduler, nullptr);
    EXPECT_EQ(library.engine->GetScheduler(), scheduler);

    constexpr int kTasks = 64;
    std::latch done(kTasks);
    std::vector<std::unique_ptr<CountingTask>> tasks;
    EXPECT_EQ(scheduler->SetWorkerCount(3), 0);
    for (int i = 0; i < kTasks; ++i) {
        tasks.push_back(std::make_unique<CountingTask>(i % 3, &done));
        EXPECT_EQ(scheduler->Submit(tasks.back().get()), 0);
    }
    done.wait();
    EXPECT_EQ(library.Stop(), 0);
    for (int i = 0; i < kTasks; ++i) {
        EXPECT_EQ(tasks[i]->runs, i % 3 + 1);
        EXPECT_EQ(tasks[i]->releases, 1);
    }
}

// A dlclose right after VekFinalize, with workers that were busy, and the library opened and
// started again: the shut-down released every task once, and no worker is left on its way out.
TEST(SchedulerHost, LibraryClosesRightAfterShutDownWithWorkers) {
    if (std::getenv("PMR_LIBRARY") == nullptr) GTEST_SKIP() << "PMR_LIBRARY names no deliverable";
    for (int cycle = 0; cycle < 100; ++cycle) {
        SchedulerLibrary library;
        PScheduler* scheduler = library.StartScheduler();
        ASSERT_NE(scheduler, nullptr);
        scheduler->SetWorkerCount(4);
        CountingTask task(0, nullptr);
        scheduler->Submit(&task);
        ASSERT_EQ(library.Stop(), 0);
        EXPECT_EQ(task.releases, 1);  // by a worker, or unrun by the shut-down
    }
}

}  // namespace
