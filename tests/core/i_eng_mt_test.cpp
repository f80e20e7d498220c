// Start-up and shut-down many times over, then a thread on the OS layer that is left; and the
// two entry points called from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "i_eng.h"
#include "osal_imp.h"
#include "p_ending_thread.h"
#include "p_flag.h"
#include "p_report_counter.h"
#include "p_result.h"
#include "p_watchdog.h"
#include "posal.h"

namespace {

PEngine* Start() {
    PEngine* engine = nullptr;
    int version = kInterfaceVersion;
    EXPECT_EQ(VekInitialize(&engine, &version), kOk);
    return engine;
}

Posal* FindOsal(PEngine* engine) {
    PAry<PModule*> found;
    engine->FindModules(kKindOsal, 0, &found);
    EXPECT_EQ(found.Count(), 1);
    return found.Count() == 1 ? static_cast<Posal*>(found[0]) : nullptr;
}

// Answers, from the thread it runs on, what CurrentThread says there.
class AskCurrentThread final : public POsThread {
  public:
    explicit AskCurrentThread(Posal* o) : osal(o) {}
    int Run(POsThreadCtrl* control) override {
        // Awaited as the library's own threads are, so that the last VekFinalize joins it.
        AwaitThisOsThreadAtItsEnd();
        given = control;
        current = osal->CurrentThread();
        return 0;
    }
    void Finish() override { finished.set_value(); }

