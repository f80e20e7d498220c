// Loads the deliverable named by PMR_LIBRARY as a host program would: dlopen, the two entry
// points by name, and from there only the interfaces.
#include <string>
#include <vector>

#include "host_library.h"
#include "p_adb.h"

namespace {

// Fixture that only checks that the library opened and that both entry points were found; unlike
// HostTestBase it starts no engine, so each test pairs its own initialize and finalize calls as
// the case needs.
class HostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PMR_LIBRARY"), nullptr) << "PMR_LIBRARY names no library";
        // The handle is null either when PMR_LIBRARY is unset, which the line above already
        // catches, or when dlopen failed, and dlerror then tells why.
        ASSERT_NE(library.handle, nullptr) << dlerror();
        ASSERT_TRUE(library.Loaded()) << "entry points not found by name";
    }
    HostLibrary library;
};

// Collects what FindModules appends for the kind and subkind into a std::vector, so that a test
// can compare the whole set in one EXPECT_EQ; an empty vector means nothing matched.
std::vector<PModule*> Found(PEngine* engine, int kind, int subkind) {
    PAry<PModule*> out;
    EXPECT_EQ(engine->FindModules(kind, subkind, &out), kOk);
    return std::vector<PModule*>(out.data, out.data + out.Count());
}

PModuleInfo Describe(PModule* module) {
    // Zero-initialised, so a failed Describe yields zeros rather than indeterminate fields.
    PModuleInfo info{};
    EXPECT_EQ(module->Describe(&info), kOk);
    return info;
}

TEST_F(HostTest, VersionWordsAreCheckedByTheirHighHalf) {
    struct Case {
        uint32_t word;
        int result;
    };
    // The words 0x00020011 and 0x0002FFFF share a high half and are accepted whatever their low
    // half, and version comes back unchanged; 0x00030000 and 0x00010000 have another high half and
    // are refused, with engine left null and version overwritten with kInterfaceVersion.
    const Case cases[] = {{0x00020011, kOk},
                          {0x0002FFFF, kOk},
                          {0x00030000, kVersionRefused},
                          {0x00010000, kVersionRefused}};
    for (const Case& c : cases) {
        PEngine* engine = nullptr;
        int version = static_cast<int>(c.word);
        EXPECT_EQ(library.initialize(&engine, &version), c.result) << std::hex << c.word;
        if (c.result == kOk) {
            EXPECT_NE(engine, nullptr);
            EXPECT_EQ(static_cast<uint32_t>(version), c.word);
            // Each accepted start is matched by one finalize, so the next case starts from a
            // stopped library.
            library.finalize(engine);
        } else {
            EXPECT_EQ(engine, nullptr);
            EXPECT_EQ(version, kInterfaceVersion);
        }
    }
}

// Start counts users: two starts give the same engine, which keeps running until the second
// finalize; a finalize beyond the count, or one on null, is ignored, and a later Start still
// yields a working engine.
TEST_F(HostTest, StartsAndShutsDownAsOftenAsAsked) {
    PEngine* first = library.Start();
    PEngine* second = library.Start();
    EXPECT_EQ(first, second);
    library.finalize(first);
    EXPECT_EQ(Found(second, kKindEngine, 0), std::vector<PModule*>{second});  // still running
    library.finalize(second);
    library.finalize(second);  // unmatched: changes nothing
    library.finalize(nullptr);

    PEngine* third = library.Start();
    EXPECT_EQ(Found(third, kKindEngine, 0), std::vector<PModule*>{third});
    library.finalize(third);
}

TEST_F(HostTest, EngineIsFoundAsAModuleOfKindOne) {
    PEngine* engine = library.Start();
    const PModuleInfo info = Describe(engine);
    EXPECT_EQ(info.kind, 1);
    EXPECT_EQ(info.subkind, 0);
    EXPECT_EQ(info.flags, 1);
    EXPECT_EQ(info.instantiable, 0);
    EXPECT_EQ(info.isTemplate, 0);
    // The engine makes no instances itself: CreateInstance and this NewInstance answer null, and
    // Reserved answers kNotImplemented.
    EXPECT_EQ(engine->Reserved(3, 4), kNotImplemented);
    EXPECT_EQ(engine->NewInstance(9, 9), nullptr);
    EXPECT_EQ(engine->CreateInstance(), nullptr);

    PAry<PModule*> out;
    // A null placed at index 0 shows that FindModules does not clear the list, since the engine
    // must then land at index 1.
    out.Append(nullptr);
    engine->FindModules(kKindEngine, 0, &out);
    ASSERT_EQ(out.Count(), 2);  // appended after what the list held
    EXPECT_EQ(out[1], engine);
    library.finalize(engine);
}

