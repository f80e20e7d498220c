/*
 * Tests the library's entry points VekInitialize and VekFinalize and the engine's module registry.
 * A start-up record registered through PXInit adds one module of kind 99, kept off the findable
 * list, on each engine start, and two counters let tests check that each start makes one and each
 * last shut-down releases one. The EntryPoints tests drive the global engine through version
 * checks, start counts and the findable list, and each one finalizes what it started so InitCount
 * is zero for the next. RegistryTest instead works on a PEngineImp of its own, with TestModule
 * objects that write their releases into a shared log.
 */
#include "i_eng.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "c_init.h"
#include "p_report_counter.h"
#include "p_result.h"
#include "p_test_module.h"
#include "posal.h"

namespace {

// A start-up record of this test program: every engine start makes a new module object of
// kind 99, kept off the findable list, and every shut-down releases it.
constexpr int kStartupKind = 99;
// These counters are never reset, because every test in this program that starts an engine moves
// them; tests read them first as a baseline and compare differences.
int startupModulesMade = 0;
int startupModulesReleased = 0;

// The engine's shut-down owns this module: Release counts the release and deletes the object.
// Flags 0 in Describe put it on the engine's other list, not the findable one.
class StartupModule final : public PModule {
  public:
    int Release() override {
        ++startupModulesReleased;
        delete this;
        return 0;
    }
    PModule* CreateInstance() override { return nullptr; }
    PIoHelper* CreateObject(int) override { return nullptr; }
    PIoHelper* GetIoHelper() override { return nullptr; }
    int Describe(PModuleInfo* out) override {
        *out = {kStartupKind, 0, 0, 0, 0};
        return 0;
    }
};

// Start-up callback: it counts one creation per engine start and returns whatever RegisterModule
// answers for the fresh module.
int StartTestModule(PEngine* engine) {
    ++startupModulesMade;
    return engine->RegisterModule(new StartupModule);
}
// Makes StartTestModule run on every engine start, including a start after a full shut-down, which
// LastFinalizeShutsDownAndTheNextStartBuildsAnew depends on.
PXInit testRecord(StartTestModule, 20);

// Besides success, this checks that an accepted version word comes back unchanged.
PEngine* Start() {
    PEngine* engine = nullptr;
    int version = kInterfaceVersion;
    EXPECT_EQ(VekInitialize(&engine, &version), kOk);
    EXPECT_EQ(version, kInterfaceVersion);
    return engine;
}

// Copies the matches out of the PAry so gtest can compare whole lists and print them on failure.
std::vector<PModule*> Found(PEngine* engine, int kind, int subkind) {
    PAry<PModule*> out;
    engine->FindModules(kind, subkind, &out);
    return std::vector<PModule*>(out.data, out.data + out.Count());
}

TEST(EntryPoints, VersionWordsWithHighHalfTwoAreAccepted) {
    struct Case {
        uint32_t word;
        bool accepted;
    };
    // A word is accepted exactly when its high 16 bits equal 2, whatever the low half holds. For
    // example, 0x0002FFFF is accepted, while 0xFFFF0002 is refused because its high half is 0xFFFF
    // and only its low half is 2.
    const Case cases[] = {
        {0x00020011, true},  {0x00020000, true},  {0x0002FFFF, true},  {0x00030000, false},
        {0x00010000, false}, {0x00000002, false}, {0xFFFF0002, false}, {0x00120000, false},
    };
    for (const Case& c : cases) {
        // The pointer starts out non-null so a refusal is seen to clear it. It points at an int
        // and is only compared, never used as an engine.
        PEngine* engine = reinterpret_cast<PEngine*>(&startupModulesMade);  // must be cleared
        int version = static_cast<int>(c.word);
        const int result = VekInitialize(&engine, &version);
        if (c.accepted) {
            EXPECT_EQ(result, kOk) << std::hex << c.word;
            // An accepted word is handed back as given. A refused one is overwritten with
            // kInterfaceVersion, which the else branch checks.
            EXPECT_EQ(static_cast<uint32_t>(version), c.word);
            EXPECT_NE(engine, nullptr);
            EXPECT_EQ(InitCount(), 1);
            VekFinalize(engine);
        } else {
            EXPECT_EQ(result, kVersionRefused) << std::hex << c.word;
            EXPECT_EQ(version, kInterfaceVersion);
            EXPECT_EQ(engine, nullptr);
        }
        // Both branches must end with no engine left, accepted cases because they finalize at
        // once.
        EXPECT_EQ(InitCount(), 0);
        EXPECT_EQ(GetGlobalEngine(), nullptr);
    }
}

// A refused version must not add a start or replace the running global engine.
TEST(EntryPoints, RefusedVersionLeavesARunningEngineAlone) {
    PEngine* running = Start();
    PEngine* engine = nullptr;
    int version = 0x00030000;
    EXPECT_EQ(VekInitialize(&engine, &version), kVersionRefused);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(InitCount(), 1);
    EXPECT_EQ(GetGlobalEngine(), running);
    VekFinalize(running);
    EXPECT_EQ(GetGlobalEngine(), nullptr);
}

TEST(EntryPoints, LastFinalizeShutsDownAndTheNextStartBuildsAnew) {
    const int made = startupModulesMade;
    const int released = startupModulesReleased;
    PEngine* first = Start();
    PEngine* second = Start();
    // A second start while the engine runs returns the same engine and raises the count, but runs
    // no start-up callbacks, so made rises by one only.
    EXPECT_EQ(first, second);
    EXPECT_EQ(InitCount(), 2);
    EXPECT_EQ(startupModulesMade, made + 1);

    VekFinalize(first);
    EXPECT_EQ(InitCount(), 1);
    // This finalize is not the last, so nothing is released and the engine still finds itself.
    EXPECT_EQ(startupModulesReleased, released);
    EXPECT_EQ(Found(second, kKindEngine, 0), std::vector<PModule*>{second});

    VekFinalize(second);
    EXPECT_EQ(InitCount(), 0);
    EXPECT_EQ(GetGlobalEngine(), nullptr);
    // Only the last finalize releases the start-up module.
    EXPECT_EQ(startupModulesReleased, released + 1);

    PEngine* third = Start();
    EXPECT_EQ(startupModulesMade, made + 2);  // every start-up callback ran again
    EXPECT_EQ(GetGlobalEngine(), third);
    EXPECT_EQ(Found(third, kKindEngine, 0), std::vector<PModule*>{third});
    VekFinalize(third);
    EXPECT_EQ(startupModulesReleased, released + 2);
}

// The reports counted here are three: null and the foreign engine while one runs, and the finalize
// past the last start. The first null finalize is counted separately before the reset.
TEST(EntryPoints, FinalizeOfNullForeignOrUnmatchedEngineChangesNothing) {
    ReportCounter reports;
    VekFinalize(nullptr);  // nothing to match
    EXPECT_EQ(InitCount(), 0);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    PEngine* engine = Start();
    reports.Reset();
    const int released = startupModulesReleased;
    // A PEngineImp that is not the global engine, so finalizing it matches nothing.
    PEngineImp foreign;
    VekFinalize(nullptr);
    VekFinalize(&foreign);
    EXPECT_EQ(InitCount(), 1);
    EXPECT_EQ(GetGlobalEngine(), engine);
    EXPECT_EQ(startupModulesReleased, released);
    EXPECT_EQ(Found(engine, kKindEngine, 0), std::vector<PModule*>{engine});
    VekFinalize(engine);
    VekFinalize(engine);  // one more than the starts
    EXPECT_EQ(InitCount(), 0);
    EXPECT_EQ(startupModulesReleased, released + 1);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(3));
}

