#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "i_eng.h"
#include "i_sched.h"
#include "p_engine.h"
#include "p_report_counter.h"
#include "posal.h"

namespace {

// A host task that answers a script of statuses (the last one repeats), counts its runs and
// releases, and tells the test through promises when it first runs and when it is released.
// A test may hold it inside Run until it opens `proceed`. Tasks outlive the scheduler, so
// their counts can be read after shut-down.
class ScriptTask final : public PTask {
  public:
    explicit ScriptTask(int taskClass, std::vector<int> answers = {0})
        : taskClass(taskClass), answers(std::move(answers)) {}
    ScriptTask(const ScriptTask&) = delete;
    ScriptTask& operator=(const ScriptTask&) = delete;

    int GetInfo(PTaskInfo* out) override {
        const int calls = infoCalls.fetch_add(1);
        *out = {calls == 0 ? taskClass : resubmitClass.load(), 0, 0};
        return 0;
    }
    int Reserved() override { return 0; }
    int Run() override {
        const int n = runs.fetch_add(1);
        if (n == 0) {
            firstThread = gettid();
            started.set_value();
        }
        if (gated) proceedSignal.wait();
        if (onRun) onRun();
        return answers[std::min<size_t>(n, answers.size() - 1)];
    }
    // Tells the test last: once told, the test may destroy the task.
    void Release() override {
        if (onRelease) onRelease();
        if (releases.fetch_add(1) == 0) released.set_value();
    }

    // Makes Run wait until Proceed.
    void Hold() { gated = true; }
    void Proceed() { proceed.set_value(); }
    void AwaitStart() { startedSignal.wait(); }
    void AwaitRelease() { releasedSignal.wait(); }

    const int taskClass;
    std::atomic<int> resubmitClass{0};  // the class GetInfo reports after its first call
    const std::vector<int> answers;
    std::atomic<int> infoCalls{0};
    std::atomic<int> runs{0};
    std::atomic<int> releases{0};
    pid_t firstThread = 0;  // the kernel's id of the thread of the first run
    std::function<void()> onRun;
    std::function<void()> onRelease;

  private:
    bool gated = false;
    std::promise<void> started;
    std::promise<void> released;
    std::promise<void> proceed;
    std::shared_future<void> startedSignal = started.get_future().share();
    std::shared_future<void> releasedSignal = released.get_future().share();
    std::shared_future<void> proceedSignal = proceed.get_future().share();
};

// A class 3 task that stays class 3 when it is submitted again.
std::unique_ptr<ScriptTask> FirstClassTask(std::vector<int> answers = {0}) {
    auto task = std::make_unique<ScriptTask>(kTaskClassFirst, std::move(answers));
    task->resubmitClass = kTaskClassFirst;
    return task;
}

// Whether the kernel still lists the thread of this process with that id.
bool ThreadExists(pid_t thread) {
    const std::string path = "/proc/self/task/" + std::to_string(thread);
    return access(path.c_str(), F_OK) == 0;
}

class SchedulerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int version = kInterfaceVersion;
        ASSERT_EQ(VekInitialize(&engine, &version), 0);
        scheduler = engine->GetScheduler();
        ASSERT_NE(scheduler, nullptr);
        imp = static_cast<PSchedulerImp*>(scheduler);
    }
    void TearDown() override { Finalize(); }

    void Finalize() {
        if (engine != nullptr) VekFinalize(engine);
        engine = nullptr;
        scheduler = nullptr;
        imp = nullptr;
    }

    PEngine* engine = nullptr;
    PScheduler* scheduler = nullptr;
    PSchedulerImp* imp = nullptr;
};

TEST_F(SchedulerTest, EngineHandsOutOneScheduler) {
    EXPECT_EQ(engine->GetScheduler(), scheduler);
    EXPECT_EQ(engine->GetScheduler(), scheduler);
}

TEST_F(SchedulerTest, TaskAnsweringOneOneZeroRunsThreeTimesAndIsReleasedOnce) {
    auto task = FirstClassTask({1, 1, 0});
    ASSERT_EQ(scheduler->SetWorkerCount(1), 0);
    ASSERT_EQ(scheduler->Submit(task.get()), 0);
    task->AwaitRelease();
    EXPECT_EQ(task->runs, 3);
    EXPECT_EQ(task->infoCalls, 3);  // the first Submit and two by the worker
    Finalize();
    EXPECT_EQ(task->releases, 1);
}

