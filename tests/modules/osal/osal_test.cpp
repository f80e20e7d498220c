/*
 * Exercises the OS layer module from outside. It checks that start-up registers one module with a
 * fake engine and that the module describes itself as expected, that the module's own operations
 * make nothing, and that mutexes, events and files outlive the layer object that made them. It
 * also runs the memory and string primitives over edge cases, null inputs among them. Where a call
 * should report an error, a scoped ReportCounter's Count is compared with ReportCounter::Expected
 * of the number of reports.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "osal_imp.h"
#include "p_engine.h"
#include "p_fake_engine.h"
#include "p_report_counter.h"
#include "p_result.h"
#include "startup.h"

namespace {

class OsalTest : public ::testing::Test {
  protected:
    // Points PStr at the process layer before each test, since tests below build PStr values such
    // as the file name.
    void SetUp() override { PStr::SetOsal(osal); }
    Posal* const osal = ProcessOsal();
};

TEST_F(OsalTest, StartUpRegistersOneOsLayerModule) {
    FakeEngine engine;
    EXPECT_EQ(StartOsalModule(&engine), 0);
    ASSERT_EQ(engine.registered.size(), 1u);
    // Every field starts at -1, so a field that Describe leaves unset fails its check instead of
    // passing by chance as zero.
    PModuleInfo info = {-1, -1, -1, -1, -1};
    EXPECT_EQ(engine.registered[0]->Describe(&info), kOk);
    EXPECT_EQ(info.kind, kKindOsal);
    EXPECT_EQ(info.subkind, 0);
    EXPECT_EQ(info.flags, kModuleFindable);
    EXPECT_EQ(info.instantiable, 0);
    EXPECT_EQ(info.isTemplate, 0);
    // A second start-up, as after a shut-down, makes a new module.
    EXPECT_EQ(StartOsalModule(&engine), 0);
    ASSERT_EQ(engine.registered.size(), 2u);
    // The second module differs both from the first and from the process-wide layer, so start-up
    // never hands out ProcessOsal's object.
    EXPECT_NE(engine.registered[1], engine.registered[0]);
    EXPECT_NE(engine.registered[1], osal);
}

TEST_F(OsalTest, StartUpWithoutEngineIsReported) {
    ReportCounter reports;
    EXPECT_EQ(StartOsalModule(nullptr), 0);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
}

TEST_F(OsalTest, ModuleOperationsMakeNothing) {
    EXPECT_EQ(osal->CreateInstance(), nullptr);
    EXPECT_EQ(osal->GetIoHelper(), nullptr);
    EXPECT_EQ(osal->Reserved1(12345), kOk);
    osal->Reserved2(-1);
    // Every type, negative ones included, yields null with one report; the counter is made inside
    // the loop so each type's count starts from none.
    for (int type : {0, 1, 2, 3, -7}) {
        ReportCounter reports;
        EXPECT_EQ(osal->CreateObject(type), nullptr);
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    }
}

TEST_F(OsalTest, ObjectsOutliveTheReleasedOsLayer) {
    FakeEngine engine;
    StartOsalModule(&engine);
    auto* made = static_cast<Posal*>(engine.registered[0]);
    POsMutex* mutex = made->NewMutex();
    POsEvent* event = made->NewEvent();
    POsFile* file = made->NewFile(PStr("osl"), kNewFileTemporary);
    ASSERT_NE(mutex, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_NE(file, nullptr);
    // The mutex, event and temporary file are still used after the layer that made them is
    // released and dropped by the engine, so none of them needs that layer alive.
    EXPECT_EQ(made->Release(), kOk);
    engine.registered.clear();
    EXPECT_EQ(mutex->Lock(), kOk);
    EXPECT_EQ(mutex->Unlock(), kOk);
    event->Set();
    EXPECT_EQ(event->Wait(), kOk);
    int written = 0;
    EXPECT_EQ(file->Write("x", 1, &written), kOk);
    mutex->Release();
    event->Release();
    file->Release();
}

TEST_F(OsalTest, ProcessOsLayerIsOneObject) {
    ASSERT_NE(osal, nullptr);
    EXPECT_EQ(ProcessOsal(), osal);
}

TEST_F(OsalTest, MemCopyCopiesAndAnswersTheDestination) {
    char dst[8] = "-------";
    EXPECT_EQ(osal->MemCopy(dst, "abc", 3), dst);
    EXPECT_STREQ(dst, "abc----");
    ReportCounter reports;
    // Zero length and a null source each cost one report, yet both still answer dst and leave it
    // as the first copy wrote it.
    EXPECT_EQ(osal->MemCopy(dst, "xyz", 0), dst);  // a caller's error: copies nothing
    EXPECT_EQ(osal->MemCopy(dst, nullptr, 2), dst);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(2));
    EXPECT_STREQ(dst, "abc----");
}

TEST_F(OsalTest, StringPrimitivesTable) {
    struct Case {
        const char* a;
        const char* b;
        int length;  // StrLen(a)
        int order;   // sign of StrCompare(a, b)
    };
    // A null a behaves as an empty string in every primitive, upper case sorts before lower case,
    // and a byte with its high bit set sorts after 'a'.
    const Case cases[] = {
        {"", "", 0, 0},      {"abc", "abc", 3, 0}, {"abc", "abd", 3, -1},
        {"b", "abc", 1, 1},  {"ab", "abc", 2, -1}, {"ABC", "abc", 3, -1},
        {"\xe4", "a", 1, 1}, {nullptr, "", 0, 0},  {nullptr, "a", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a != nullptr ? c.a : "(null)");
        EXPECT_EQ(osal->StrLen(c.a), c.length);
        const int order = osal->StrCompare(c.a, c.b);
        // Only the sign of StrCompare is checked, folded to -1, 0 or 1, so any magnitude passes.
        EXPECT_EQ((order > 0) - (order < 0), c.order);
        // The buffer is filled with x's so that a terminator missing after StrCopy shows up in the
        // string checks.
        char buffer[16] = "xxxxxxxxxxxxxxx";
        EXPECT_EQ(osal->StrCopy(buffer, c.a), buffer);
        EXPECT_STREQ(buffer, c.a != nullptr ? c.a : "");
        EXPECT_EQ(osal->StrAppend(buffer, c.b), buffer);
        EXPECT_EQ(std::string(buffer), std::string(c.a != nullptr ? c.a : "") + c.b);
    }
}

}  // namespace