// The engine is the first findable entry, and the only unfindable module is the start-up record's
// kind-99 module, which FindModules does not return.
TEST(EntryPoints, StartedEngineIsFindableFirstAndTheOtherListHoldsTheUnfindable) {
    PEngine* engine = Start();
    PEngineImp* imp = static_cast<PEngineImp*>(engine);
    ASSERT_GE(imp->findable.Count(), 1);
    EXPECT_EQ(imp->findable[0], engine);
    ASSERT_EQ(imp->others.Count(), 1);
    PModuleInfo info{};
    imp->others[0]->Describe(&info);
    EXPECT_EQ(info.kind, kStartupKind);
    EXPECT_TRUE(Found(engine, kStartupKind, 0).empty());
    VekFinalize(engine);
}

// The findable list after a complete start-up, in order.
TEST(EntryPoints, StartUpRegistersTheModulesInTheirStartUpOrder) {
    // Entries give kind, subkind, flags, instantiable and isTemplate in the order the loop checks
    // them. The list must match registration order exactly, so registering a new module at
    // start-up means editing this table.
    const PModuleInfo table[] = {
        {kKindEngine, 0, 1, 0, 0},       // the engine
        {kKindOsal, 0, 1, 0, 0},         // OS layer
        {kKindDataDomain, 2, 1, 1, 1},   // file-system data domain template
        {kKindSemantics, 1, 1, 1, 1},    // category semantics template
        {kKindSemantics, 2, 1, 1, 1},    // recency semantics template
        {kKindNavigation, 1, 1, 1, 1},   // dynamic hierarchy template
        {kKindCompression, 1, 1, 0, 0},  // zlib compression
        {kKindFeeder, 0, 1, 1, 1},       // size feeder template
    };
    PEngine* engine = Start();
    const PSAry<PModule*>& findable = static_cast<PEngineImp*>(engine)->findable;
    ASSERT_EQ(findable.Count(), static_cast<int>(std::size(table)));
    for (int i = 0; i < findable.Count(); ++i) {
        PModuleInfo info{};
        findable[i]->Describe(&info);
        EXPECT_EQ(info.kind, table[i].kind) << i;
        EXPECT_EQ(info.subkind, table[i].subkind) << i;
        EXPECT_EQ(info.flags, table[i].flags) << i;
        EXPECT_EQ(info.instantiable, table[i].instantiable) << i;
        EXPECT_EQ(info.isTemplate, table[i].isTemplate) << i;
    }
    EXPECT_EQ(findable[0], engine);
    // The OS layer comes second and is the same object GetGlobalOsal returns.
    EXPECT_EQ(findable[1], static_cast<PModule*>(GetGlobalOsal()));
    VekFinalize(engine);
}

