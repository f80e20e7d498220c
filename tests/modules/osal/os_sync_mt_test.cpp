#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "osal_imp.h"
#include "p_ending_thread.h"
#include "p_flag.h"
#include "p_report_counter.h"
#include "p_result.h"
#include "p_watchdog.h"

namespace {

// Waits until the thread with the kernel id tid is asleep, which in these tests means blocked
// in the wait under test.
void AwaitBlocked(pid_t tid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    for (;;) {
        std::ifstream in(path);
        std::string stat;
        std::getline(in, stat);
        const size_t end = stat.rfind(')');  // the state follows the command name
        if (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S') return;
        std::this_thread::yield();
    }
}

// A host thread that records its kernel id before running its work.
class Worker {
  public:
    explicit Worker(std::function<void()> work)
        : thread([this, work = std::move(work)] {
              tid = gettid();
              started.Raise();
              work();
          }) {
        started.Wait();
    }
    ~Worker() { thread.join(); }
    pid_t Tid() const { return tid; }

  private:
    Flag started;
    pid_t tid = 0;
    std::thread thread;
};

// Runs `wait` on another thread, sees it block there, then runs `release` and sees the wait end.
void ExpectWaitsFor(const std::function<void()>& wait, const std::function<void()>& release) {
    std::atomic<bool> done{false};
    {
        Worker waiter([&] {
            wait();
            done = true;
        });
        AwaitBlocked(waiter.Tid());
        EXPECT_FALSE(done);
        release();
    }
    EXPECT_TRUE(done);
}

class OsSyncTest : public ::testing::Test {
  protected:
    void SetUp() override { PStr::SetOsal(osal); }
    // What the last VekFinalize does for the threads a host's engine started: those that ended
    // are joined.
    void TearDown() override { AwaitEndingOsThreads(); }
    Posal* const osal = ProcessOsal();
};

TEST_F(OsSyncTest, ReentrantMutexPassesToAnotherThreadOnlyAfterTheLastUnlock) {
    POsMutex* mutex = osal->NewMutex();
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(mutex->Lock(), kOk);
    EXPECT_EQ(mutex->Lock(), kOk);  // the holder locks again
    EXPECT_EQ(mutex->Unlock(), kOk);
    // Still held once: another thread waits until the second Unlock.
    ExpectWaitsFor(
        [mutex] {
            mutex->Lock();
            mutex->Unlock();
        },
        [mutex] { EXPECT_EQ(mutex->Unlock(), kOk); });
    mutex->Release();
}

TEST_F(OsSyncTest, SetBeforeWaitIsKeptAndSeveralSetsCountOnce) {
    POsEvent* event = osal->NewEvent();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->Set(), kOk);
    EXPECT_EQ(event->Set(), kOk);
    EXPECT_EQ(event->Wait(), kOk);  // at once
    // The second Set was not kept.
    ExpectWaitsFor([event] { event->Wait(); }, [event] { event->Set(); });
    event->Release();
}

TEST_F(OsSyncTest, ResetClearsAKeptSet) {
    POsEvent* event = osal->NewEvent();
    ASSERT_NE(event, nullptr);
    event->Set();
    EXPECT_EQ(event->Reset(), kOk);
    ExpectWaitsFor([event] { event->Wait(); }, [event] { event->Set(); });
    event->Release();
}

TEST_F(OsSyncTest, EachSetReleasesOneWaiter) {
    for (int waiters : {1, 2, 5}) {
        SCOPED_TRACE(waiters);
        POsEvent* event = osal->NewEvent();
        ASSERT_NE(event, nullptr);
        std::atomic<int> released{0};
        {
            std::vector<std::unique_ptr<Worker>> workers;
            for (int i = 0; i < waiters; ++i) {
                workers.push_back(std::make_unique<Worker>([&] {
                    event->Wait();
                    ++released;
                }));
            }
            for (const auto& worker : workers) AwaitBlocked(worker->Tid());
            // Set in a row, before any released waiter has run: none may be lost.
            for (int i = 0; i < waiters; ++i) event->Set();
        }
        EXPECT_EQ(released, waiters);
        // Every Set went to a waiter: nothing is kept for the next Wait.
        ExpectWaitsFor([event] { event->Wait(); }, [event] { event->Set(); });
        event->Release();
    }
}

TEST_F(OsSyncTest, SemaphoreRefusesASignalAtItsMaximum) {
    POsSemaphore* semaphore = osal->NewSemaphore(1);
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(semaphore->Signal(), kOk);
    EXPECT_EQ(semaphore->Wait(), kOk);  // at once
    EXPECT_EQ(semaphore->Signal(), kOk);
    {
        ReportCounter reports;
        EXPECT_EQ(semaphore->Signal(), kOk);  // at the maximum: the count stays 1
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    }
    EXPECT_EQ(semaphore->Wait(), kOk);
    ExpectWaitsFor([semaphore] { semaphore->Wait(); }, [semaphore] { semaphore->Signal(); });
    semaphore->Release();
}

TEST_F(OsSyncTest, SemaphoreCountsUpToItsMaximum) {
    POsSemaphore* semaphore = osal->NewSemaphore(3);
    ASSERT_NE(semaphore, nullptr);
    ReportCounter reports;
    for (int i = 0; i < 4; ++i) semaphore->Signal();
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(semaphore->Wait(), kOk);
    semaphore->Release();
}

TEST_F(OsSyncTest, SemaphoreMaximumBelowOneIsReported) {
    ReportCounter reports;
    POsSemaphore* semaphore = osal->NewSemaphore(0);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    ASSERT_NE(semaphore, nullptr);
    semaphore->Release();
}

// A runnable that records what its thread sees, raises `started` before its work and
// `finished` from Finish. A runnable whose control may be released at once must not inspect it.
class Recorder final : public POsThread {
  public:
    enum Inspect { kInspect, kLeaveControl };
    Recorder(Posal* osal, Inspect inspect = kInspect, int answer = 0)
        : osal(osal), inspect(inspect), answer(answer) {}