TEST_F(SchedulerTest, TaskCancelledBeforeAnyWorkerLeavesADummyThatRunsInstead) {
    auto cancelled = FirstClassTask();
    auto marker = FirstClassTask();
    ASSERT_EQ(scheduler->Submit(cancelled.get()), 0);
    ASSERT_EQ(scheduler->Cancel(cancelled.get()), 0);

    ASSERT_EQ(imp->firstQueue.Count(), 1);  // the slot still counts, and holds a dummy
    EXPECT_NE(imp->firstQueue.queue.slots[0], cancelled.get());

    // One worker takes the queue in order: the dummy, then the marker.
    ASSERT_EQ(scheduler->Submit(marker.get()), 0);
    ASSERT_EQ(scheduler->SetWorkerCount(1), 0);
    marker->AwaitRelease();
    EXPECT_EQ(imp->firstQueue.Count(), 0);
    Finalize();
    EXPECT_EQ(cancelled->runs, 0);
    EXPECT_EQ(cancelled->releases, 0);
    EXPECT_EQ(marker->runs, 1);
}

TEST_F(SchedulerTest, DummyTaskAnswersItsTable) {
    PTask* dummy = new PDummyTaskImp();
    PTaskInfo info{};
    EXPECT_EQ(dummy->GetInfo(&info), 0);
    EXPECT_EQ(info.taskClass, 1);
    EXPECT_EQ(info.extra1, 0);
    EXPECT_EQ(info.extra2, 1);
    EXPECT_EQ(dummy->Reserved(), 0);
    EXPECT_EQ(dummy->Run(), 2);
    dummy->Release();  // deletes it (a leak would fail under ASan)
}

TEST_F(SchedulerTest, CancellingARunningTaskChangesNothing) {
    auto task = FirstClassTask();
    task->Hold();
    ASSERT_EQ(scheduler->SetWorkerCount(1), 0);
    ASSERT_EQ(scheduler->Submit(task.get()), 0);
    task->AwaitStart();
    EXPECT_EQ(scheduler->Cancel(task.get()), 0);
    EXPECT_EQ(imp->firstQueue.Count(), 0);
    EXPECT_EQ(imp->secondQueue.Count(), 0);
    task->Proceed();
    task->AwaitRelease();
    EXPECT_EQ(task->runs, 1);
}

TEST_F(SchedulerTest, CancellingATaskThatIsNotQueuedChangesNothing) {
    auto task = FirstClassTask();
    EXPECT_EQ(scheduler->Cancel(task.get()), 0);
    EXPECT_EQ(imp->firstQueue.Count(), 0);
    EXPECT_EQ(imp->secondQueue.Count(), 0);
}

TEST_F(SchedulerTest, CancelInTheSecondQueueReplacesTheTaskThere) {
    ScriptTask task(kTaskClassSecond);
    ASSERT_EQ(scheduler->Submit(&task), 0);
    ASSERT_EQ(scheduler->Cancel(&task), 0);
    ASSERT_EQ(imp->secondQueue.Count(), 1);
    EXPECT_NE(imp->secondQueue.queue.slots[0], &task);
    Finalize();  // releases the dummy left queued
    EXPECT_EQ(task.releases, 0);
}

TEST_F(SchedulerTest, ClassTwoIsDroppedAndClassOneWaitsInTheSecondQueue) {
    ScriptTask dropped(kTaskClassDropped);
    ScriptTask waiting(kTaskClassSecond);
    auto marker = FirstClassTask();
    ASSERT_EQ(scheduler->Submit(&dropped), 0);
    ASSERT_EQ(scheduler->Submit(&waiting), 0);
    EXPECT_EQ(imp->firstQueue.Count(), 0);
    EXPECT_EQ(imp->secondQueue.Count(), 1);

    ASSERT_EQ(scheduler->SetWorkerCount(1), 0);
    ASSERT_EQ(scheduler->Submit(marker.get()), 0);
    marker->AwaitRelease();
    EXPECT_EQ(imp->secondQueue.Count(), 1);
    EXPECT_EQ(dropped.runs, 0);
    EXPECT_EQ(waiting.runs, 0);
    EXPECT_EQ(waiting.releases, 0);

    // The queued task was handed over: shut-down releases it unrun. The dropped one stays ours.
    Finalize();
    EXPECT_EQ(waiting.runs, 0);
    EXPECT_EQ(waiting.releases, 1);
    EXPECT_EQ(dropped.releases, 0);
}