// Registry behaviour on an engine of its own, with test modules.
class RegistryTest : public ::testing::Test {
  protected:
    // The fixture's unique_ptr keeps ownership while the engine holds the raw pointer, and each
    // module logs into the shared log.
    TestModule* Add(const std::string& name, PModuleInfo info) {
        modules.push_back(std::make_unique<TestModule>(name, info, &log));
        engine.RegisterModule(modules.back().get());
        return modules.back().get();
    }
    // Any entry that is not the fixture's engine is cast to TestModule, so lists given here must
    // hold only those two kinds of entry.
    std::vector<std::string> Names(const PAry<PModule*>& list) {
        std::vector<std::string> names;
        for (int i = 0; i < list.Count(); ++i) {
            names.push_back(list[i] == &engine ? "engine"
                                               : static_cast<TestModule*>(list[i])->name);
        }
        return names;
    }

    std::vector<std::string> log;
    std::vector<std::unique_ptr<TestModule>> modules;
    // Declared after the modules, the engine is destroyed before them and the log, so its
    // destructor still sees live modules.
    PEngineImp engine;
};

TEST_F(RegistryTest, EngineDescribesItselfAndMakesNoInstances) {
    PModuleInfo info{};
    EXPECT_EQ(engine.Describe(&info), kOk);
    EXPECT_EQ(info.kind, 1);
    EXPECT_EQ(info.subkind, 0);
    EXPECT_EQ(info.flags, 1);
    EXPECT_EQ(info.instantiable, 0);
    EXPECT_EQ(info.isTemplate, 0);
    EXPECT_EQ(engine.CreateInstance(), nullptr);
    EXPECT_EQ(engine.GetIoHelper(), nullptr);
}