    int Run(POsThreadCtrl* control) override {
        // Awaited as the library's own threads are, so that the test's end joins it.
        AwaitThisOsThreadAtItsEnd();
        runTid = gettid();
        given = control;
        current = osal->CurrentThread();
        if (inspect == kInspect) runnable = control->GetRunnable();
        started.Raise();
        if (work) work(control);
        return answer;
    }
    void Finish() override {
        finishTid = gettid();
        finished.Raise();
    }

    Posal* const osal;
    const Inspect inspect;
    const int answer;
    std::function<void(POsThreadCtrl*)> work;
    pid_t runTid = 0, finishTid = 0;
    POsThreadCtrl* given = nullptr;
    POsThreadCtrl* current = nullptr;
    POsThread* runnable = nullptr;
    Flag started, finished;
};

TEST_F(OsSyncTest, ThreadSeesItsControlAndFinishesOnTheSameThread) {
    for (int answer : {0, 7}) {
        Recorder recorder(osal, Recorder::kInspect, answer);
        POsThreadCtrl* control = osal->NewThread(&recorder);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->GetRunnable(), &recorder);
        EXPECT_EQ(control->Reserved(), kOk);
        recorder.finished.Wait();
        EXPECT_EQ(recorder.given, control);
        EXPECT_EQ(recorder.current, control);
        EXPECT_EQ(recorder.runnable, &recorder);
        EXPECT_NE(recorder.runTid, gettid());
        EXPECT_EQ(recorder.finishTid, recorder.runTid);
        control->Release();
    }
}

TEST_F(OsSyncTest, CurrentThreadOnAHostThreadIsNullAndReported) {
    ReportCounter reports;
    EXPECT_EQ(osal->CurrentThread(), nullptr);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
}

