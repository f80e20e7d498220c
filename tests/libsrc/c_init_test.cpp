/*
 * Tests the startup registry of PXInit records. Each record made at load joins one registry kept
 * in ascending priority, with equal priorities kept in the order they were made. RunAll calls
 * every record's callback on the given engine in that order. This program's four records sit among
 * the library's seven.
 */
#include "c_init.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i_eng.h"
#include "startup.h"

namespace {

// Four records of this test program, made at load like the library's own.
std::string ran;
int Run(char name) {
    ran += name;
    return 0;
}
int RunA(PEngine*) { return Run('a'); }
int RunB(PEngine*) { return Run('b'); }
int RunC(PEngine*) { return Run('c'); }
int RunD(PEngine*) { return Run('d'); }
PXInit recordA(RunA, 10);
PXInit recordB(RunB, 15);
PXInit recordC(RunC, 10);
// Priorities 10, 15, 10 and 5 must run as D (5), then A and C (10, in the order they were made),
// then B (15), which spells "dacb".
PXInit recordD(RunD, 5);

// The registry's callbacks in order, keeping only those of `wanted`.
std::vector<PXInitCallback> InRegistry(const std::vector<PXInitCallback>& wanted) {
    std::vector<PXInitCallback> order;
    // The result follows the registry's order rather than that of wanted, and it skips the
    // library's other records.
    const PAry<PXInit*>& registry = *PXInit::Registry();
    for (int i = 0; i < registry.Count(); ++i) {
        for (PXInitCallback cb : wanted) {
            if (registry[i]->callback == cb) order.push_back(cb);
        }
    }
    return order;
}

TEST(StartupRegistry, KeepsAscendingPriorityWithTiesInRegistrationOrder) {
    const PAry<PXInit*>& registry = *PXInit::Registry();
    for (int i = 1; i < registry.Count(); ++i) {
        EXPECT_LE(registry[i - 1]->priority, registry[i]->priority) << i;
    }
    EXPECT_EQ(InRegistry({RunA, RunB, RunC, RunD}),
              (std::vector<PXInitCallback>{RunD, RunA, RunC, RunB}));
}

TEST(StartupRegistry, LibraryRecordsRunOsalFirstAndTheFeederLast) {
    const std::vector<PXInitCallback> expected = {
        StartOsalModule,    StartDomModule,  StartCatSemModule, StartRecSemModule,
        StartDynHierModule, StartCompModule, StartFeedModule};
    EXPECT_EQ(InRegistry(expected), expected);
}

TEST(StartupRegistry, RunAllCallsEveryRecordInOrderEachTime) {
    for (int round = 0; round < 2; ++round) {
        PEngineImp engine;
        // ran is cleared each round, so the second RunAll must call all four callbacks again.
        ran.clear();
        EXPECT_EQ(PXInit::RunAll(&engine), 11);  // the library's seven and these four
        EXPECT_EQ(ran, "dacb");
        engine.Release();
    }
}

}  // namespace