TEST_F(RegistryTest, FindModulesAppendsMatchesInRegistrationOrder) {
    // The engine registers itself, as start-up does, so it can find itself.
    engine.RegisterModule(&engine);
    Add("category", TemplateInfo(kKindSemantics, 1));
    Add("osal", PlainInfo(kKindOsal, 0));
    Add("recency", TemplateInfo(kKindSemantics, 2));
    Add("category2", TemplateInfo(kKindSemantics, 1));

    PAry<PModule*> out;
    // FindModules appends to the list it is given: the osal entry placed here stays first, ahead
    // of the matches.
    out.Append(modules[1].get());  // what the list held before stays first
    EXPECT_EQ(engine.FindModules(kKindSemantics, 1, &out), kOk);
    EXPECT_EQ(Names(out), (std::vector<std::string>{"osal", "category", "category2"}));

    PAry<PModule*> kind;
    EXPECT_EQ(engine.FindModulesOfKind(kKindSemantics, &kind), kOk);
    EXPECT_EQ(Names(kind), (std::vector<std::string>{"category", "recency", "category2"}));

    PAry<PModule*> self;
    engine.FindModules(kKindEngine, 0, &self);
    EXPECT_EQ(Names(self), std::vector<std::string>{"engine"});
    PAry<PModule*> none;
    engine.FindModules(kKindSemantics, 3, &none);
    engine.FindModulesOfKind(kKindFeeder, &none);
    EXPECT_EQ(none.Count(), 0);
}

// Removal fills the hole with the last entry, so m7 moves to position 2 and the rest keep their
// places.
TEST_F(RegistryTest, UnregisteringPositionTwoOfEightMovesTheLastIntoIt) {
    for (const char* name : {"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7"}) {
        Add(name, PlainInfo(kKindFeeder, 0));
    }
    EXPECT_EQ(engine.UnregisterModule(modules[2].get()), kOk);
    PAry<PModule*> out;
    engine.FindModulesOfKind(kKindFeeder, &out);
    EXPECT_EQ(Names(out), (std::vector<std::string>{"m0", "m1", "m7", "m3", "m4", "m5", "m6"}));
    // An unregistered module is dropped without a release, and the later engine.Release skips it
    // while releasing m7 once.
    EXPECT_EQ(modules[2]->releaseCount, 0);  // unregistering releases nothing
    engine.Release();
    EXPECT_EQ(modules[2]->releaseCount, 0);
    EXPECT_EQ(modules[7]->releaseCount, 1);
}

// Release goes through findable modules in registration order and then the others, emptying both
// lists. A second Release therefore logs nothing and finds nothing.
TEST_F(RegistryTest, ReleaseGoesThroughFindableThenOtherModulesOnceEach) {
    engine.RegisterModule(&engine);
    Add("a", PlainInfo(kKindOsal, 0));
    Add("hidden", {kKindFeeder, 0, 0, 0, 0});
    Add("b", TemplateInfo(kKindNavigation, 1));
    EXPECT_TRUE(Found(&engine, kKindFeeder, 0).empty());
    EXPECT_EQ(engine.Release(), kOk);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "hidden"}));
    EXPECT_EQ(engine.Release(), kOk);  // nothing is released twice
    EXPECT_EQ(log.size(), 3u);
    EXPECT_TRUE(Found(&engine, kKindOsal, 0).empty());
}