TEST_F(SchedulerTest, UnknownClassIsReportedAndNotQueued) {
    ScriptTask task(7);
    ReportCounter reports;
    EXPECT_EQ(scheduler->Submit(&task), 0);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    EXPECT_EQ(imp->firstQueue.Count(), 0);
    EXPECT_EQ(imp->secondQueue.Count(), 0);
    Finalize();
    EXPECT_EQ(task.releases, 0);
}

TEST_F(SchedulerTest, NullTaskIsReportedAndIgnored) {
    ReportCounter reports;
    EXPECT_EQ(scheduler->Submit(nullptr), 0);
    EXPECT_EQ(scheduler->Cancel(nullptr), 0);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(2));
    EXPECT_EQ(imp->firstQueue.Count(), 0);
}

TEST_F(SchedulerTest, TasksQueuedWithoutWorkersRunOldestFirst) {
    std::mutex orderLock;
    std::vector<int> order;
    std::vector<std::unique_ptr<ScriptTask>> tasks;
    for (int i = 0; i < 12; ++i) {  // more than one ring of slots
        tasks.push_back(FirstClassTask());
        tasks.back()->onRun = [&, i] {
            std::lock_guard<std::mutex> hold(orderLock);
            order.push_back(i);
        };
        ASSERT_EQ(scheduler->Submit(tasks.back().get()), 0);
    }
    EXPECT_EQ(imp->firstQueue.Count(), 12);
    ASSERT_EQ(scheduler->SetWorkerCount(1), 0);
    tasks.back()->AwaitRelease();
    std::vector<int> expected;
    for (int i = 0; i < 12; ++i) expected.push_back(i);
    std::lock_guard<std::mutex> hold(orderLock);
    EXPECT_EQ(order, expected);
}

TEST_F(SchedulerTest, WorkerCountTwoThenZeroStopsBothAfterTheTaskTheyRun) {
    ASSERT_EQ(scheduler->SetWorkerCount(2), 0);
    EXPECT_EQ(imp->workers.Count(), 2);
    auto first = FirstClassTask();
    auto second = FirstClassTask();
    auto third = FirstClassTask();
    first->Hold();
    second->Hold();
    ASSERT_EQ(scheduler->Submit(first.get()), 0);
    ASSERT_EQ(scheduler->Submit(second.get()), 0);
    first->AwaitStart();
    second->AwaitStart();  // each worker holds one

    ASSERT_EQ(scheduler->SetWorkerCount(0), 0);
    EXPECT_EQ(imp->workers.Count(), 0);
    ASSERT_EQ(scheduler->Submit(third.get()), 0);
    first->Proceed();
    second->Proceed();
    first->AwaitRelease();
    second->AwaitRelease();
    // Both workers end after their task, so the third stays queued until the shut-down
    // releases it unrun.
    Finalize();
    EXPECT_EQ(third->runs, 0);
    EXPECT_EQ(third->releases, 1);
}

TEST_F(SchedulerTest, SetWorkerCountGrowsAndShrinksTheList) {
    ASSERT_EQ(scheduler->SetWorkerCount(3), 0);
    EXPECT_EQ(imp->workers.Count(), 3);
    ASSERT_EQ(scheduler->SetWorkerCount(1), 0);
    EXPECT_EQ(imp->workers.Count(), 1);
    ASSERT_EQ(scheduler->SetWorkerCount(4), 0);
    EXPECT_EQ(imp->workers.Count(), 4);
}

TEST_F(SchedulerTest, TaskResubmittedAsClassTwoOrUnknownIsReleasedByTheWorker) {
    ASSERT_EQ(scheduler->SetWorkerCount(1), 0);
    for (int laterClass : {int{kTaskClassDropped}, 9}) {
        SCOPED_TRACE(laterClass);
        ScriptTask task(kTaskClassFirst, {1});
        task.resubmitClass = laterClass;
        ReportCounter reports;
        ASSERT_EQ(scheduler->Submit(&task), 0);
        task.AwaitRelease();
        EXPECT_EQ(task.runs, 1);
        EXPECT_EQ(task.releases, 1);
        EXPECT_EQ(imp->firstQueue.Count() + imp->secondQueue.Count(), 0);
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(laterClass == 9 ? 1 : 0));
    }
}