TEST_F(OsSyncTest, ControlReleasedRightAfterNewThread) {
    // The thread must not touch its control once NewThread has returned.
    for (int i = 0; i < 50; ++i) {
        Recorder recorder(osal, Recorder::kLeaveControl);
        POsThreadCtrl* control = osal->NewThread(&recorder);
        ASSERT_NE(control, nullptr);
        control->Release();
        recorder.finished.Wait();
    }
}

TEST_F(OsSyncTest, ReleasingTheControlNeitherStopsNorWaitsForTheThread) {
    Flag proceed;
    Recorder recorder(osal, Recorder::kLeaveControl);
    recorder.work = [&](POsThreadCtrl*) { proceed.Wait(); };
    POsThreadCtrl* control = osal->NewThread(&recorder);
    ASSERT_NE(control, nullptr);
    control->Release();  // returns while Run still waits
    EXPECT_FALSE(recorder.finished.Raised());
    proceed.Raise();
    recorder.finished.Wait();
}

// A thread whose runnable has finished is still taken down afterwards, here slowly by a
// thread-local object of its; AwaitEndingOsThreads returns only once that is over, and does not
// wait for a thread still in Run.
TEST_F(OsSyncTest, AwaitingEndingThreadsWaitsForThoseThatFinishedAndNoOther) {
    struct SlowToGo {
        std::atomic<bool>* gone = nullptr;
        ~SlowToGo() {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (gone != nullptr) *gone = true;
        }
    };
    std::atomic<bool> finishingGone{false}, runningGone{false};
    const auto slowlyGoing = [](std::atomic<bool>* gone) {
        return [gone](POsThreadCtrl*) {
            static thread_local SlowToGo slow;
            slow.gone = gone;
        };
    };
    Recorder finishing(osal, Recorder::kLeaveControl);
    finishing.work = slowlyGoing(&finishingGone);
    Flag proceed;
    Recorder running(osal, Recorder::kLeaveControl);
    running.work = [&, going = slowlyGoing(&runningGone)](POsThreadCtrl* control) {
        going(control);
        proceed.Wait();
    };
    POsThreadCtrl* controls[] = {osal->NewThread(&finishing), osal->NewThread(&running)};
    for (POsThreadCtrl* control : controls) {
        ASSERT_NE(control, nullptr);
        control->Release();
    }
    finishing.finished.Wait();
    running.started.Wait();
    {
        Watchdog watchdog("AwaitEndingOsThreads with a thread still in Run");
        AwaitEndingOsThreads();
    }
    EXPECT_TRUE(finishingGone);
    EXPECT_FALSE(runningGone);
    proceed.Raise();
    running.finished.Wait();
    AwaitEndingOsThreads();
    EXPECT_TRUE(runningGone);
}

// A host's thread is not awaited: its Finish may wait for the thread that awaits the library's,
// as one that made the host's last VekFinalize there would.
TEST_F(OsSyncTest, AwaitingEndingThreadsDoesNotWaitForAHostsThread) {
    struct HostThread final : POsThread {
        Flag finishing, proceed, ended;
        int Run(POsThreadCtrl*) override { return 0; }
        void Finish() override {
            RaiseAtThreadEnd(&ended);
            finishing.Raise();
            proceed.Wait();
        }
    } host;
    POsThreadCtrl* control = osal->NewThread(&host);
    ASSERT_NE(control, nullptr);
    control->Release();
    host.finishing.Wait();
    {
        Watchdog watchdog("AwaitEndingOsThreads with a host's thread in its Finish");
        AwaitEndingOsThreads();
    }
    host.proceed.Raise();
    host.ended.Wait();
}