    Posal* osal;
    POsThreadCtrl* given = nullptr;
    POsThreadCtrl* current = nullptr;
    std::promise<void> finished;
};

TEST(EngineCycles, TwoThousandStartUpsLeaveAWorkingOsLayer) {
    for (int i = 0; i < 2000; ++i) {
        PEngine* engine = Start();
        ASSERT_NE(engine, nullptr);
        ASSERT_NE(FindOsal(engine), nullptr) << "cycle " << i;
        VekFinalize(engine);
        ASSERT_EQ(InitCount(), 0);
    }
    PEngine* engine = Start();
    Posal* osal = FindOsal(engine);
    ASSERT_NE(osal, nullptr);
    EXPECT_EQ(GetGlobalOsal(), osal);
    EXPECT_EQ(osal->CurrentThread(), nullptr);  // not a thread the OS layer started

    AskCurrentThread runnable(osal);
    std::future<void> finished = runnable.finished.get_future();
    POsThreadCtrl* control = osal->NewThread(&runnable);
    ASSERT_NE(control, nullptr);
    finished.wait();
    EXPECT_EQ(runnable.given, control);
    EXPECT_EQ(runnable.current, control);
    control->Release();
    VekFinalize(engine);
}

// Each thread starts the library, uses the engine, and gives it back, over and over: a count
// held keeps the engine alive, and a VekInitialize that meets the last VekFinalize's shut-down
// is refused rather than made to wait for it.
TEST(EngineCycles, EntryPointsFromSeveralThreadsAtOnceShareOneEngine) {
    Watchdog dog("VekInitialize and VekFinalize from four threads");
    ReportCounter reports;  // a second engine, or one missing, is reported
    std::atomic<int> started{0};
    std::atomic<int> refused{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 300; ++round) {
                PEngine* engine = nullptr;
                int version = kInterfaceVersion;
                const int result = VekInitialize(&engine, &version);
                if (result == kAbsent && engine == nullptr) {
                    ++refused;
                    continue;
                }
                wrong += result != kOk || engine == nullptr || engine != GetGlobalEngine();
                if (engine == nullptr) continue;
                ++started;
                PAry<PModule*> found;
                engine->FindModules(kKindOsal, 0, &found);
                wrong += found.Count() != 1;
                VekFinalize(engine);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(started.load() + refused.load(), 4 * 300);
    EXPECT_GT(started.load(), 0);
    EXPECT_EQ(reports.Count(), 0);
    EXPECT_EQ(InitCount(), 0);
    EXPECT_EQ(GetGlobalEngine(), nullptr);
}

// Released at shut-down, with the engine's modules.
class ShutDownProbe final : public PModule {
  public:
    explicit ShutDownProbe(std::function<void()> f) : onRelease(std::move(f)) {}
    int Release() override {
        onRelease();
        delete this;
        return kOk;
    }
    PModule* CreateInstance() override { return nullptr; }
    PIoHelper* GetIoHelper() override { return nullptr; }
    PIoHelper* CreateObject(int) override { return nullptr; }
    int Describe(PModuleInfo* out) override {
        *out = {99, 0, kModuleFindable, 0, 0};
        return kOk;
    }

  private:
    std::function<void()> onRelease;
};

TEST(EngineCycles, VekInitializeDuringTheLastVekFinalizeIsRefused) {
    Watchdog dog("VekInitialize during shut-down");
    PEngine* engine = Start();
    ASSERT_NE(engine, nullptr);
    int here = -1;
    int elsewhere = -1;
    PEngine* given[2] = {engine, engine};
    engine->RegisterModule(new ShutDownProbe([&] {
        int version = kInterfaceVersion;
        here = VekInitialize(&given[0], &version);
        std::thread other([&] {
            int otherVersion = kInterfaceVersion;
            elsewhere = VekInitialize(&given[1], &otherVersion);
        });
        other.join();
    }));
    VekFinalize(engine);
    EXPECT_EQ(here, kAbsent);
    EXPECT_EQ(elsewhere, kAbsent);
    EXPECT_EQ(given[0], nullptr);
    EXPECT_EQ(given[1], nullptr);
    EXPECT_EQ(InitCount(), 0);
    EXPECT_EQ(GetGlobalEngine(), nullptr);
    // Once shut-down is over, the library starts again.
    PEngine* again = Start();
    ASSERT_NE(again, nullptr);
    VekFinalize(again);
}

// A host's thread, started through the OS layer, makes the host's last VekFinalize in its
// Finish: the shut-down awaits the library's own ending threads, not that one.
TEST(EngineCycles, TheLastVekFinalizeMayComeFromAHostThreadsFinish) {
    Watchdog dog("the last VekFinalize in a host thread's Finish");
    struct Finalizing final : POsThread {
        PEngine* engine = nullptr;
        Flag finalized, ended;
        int Run(POsThreadCtrl*) override { return 0; }
        void Finish() override {
            RaiseAtThreadEnd(&ended);
            VekFinalize(engine);
            finalized.Raise();
        }
    } host;
    host.engine = Start();
    ASSERT_NE(host.engine, nullptr);
    Posal* osal = FindOsal(host.engine);
    ASSERT_NE(osal, nullptr);
    POsThreadCtrl* control = osal->NewThread(&host);
    ASSERT_NE(control, nullptr);
    control->Release();
    host.finalized.Wait();
    EXPECT_EQ(InitCount(), 0);
    EXPECT_EQ(GetGlobalEngine(), nullptr);
    host.ended.Wait();
    AwaitEndingOsThreads();  // joins it, as the next shut-down would
}

// A host's thread is the host's to its very end: the last VekFinalize does not wait for its
// thread-local objects, one of which waits here for a lock the finalizing thread holds.
TEST(EngineCycles, TheLastVekFinalizeDoesNotWaitForAHostThreadsThreadLocalObjects) {
    Watchdog dog("the last VekFinalize while a host thread's thread-local object waits for it");
    std::mutex hostLock;
    Flag gone;
    EndingThread host;
    host.atEnd = [&] {
        { std::lock_guard<std::mutex> hold(hostLock); }
        gone.Raise();  // the lock is left alone from here on
    };
    {
        std::lock_guard<std::mutex> hold(hostLock);
        PEngine* engine = Start();
        ASSERT_NE(engine, nullptr);
        Posal* osal = FindOsal(engine);
        ASSERT_NE(osal, nullptr);
        POsThreadCtrl* control = osal->NewThread(&host);
        ASSERT_NE(control, nullptr);
        control->Release();
        host.finished.Wait();
        VekFinalize(engine);
    }
    gone.Wait();
}

}  // namespace