// Many tasks from two host threads over four workers, with resubmissions: each task runs as
// often as its script says and is released exactly once.
TEST_F(SchedulerTest, EveryTaskRunsAndIsReleasedExactlyOnceUnderLoad) {
    constexpr int kPerThread = 1000;
    constexpr int kTasks = 2 * kPerThread;
    std::latch allReleased(kTasks);
    std::vector<std::unique_ptr<ScriptTask>> tasks;
    for (int i = 0; i < kTasks; ++i) {
        std::vector<int> answers(i % 3, 1);
        answers.push_back(0);
        tasks.push_back(FirstClassTask(answers));
        tasks.back()->onRelease = [&allReleased] { allReleased.count_down(); };
    }
    ASSERT_EQ(scheduler->SetWorkerCount(4), 0);
    auto submitRange = [&](int from) {
        for (int i = from; i < from + kPerThread; ++i) scheduler->Submit(tasks[i].get());
    };
    std::thread other(submitRange, kPerThread);
    submitRange(0);
    other.join();
    allReleased.wait();
    Finalize();
    for (int i = 0; i < kTasks; ++i) {
        EXPECT_EQ(tasks[i]->runs, i % 3 + 1) << i;
        EXPECT_EQ(tasks[i]->releases, 1) << i;
    }
}

// Cancels racing with the workers: whatever a cancel hits, no task is released twice, and each
// task that was not cancelled runs to its end.
TEST_F(SchedulerTest, CancelsRacingWithWorkersReleaseNothingTwice) {
    constexpr int kTasks = 1000;
    std::vector<std::unique_ptr<ScriptTask>> tasks;
    std::latch uncancelledReleased(kTasks - kTasks / 4);
    for (int i = 0; i < kTasks; ++i) {
        tasks.push_back(FirstClassTask({1, 0}));
        if (i % 4 != 0) tasks.back()->onRelease = [&] { uncancelledReleased.count_down(); };
    }
    ASSERT_EQ(scheduler->SetWorkerCount(3), 0);
    for (int i = 0; i < kTasks; ++i) {
        scheduler->Submit(tasks[i].get());
        if (i % 4 == 0) scheduler->Cancel(tasks[i].get());
    }
    uncancelledReleased.wait();
    Finalize();
    for (int i = 0; i < kTasks; ++i) {
        EXPECT_LE(tasks[i]->releases, 1) << i;
        if (i % 4 != 0) {
            EXPECT_EQ(tasks[i]->runs, 2) << i;
        }
    }
}

// Shut-down with one worker busy, the others idle, and one of the four told to stop and unlisted
// before: VekFinalize returns once the busy task has ended, and no worker thread remains.
TEST_F(SchedulerTest, ShutDownWithBusyAndIdleWorkersReturnsAndLeavesNoThread) {
    ASSERT_EQ(scheduler->SetWorkerCount(4), 0);
    // Four held tasks occupy the four workers, which tells the test their threads.
    std::vector<std::unique_ptr<ScriptTask>> tasks;
    for (int i = 0; i < 4; ++i) {
        tasks.push_back(FirstClassTask(i < 3 ? std::vector<int>{0} : std::vector<int>{1}));
        tasks.back()->Hold();
        ASSERT_EQ(scheduler->Submit(tasks.back().get()), 0);
    }
    std::vector<pid_t> threads;
    for (auto& task : tasks) {
        task->AwaitStart();
        threads.push_back(task->firstThread);
    }
    for (int i = 0; i < 3; ++i) {  // three workers go idle; the fourth stays busy
        tasks[i]->Proceed();
        tasks[i]->AwaitRelease();
    }
    ASSERT_EQ(scheduler->SetWorkerCount(3), 0);  // an idle or the busy one

    ScriptTask& busy = *tasks[3];  // always asks to run again
    PEngine* running = engine;
    engine = nullptr;
    auto finalized = std::async(std::launch::async, [running] { VekFinalize(running); });
    busy.Proceed();
    finalized.get();
    // It runs on until the shut-down stops its worker; then it is released, by the worker or
    // from the queue, exactly once.
    EXPECT_GE(busy.runs, 1);
    EXPECT_EQ(busy.releases, 1);
    // The workers ended their work before VekFinalize returned; their threads then leave
    // through the C library, which gives no notice of a detached thread's exit, so the test
    // watches the kernel's list until they are gone.
    for (pid_t thread : threads) {
        while (ThreadExists(thread)) std::this_thread::yield();
    }
}

