/*
 * Tests the feeder module inside a running engine. SetUp finds the single registered feeder
 * template and makes one instance through the engine. Tests then compare what template and
 * instance answer to each operation and how many reports each makes. They also check how an
 * instance stores its target, how the template lists and frees the instances it made, and how a
 * feeder task runs.
 */
#include "i_feed.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "i_eng.h"
#include "i_task.h"
#include "p_engine.h"
#include "p_feeder.h"
#include "p_report_counter.h"
#include "t_feed.h"

namespace {

class FeederTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int version = kInterfaceVersion;
        ASSERT_EQ(VekInitialize(&engine, &version), 0);
        PAry<PModule*> found;
        engine->FindModules(kKindFeeder, 0, &found);
        ASSERT_EQ(found.Count(), 1);
        feeder = static_cast<PFeeder*>(found[0]);
        PModule* made = engine->NewInstance(kKindFeeder, 0);
        ASSERT_NE(made, nullptr);
        instance = static_cast<PFeeder*>(made);
    }
    void TearDown() override {
        // TearDown skips finalizing when a test has already finalized and nulled the engine.
        if (engine != nullptr) VekFinalize(engine);
    }

    PEngine* engine = nullptr;
    PFeeder* feeder = nullptr;  // the registered template
    PFeeder* instance = nullptr;
};

PModuleInfo Describe(PModule* module) {
    // The -1 prefill makes Describe prove it writes every field.
    PModuleInfo info{-1, -1, -1, -1, -1};
    EXPECT_EQ(module->Describe(&info), 0);
    return info;
}

TEST_F(FeederTest, TemplateAndInstanceDescribeThemselves) {
    const PModuleInfo tpl = Describe(feeder);
    EXPECT_EQ(
        std::vector<int>({tpl.kind, tpl.subkind, tpl.flags, tpl.instantiable, tpl.isTemplate}),
        std::vector<int>({5, 0, 1, 1, 1}));
    const PModuleInfo imp = Describe(instance);
    EXPECT_EQ(
        std::vector<int>({imp.kind, imp.subkind, imp.flags, imp.instantiable, imp.isTemplate}),
        std::vector<int>({5, 0, 1, 1, 0}));
}

// The feeder starts last, so its template closes the findable list of eight modules.
TEST_F(FeederTest, TemplateIsTheLastOfTheEightFindableModules) {
    const PSAry<PModule*>& findable = static_cast<PEngineImp*>(engine)->findable;
    ASSERT_EQ(findable.Count(), 8);
    // The engine itself stands first in the list.
    EXPECT_EQ(findable[0], engine);
    EXPECT_EQ(findable[7], feeder);
}

// One row per feeder operation: what the instance and the template answer, and how many
// reports a debug build makes for each.
struct Row {
    const char* operation;
    std::function<int(PFeeder*)> call;
    int instanceAnswer;
    int instanceReports;
    int templateAnswer;
    int templateReports;
};

TEST_F(FeederTest, AnswerTable) {
    int target = 0;
    const std::vector<Row> rows = {
        {"CreateObject", [](PFeeder* f) { return f->CreateObject(1) == nullptr ? 0 : 1; }, 0, 1, 0,
         1},
        {"GetIoHelper", [](PFeeder* f) { return f->GetIoHelper() == nullptr ? 0 : 1; }, 0, 0, 0, 0},
        {"SetTarget", [&](PFeeder* f) { return f->SetTarget(&target); }, 0, 0, 100, 1},
        {"GetFeederInfo",
         [](PFeeder* f) {
             PFeederInfo info{7, 7, 7};
             const int answer = f->GetFeederInfo(&info);
             // Packs the answer and three words into one number, which works while each word is a
             // single digit. The instance's 111 means answer 0 with words 1, 1, 1. The template's
             // 777 means answer 0 with the words left at 7.
             return answer * 1000 + info.word1 * 100 + info.word2 * 10 + info.word3;
         },
         111, 0, 777, 1},
        {"Reserved1",
         [](PFeeder* f) {
             int32_t out = 7;
             // The instance's 0 means answer 0 with out set to 0. The template's 7 means answer 0
             // with out left at 7.
             return f->Reserved1(&out) * 10 + out;
         },
         0, 0, 7, 1},
        {"Reserved2", [](PFeeder* f) { return f->Reserved2(5); }, 0, 0, 101, 1},
        {"CheckTarget", [](PFeeder* f) { return f->CheckTarget(); }, 0, 0, 101, 1},
        {"Reserved3", [](PFeeder* f) { return f->Reserved3(); }, 0, 0, 0, 0},
        {"Reserved4", [](PFeeder* f) { return f->Reserved4(1, 2, 3); }, 0, 0, 101, 1},
        {"Reserved5", [](PFeeder* f) { return f->Reserved5(1, 2); }, 101, 0, 101, 1},
        {"Reserved6", [](PFeeder* f) { return f->Reserved6(); }, 0, 0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operation);
        ReportCounter reports;
        EXPECT_EQ(row.call(instance), row.instanceAnswer);
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(row.instanceReports));
        reports.Reset();
        EXPECT_EQ(row.call(feeder), row.templateAnswer);
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(row.templateReports));
    }
}

