#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "i_eng.h"
#include "p_comp.h"
#include "p_report_counter.h"
#include "p_result.h"
#include "startup.h"

namespace {

using KindPair = std::pair<int32_t, int32_t>;

KindPair KindOf(PModule* module) {
    PModuleInfo info{};
    module->Describe(&info);
    return {info.kind, info.subkind};
}

TEST(CompStartup, RegistersOneFindableModuleOnTheEngine) {
    PEngineImp engine;
    ASSERT_EQ(StartCompModule(&engine), kOk);
    ASSERT_EQ(engine.findable.Count(), 1);
    EXPECT_EQ(engine.others.Count(), 0);
    PModuleInfo info{};
    EXPECT_EQ(engine.findable[0]->Describe(&info), kOk);
    EXPECT_EQ(info.kind, 7);
    EXPECT_EQ(info.subkind, 1);
    EXPECT_EQ(info.flags, 1);
    {
        ReportCounter reports;  // debug builds report that it is not a template
        EXPECT_EQ(engine.NewInstance(7, 1), nullptr);
    }
    engine.findable[0]->Release();
}

TEST(CompStartup, NullEngineIsReported) {
    ReportCounter reports;
    EXPECT_NE(StartCompModule(nullptr), kOk);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
}

// The start-up order puts the compression module after the engine, the OS layer, the data
// domain, both semantics and the navigation module, and before the feeder: position 6 of the
// full list.
TEST(CompStartup, StandsInStartUpOrderInTheFindableList) {
    PEngine* engine = nullptr;
    int version = kInterfaceVersion;
    ASSERT_EQ(VekInitialize(&engine, &version), kOk);
    const std::vector<KindPair> order = {{1, 0}, {6, 0}, {4, 2}, {3, 1},
                                         {3, 2}, {2, 1}, {7, 1}, {5, 0}};
    const PSAry<PModule*>& findable = static_cast<PEngineImp*>(engine)->findable;
    size_t next = 0;
    int compression = -1;
    for (int i = 0; i < findable.Count(); ++i) {
        const KindPair kind = KindOf(findable[i]);
        while (next < order.size() && order[next] != kind) ++next;
        ASSERT_LT(next, order.size()) << "module " << i << " out of start-up order";
        if (kind == KindPair{7, 1}) compression = i;
    }
    ASSERT_GE(compression, 0);
    EXPECT_EQ(findable.Count(), static_cast<int>(order.size()));  // every module registered
    EXPECT_EQ(compression, 6);

    PAry<PModule*> found;
    engine->FindModules(7, 1, &found);
    ASSERT_EQ(found.Count(), 1);
    EXPECT_EQ(found[0], findable[compression]);
    {
        ReportCounter reports;  // debug builds report that it is not a template
        EXPECT_EQ(engine->NewInstance(7, 1), nullptr);
    }
    VekFinalize(engine);
}

}  // namespace