// An OS layer that hands out the real one's objects but can be told to refuse threads or
// semaphores.
class RefusingOsal final : public Posal {
  public:
    explicit RefusingOsal(Posal* real) : real(real) {}

    int Release() override { return 0; }
    PModule* CreateInstance() override { return nullptr; }
    PIoHelper* CreateObject(int) override { return nullptr; }
    PIoHelper* GetIoHelper() override { return nullptr; }
    int Describe(PModuleInfo* out) override { return real->Describe(out); }
    int Reserved1(int32_t) override { return 0; }
    void Reserved2(int32_t) override {}
    void* MemCopy(void* dst, const void* src, int n) override { return real->MemCopy(dst, src, n); }
    int StrLen(const char* text) override { return real->StrLen(text); }
    char* StrCopy(char* dst, const char* src) override { return real->StrCopy(dst, src); }
    int StrCompare(const char* a, const char* b) override { return real->StrCompare(a, b); }
    char* StrAppend(char* dst, const char* src) override { return real->StrAppend(dst, src); }
    POsFile* OpenFile(const PStr&, int, int) override { return nullptr; }
    POsFile* NewFile(const PStr&, int) override { return nullptr; }
    int RemoveFile(const PStr&) override { return 100; }
    POsMutex* NewMutex() override { return real->NewMutex(); }
    POsSemaphore* NewSemaphore(int maximum) override {
        return semaphoresAllowed ? real->NewSemaphore(maximum) : nullptr;
    }
    POsEvent* NewEvent() override { return real->NewEvent(); }
    POsThreadCtrl* NewThread(POsThread* runnable) override {
        if (threadsAllowed == 0) return nullptr;
        --threadsAllowed;
        return real->NewThread(runnable);
    }
    POsThreadCtrl* CurrentThread() override { return real->CurrentThread(); }
    POsDirEnum* NewDirEnum(const PStr&) override { return nullptr; }

    Posal* const real;
    int threadsAllowed = 0;
    bool semaphoresAllowed = true;
};

TEST_F(SchedulerTest, WorkerWhoseThreadCannotStartIsNotListed) {
    Posal* real = GetGlobalOsal();
    RefusingOsal refusing(real);
    refusing.threadsAllowed = 1;
    SetGlobalOsal(&refusing);
    EXPECT_EQ(scheduler->SetWorkerCount(3), 0);  // returns although two threads are refused
    SetGlobalOsal(real);
    EXPECT_EQ(imp->workers.Count(), 1);

    auto task = FirstClassTask();
    ASSERT_EQ(scheduler->Submit(task.get()), 0);
    task->AwaitRelease();
    EXPECT_EQ(task->runs, 1);
}

TEST_F(SchedulerTest, SchedulerWithoutItsSemaphoresIsNotMade) {
    Posal* real = GetGlobalOsal();
    RefusingOsal refusing(real);
    refusing.semaphoresAllowed = false;
    SetGlobalOsal(&refusing);
    PSchedulerImp* made = PSchedulerImp::Create();
    SetGlobalOsal(real);
    EXPECT_EQ(made, nullptr);  // and what it had made is freed (ASan)
}

TEST_F(SchedulerTest, QueuedTasksAtShutDownAreReleasedUnrun) {
    auto first = FirstClassTask();
    ScriptTask second(kTaskClassSecond);
    ASSERT_EQ(scheduler->Submit(first.get()), 0);
    ASSERT_EQ(scheduler->Submit(&second), 0);
    Finalize();
    EXPECT_EQ(first->runs, 0);
    EXPECT_EQ(first->releases, 1);
    EXPECT_EQ(second.runs, 0);
    EXPECT_EQ(second.releases, 1);
}

}  // namespace
