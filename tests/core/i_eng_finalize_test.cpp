// The last VekFinalize where the host breaks its rules: with a loader not released, or on a
// thread that the shut-down itself waits for. It may then wait for good, so a debug build reports
// it before it waits. Each case runs in a child process, which the first report ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "c_diag.h"
#include "p_engine.h"
#include "p_flag.h"
#include "p_load.h"
#include "p_report_counter.h"
#include "p_restore.h"
#include "p_result.h"
#include "p_sched.h"

namespace {

constexpr int kReported = 3;
// Ends the child when the case hangs without a report.
constexpr unsigned kHangSeconds = 30;

void ExitOnReport(const char* text, const char*) {
    std::fprintf(stderr, "%s\n", text);
    std::_Exit(kReported);
}

PEngine* Start() {
    PEngine* engine = nullptr;
    int version = kInterfaceVersion;
    EXPECT_EQ(VekInitialize(&engine, &version), kOk);
    return engine;
}

// Runs the case in a child and expects the report of core/src/i_eng.cpp to end it. The case
// makes the last VekFinalize itself, on whatever thread, and returns only once it has returned.
void ExpectReportedByTheLastVekFinalize(const std::function<void(PEngine*)>& run) {
    if (!kChecks) GTEST_SKIP() << "release builds make no reports";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SetAssertionHandler(&ExitOnReport);
            alarm(kHangSeconds);
            run(Start());
            std::_Exit(0);
        },
        testing::ExitedWithCode(kReported), "file core/src/i_eng\\.cpp");
}

// Calls `onLastLoadDone` in the loader's last LoadDone, the one that follows the load's end (a
// load that fails at once makes no other).
class LastLoadDone final : public PLoadObserver {
  public:
    int32_t UserData(const void*, int32_t) override { return kOk; }
    void AdbLoaded(PAdb*) override {}
    void NodeLoaded(PNode*) override {}
    void LoadDone(int32_t, PAdb*) override {
        if (loader->IsDone() != 0) onLastLoadDone();
    }
    int32_t ChooseValueStore(const PLspvInfo*) override { return kValueSkip; }
    int32_t ReadValue(const PLspvInfo*, PStream*) override { return kOk; }

    PRestoreAdb* loader = nullptr;
    std::function<void()> onLastLoadDone;
};

// Ends the input.
void EndInput(PRestoreAdb* loader) {
    int end = -1;
    loader->Write(nullptr, &end);
}

TEST(LastVekFinalize, WithALoaderNotReleasedIsReported) {
    for (const bool inputEnded : {false, true}) {
        SCOPED_TRACE(inputEnded ? "its load has ended" : "its load waits for bytes");
        ExpectReportedByTheLastVekFinalize([inputEnded](PEngine* engine) {
            PRestoreAdb* loader = nullptr;
            ASSERT_EQ(engine->NewRestoreAdb(0, nullptr, &loader), kOk);
            if (inputEnded) {
                EndInput(loader);
                while (loader->IsDone() == 0) usleep(1000);
            }
            VekFinalize(engine);
        });
    }
}

TEST(LastVekFinalize, OnAThreadItWaitsForIsReported) {
    struct Finalizing final : PTask {
        PEngine* engine = nullptr;
        int GetInfo(PTaskInfo* out) override {
            *out = {kTaskClassFirst, 0, 0};
            return kOk;
        }
        int Reserved() override { return kOk; }
        int Run() override {
            VekFinalize(engine);
            return 0;
        }
        void Release() override {}
    };
    // From a scheduler's task.
    ExpectReportedByTheLastVekFinalize([](PEngine* engine) {
        Finalizing task;
        task.engine = engine;
        PScheduler* scheduler = engine->GetScheduler();
        ASSERT_NE(scheduler, nullptr);
        scheduler->SetWorkerCount(1);
        scheduler->Submit(&task);
        Flag never;
        never.Wait();  // the child ends in the task
    });
    // From a loader's last LoadDone, the loader released in it.
    ExpectReportedByTheLastVekFinalize([](PEngine* engine) {
        LastLoadDone observer;
        Flag finalized;
        observer.onLastLoadDone = [&] {
            observer.loader->Release();
            VekFinalize(engine);
            finalized.Raise();
        };
        ASSERT_EQ(engine->NewRestoreAdb(0, &observer, &observer.loader), kOk);
        EndInput(observer.loader);
        finalized.Wait();
    });
}

}  // namespace
