// Start-up and shut-down many times over, then a thread on the OS layer that is left.
#include <gtest/gtest.h>

#include <future>

#include "i_eng.h"
#include "p_result.h"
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

}  // namespace