TEST_F(FeederTest, InstanceKeepsTheLastTarget) {
    int first = 0;
    int second = 0;
    EXPECT_EQ(instance->GetTarget(), nullptr);
    ReportCounter reports;
    // With no target stored, CheckTarget still answers 0 but makes a report.
    EXPECT_EQ(instance->CheckTarget(), 0);  // no target yet: reported
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    EXPECT_EQ(instance->SetTarget(&first), 0);
    EXPECT_EQ(instance->GetTarget(), &first);
    EXPECT_EQ(instance->SetTarget(&second), 0);
    EXPECT_EQ(instance->GetTarget(), &second);
    reports.Reset();
    // A null target answers 0 with one report.
    EXPECT_EQ(instance->SetTarget(nullptr), 0);  // a null target is a caller's error
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
}

TEST_F(FeederTest, TemplateStoresNoTarget) {
    int target = 0;
    ReportCounter reports;
    // The template refuses with 100 and keeps nothing. Its SetTarget and GetTarget make one report
    // each, two in all.
    EXPECT_EQ(feeder->SetTarget(&target), 100);
    EXPECT_EQ(feeder->GetTarget(), nullptr);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(2));
}

TEST_F(FeederTest, OnlyTheTemplateMakesInstances) {
    ReportCounter reports;
    EXPECT_EQ(instance->CreateInstance(), nullptr);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    // The template lists instances in creation order: the one from SetUp first, then the new one.
    auto* tpl = static_cast<PFeederSizeTpl*>(feeder);
    PModule* another = feeder->CreateInstance();
    ASSERT_NE(another, nullptr);
    ASSERT_EQ(tpl->instances.Count(), 2);
    EXPECT_EQ(tpl->instances[0], instance);
    EXPECT_EQ(tpl->instances[1], another);
}

// An instance's Release frees nothing and leaves it listed; the template frees every instance
// at shut-down (a leak would fail under ASan).
TEST_F(FeederTest, InstancesLiveUntilTheTemplateIsReleased) {
    auto* tpl = static_cast<PFeederSizeTpl*>(feeder);
    // DeleteInstance answers 0, but the instance stays listed and allocated. Each new instance
    // appends to the list, and VekFinalize frees all four here. The engine is nulled so TearDown
    // does not finalize it twice.
    EXPECT_EQ(engine->DeleteInstance(instance), 0);
    ASSERT_EQ(tpl->instances.Count(), 1);
    EXPECT_EQ(instance->GetTarget(), nullptr);  // still allocated
    for (int i = 0; i < 3; ++i) ASSERT_NE(engine->NewInstance(kKindFeeder, 0), nullptr);
    EXPECT_EQ(tpl->instances.Count(), 4);
    VekFinalize(engine);
    engine = nullptr;
}

TEST_F(FeederTest, FeederTaskRunsOnceThenIsReleased) {
    // The task is made with new and handed back through Release, not delete. Run answers 2.
    PTask* task = new PFeederTask(instance);
    PTaskInfo info{};
    EXPECT_EQ(task->GetInfo(&info), 0);
    EXPECT_EQ(std::vector<int>({info.taskClass, info.extra1, info.extra2}),
              std::vector<int>({1, 0, 1}));
    EXPECT_EQ(task->Reserved(), 0);
    EXPECT_EQ(task->Run(), 2);
    task->Release();
}

}  // namespace