// Null and each re-registration give one report apiece, three in all. A module registered twice is
// still listed, and released, only once.
TEST_F(RegistryTest, RegisteringNullOrAListedModuleAddsNothing) {
    ReportCounter reports;
    TestModule* a = Add("a", PlainInfo(kKindOsal, 0));
    TestModule* hidden = Add("hidden", {kKindFeeder, 0, 0, 0, 0});
    EXPECT_EQ(engine.RegisterModule(nullptr), kOk);
    EXPECT_EQ(engine.RegisterModule(a), kOk);
    EXPECT_EQ(engine.RegisterModule(hidden), kOk);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(3));
    EXPECT_EQ(Found(&engine, kKindOsal, 0).size(), 1u);
    engine.Release();
    EXPECT_EQ(a->releaseCount, 1);
    EXPECT_EQ(hidden->releaseCount, 1);
}

// An instantiable module with no template is reported but still registered and findable.
TEST_F(RegistryTest, InstantiableModuleMustRegisterItsTemplate) {
    ReportCounter reports;
    Add("instance", {kKindSemantics, 1, kModuleFindable, 1, 0});
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    EXPECT_EQ(Found(&engine, kKindSemantics, 1).size(), 1u);  // registered all the same
}

// Both bad calls are reported, and the one listed module stays.
TEST_F(RegistryTest, UnregisteringNullOrAnUnlistedModuleIsReported) {
    ReportCounter reports;
    TestModule stray("stray", PlainInfo(kKindOsal, 0), &log);
    Add("a", PlainInfo(kKindOsal, 0));
    engine.UnregisterModule(nullptr);
    engine.UnregisterModule(&stray);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(2));
    EXPECT_EQ(Found(&engine, kKindOsal, 0).size(), 1u);
}

// Both calls go to the first matching template, "category", so "second" is never asked, and each
// call yields a distinct instance.
TEST_F(RegistryTest, NewInstanceAsksTheFirstTemplateFound) {
    ReportCounter reports;
    Add("category", TemplateInfo(kKindSemantics, 1));
    Add("second", TemplateInfo(kKindSemantics, 1));
    Add("compression", PlainInfo(kKindCompression, 1));

    PModule* one = engine.NewInstance(kKindSemantics, 1);
    PModule* two = engine.NewInstance(kKindSemantics, 1);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_NE(one, two);
    EXPECT_EQ(static_cast<TestModule*>(one)->name, "category instance");
    EXPECT_EQ(reports.Count(), 0);

    // A matching module that is not a template gives null and one report.
    EXPECT_EQ(engine.NewInstance(kKindCompression, 1), nullptr);  // not a template
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    EXPECT_EQ(engine.NewInstance(9, 9), nullptr);

    // DeleteInstance releases each instance, which writes the instance's name into the log.
    EXPECT_EQ(engine.DeleteInstance(one), kOk);
    EXPECT_EQ(engine.DeleteInstance(two), kOk);
    EXPECT_EQ(log, (std::vector<std::string>{"category instance", "category instance"}));
}

// Null and a registered module are each reported and released by nothing here, so the registered
// module is released only once, by engine.Release.
TEST_F(RegistryTest, DeleteInstanceOfNullOrARegisteredModuleReleasesNothing) {
    ReportCounter reports;
    TestModule* registered = Add("category", TemplateInfo(kKindSemantics, 1));
    EXPECT_EQ(engine.DeleteInstance(nullptr), kOk);
    EXPECT_EQ(engine.DeleteInstance(registered), kOk);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(2));
    EXPECT_EQ(registered->releaseCount, 0);
    engine.Release();
    EXPECT_EQ(registered->releaseCount, 1);
}

TEST_F(RegistryTest, ReservedAnswersNotImplementedWhateverItsArguments) {
    // The edge values, including INT32_MAX and INT32_MIN, show the answer does not depend on the
    // arguments.
    const int32_t arguments[][2] = {{0, 0}, {1, -1}, {INT32_MAX, INT32_MIN}};
    for (const auto& a : arguments) EXPECT_EQ(engine.Reserved(a[0], a[1]), kNotImplemented);
}

}  // namespace