TEST_F(HostTest, OsLayerIsTheOneModuleOfKindSix) {
    PEngine* engine = library.Start();
    const std::vector<PModule*> osal = Found(engine, kKindOsal, 0);
    ASSERT_EQ(osal.size(), 1u);
    const PModuleInfo info = Describe(osal[0]);
    EXPECT_EQ(info.flags, 1);
    EXPECT_EQ(info.instantiable, 0);
    EXPECT_EQ(info.isTemplate, 0);
    PAry<PModule*> ofKind;
    // FindModulesOfKind takes no subkind, yet it must find the same single module as FindModules
    // with subkind 0.
    engine->FindModulesOfKind(kKindOsal, &ofKind);
    ASSERT_EQ(ofKind.Count(), 1);
    EXPECT_EQ(ofKind[0], osal[0]);
    library.finalize(engine);
}

TEST_F(HostTest, EveryModuleIsFoundByKindAndSubkind) {
    struct Row {
        int kind, subkind, instantiable;
    };
    // A module that makes instances is expected to describe itself as a template and one that does
    // not as no template, so both fields are checked against the same column.
    const Row rows[] = {{kKindEngine, 0, 0},      {kKindOsal, 0, 0},      {kKindDataDomain, 2, 1},
                        {kKindSemantics, 1, 1},   {kKindSemantics, 2, 1}, {kKindNavigation, 1, 1},
                        {kKindCompression, 1, 0}, {kKindFeeder, 0, 1}};
    PEngine* engine = library.Start();
    for (const Row& row : rows) {
        const std::vector<PModule*> found = Found(engine, row.kind, row.subkind);
        ASSERT_EQ(found.size(), 1u) << row.kind << "/" << row.subkind;
        const PModuleInfo info = Describe(found[0]);
        EXPECT_EQ(info.instantiable, row.instantiable) << row.kind;
        EXPECT_EQ(info.isTemplate, row.instantiable) << row.kind;
    }
    PAry<PModule*> semantics;
    engine->FindModulesOfKind(kKindSemantics, &semantics);
    ASSERT_EQ(semantics.Count(), 2);
    EXPECT_EQ(Describe(semantics[0]).subkind, 1);  // category before recency
    EXPECT_EQ(Describe(semantics[1]).subkind, 2);

    // Two calls on one template give distinct instances, and an instance is no template itself;
    // each is handed back with DeleteInstance.
    PModule* first = engine->NewInstance(kKindSemantics, 1);
    PModule* second = engine->NewInstance(kKindSemantics, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(Describe(first).isTemplate, 0);
    EXPECT_EQ(engine->DeleteInstance(first), kOk);
    EXPECT_EQ(engine->DeleteInstance(second), kOk);
    EXPECT_EQ(engine->NewInstance(kKindCompression, 1), nullptr);  // no instances
    library.finalize(engine);
}

TEST_F(HostTest, LibraryStartsAgainAfterBeingClosedAndOpened) {
    // A full start and finalize before closing, so that dlclose must succeed on a library that has
    // run, and the reopened one must start again.
    library.finalize(library.Start());
    ASSERT_EQ(library.Close(), 0);
    library.Open();
    ASSERT_TRUE(library.Loaded());
    PEngine* engine = library.Start();
    EXPECT_EQ(Found(engine, kKindEngine, 0).size(), 1u);
    library.finalize(engine);
}

// Under AddressSanitizer the leak check at exit sees whatever a cycle leaves behind.
TEST_F(HostTest, RepeatedOpenUseAndCloseLeaveNothingBehind) {
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        // From the second cycle on the library is reopened, because the Close at the end of the
        // previous cycle dropped the handle and every function pointer.
        if (cycle > 0) library.Open();
        ASSERT_TRUE(library.Loaded() && library.HasValueMembers());
        PEngine* engine = library.Start();
        PAdb* adb = nullptr;
        ASSERT_EQ(engine->NewAdb(0, nullptr, &adb), kOk);
        {
            HostStr name(library, "node");
            // The name is a PStr made by the library's own constructor; the block ends it before
            // ReleaseAdb and finalize, while the engine still runs.
            PNode* node = adb->CreateNode(name.Get(), nullptr);
            ASSERT_NE(node, nullptr);
            ASSERT_EQ(adb->SetRootNode(0, node), kOk);  // destroyed with the adb
        }
        EXPECT_EQ(engine->ReleaseAdb(adb), kOk);
        // Its result is unused: the call only makes sure each cycle has asked the engine for its
        // scheduler before finalize.
        engine->GetScheduler();
        library.finalize(engine);
        { HostStr after(library, "strings outlive the engine"); }
        // Every cycle's dlclose must answer 0, or the twenty cycles stop here.
        ASSERT_EQ(library.Close(), 0);
    }
}

}  // namespace