// The destructors of a thread's thread-local objects run after its Finish and may wait for the
// host, here for a lock that the thread starting the next one holds (a pool's registry, say).
// NewThread waits for no such thread; the shut-down's wait neither for a host's thread, which is
// never joined, while the library's own are joined once they have exited.
TEST_F(OsSyncTest, NewThreadDoesNotWaitForAnEndedThreadsThreadLocalObjects) {
    for (const bool awaited : {false, true}) {
        SCOPED_TRACE(awaited ? "the library's thread" : "a host's thread");
        std::mutex hostLock;
        Flag gone;
        EndingThread ended;
        ended.awaited = awaited;
        ended.atEnd = [&] {
            { std::lock_guard<std::mutex> hold(hostLock); }
            gone.Raise();  // the lock is left alone from here on
        };
        {
            std::lock_guard<std::mutex> hold(hostLock);
            POsThreadCtrl* control = osal->NewThread(&ended);
            ASSERT_NE(control, nullptr);
            control->Release();
            ended.finished.Wait();
            Watchdog watchdog("NewThread while an ended thread's thread-local object waits");
            Recorder next(osal, Recorder::kLeaveControl);
            POsThreadCtrl* started = osal->NewThread(&next);
            ASSERT_NE(started, nullptr);
            started->Release();
            next.finished.Wait();
            if (!awaited) AwaitEndingOsThreads();
        }
        gone.Wait();
    }
}

TEST_F(OsSyncTest, ThreadSuspendsItselfUntilResumed) {
    // The thread spins (stays runnable) until told to suspend, so once it sleeps it sleeps in
    // Suspend.
    std::atomic<bool> go{false}, resumed{false};
    Recorder recorder(osal);
    recorder.work = [&](POsThreadCtrl* control) {
        while (!go) std::this_thread::yield();
        control->Suspend();
        resumed = true;
    };
    POsThreadCtrl* control = osal->NewThread(&recorder);
    ASSERT_NE(control, nullptr);
    recorder.started.Wait();
    EXPECT_EQ(control->Resume(), kOk);   // on a running thread: no effect, nothing is kept
    EXPECT_EQ(control->Suspend(), kOk);  // from another thread: no effect
    go = true;
    AwaitBlocked(recorder.runTid);
    EXPECT_FALSE(resumed);
    EXPECT_EQ(control->Resume(), kOk);
    recorder.finished.Wait();
    EXPECT_TRUE(resumed);
    control->Release();
}

TEST_F(OsSyncTest, SetPriorityLowersTheThreadsOwnPriority) {
    const int processNice = getpriority(PRIO_PROCESS, getpid());
    struct Case {
        int level, policy, nice;
    };
    const Case cases[] = {{0, SCHED_OTHER, processNice + 1},
                          {2, SCHED_OTHER, processNice + 1},
                          {1, SCHED_IDLE, -1000}};  // -1000: the nice value does not matter
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        int policy = -1, nice = -1;
        Recorder recorder(osal);
        recorder.work = [&](POsThreadCtrl* control) {
            EXPECT_EQ(control->SetPriority(c.level), kOk);
            policy = sched_getscheduler(0);
            nice = getpriority(PRIO_PROCESS, 0);
        };
        POsThreadCtrl* control = osal->NewThread(&recorder);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->SetPriority(c.level), kOk);  // from another thread: no effect
        recorder.finished.Wait();
        control->Release();
        EXPECT_EQ(policy, c.policy);
        if (c.nice != -1000) {
            EXPECT_EQ(nice, c.nice);
        }
    }
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), processNice);
}

TEST_F(OsSyncTest, NewThreadAnswersNullWhenNoThreadCanStart) {
    // A default stack far larger than the address space makes every thread start fail.
    pthread_attr_t saved, huge;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    ASSERT_EQ(pthread_attr_init(&huge), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&huge, size_t{1} << 52), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    Recorder recorder(osal);
    POsThreadCtrl* control = osal->NewThread(&recorder);
    EXPECT_EQ(pthread_setattr_default_np(&saved), 0);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);
    EXPECT_EQ(control, nullptr);
    EXPECT_EQ(recorder.runTid, 0);
    EXPECT_FALSE(recorder.finished.Raised());
}

TEST_F(OsSyncTest, NewThreadWithoutRunnableIsReportedAndAnswersNull) {
    ReportCounter reports;
    EXPECT_EQ(osal->NewThread(nullptr), nullptr);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
}

}  // namespace
