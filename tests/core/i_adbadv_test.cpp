/*
 * Checks the adb's advanced interface: where AddMonitor puts a monitor, how RemoveMonitor takes it
 * out, how ReserveRootSlots hands out runs of root slots, and that the write hook is stored as
 * given. Each test gets a fresh adb whose advanced interface is fetched once in SetUp. TearDown
 * deletes the adb, so a test that deletes it early sets imp to null. RecordingMonitor fakes write
 * their entries into the fixture's shared log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i_adb.h"
#include "p_adb_fakes.h"
#include "p_report_counter.h"
#include "p_result.h"

namespace {

using Log = std::vector<std::string>;

// Substitutes nothing; only its address is compared.
class NullHook final : public PWriteHook {
  public:
    PIoHelper* Substitute(PIoInfo*, PIoHelper*, int32_t) override { return nullptr; }
};

class AdvancedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallAdbOsal();
        imp = new PAdbImp(1);
        adb = imp;
        advanced = adb->GetAdvanced();
    }
    void TearDown() override { delete imp; }

    PAdbImp* imp = nullptr;
    PAdb* adb = nullptr;
    PAdbAdvanced* advanced = nullptr;
    Log log;
};

TEST_F(AdvancedTest, MonitorsJoinTheirListAtTheEnd) {
    RecordingMonitor* m = new RecordingMonitor("m", &log);
    RecordingMonitor* m2 = new RecordingMonitor("m2", &log);
    EXPECT_EQ(advanced->AddMonitor(m, 1), kOk);
    EXPECT_EQ(advanced->AddMonitor(m2, 0), kOk);
    // m is the sole pre-monitor, and m2 goes behind the modify monitor in the post list.
    ASSERT_EQ(imp->GetPreMonitorCount(), 1);
    EXPECT_EQ(imp->GetPreMonitor(0), m);
    ASSERT_EQ(imp->GetPostMonitorCount(), 2);
    EXPECT_EQ(imp->GetPostMonitor(1), m2);  // behind the modify monitor
    delete imp;
    imp = nullptr;
    // Deleting the adb releases the pre list, then the post list, and the heap monitors are
    // deleted afterwards.
    EXPECT_EQ(log, (Log{"m Release", "m2 Release"}));
    delete m;
    delete m2;
}

TEST_F(AdvancedTest, RemovingAMonitorKeepsTheOthersInOrderAndDoesNotReleaseIt) {
    RecordingMonitor a("a", &log);
    RecordingMonitor b("b", &log);
    RecordingMonitor c("c", &log);
    for (RecordingMonitor* m : {&a, &b, &c}) advanced->AddMonitor(m, 1);
    // Removal closes the gap: a stays at 0 and c moves to 1.
    EXPECT_EQ(advanced->RemoveMonitor(&b, 1), kOk);
    ASSERT_EQ(imp->GetPreMonitorCount(), 2);
    EXPECT_EQ(imp->GetPreMonitor(0), &a);
    EXPECT_EQ(imp->GetPreMonitor(1), &c);
    {
        ReportCounter reports;  // not in that list: nothing is removed
        EXPECT_EQ(advanced->RemoveMonitor(&b, 1), kOk);
        // b is already out of the pre list and a was never in the post list, so each call raises
        // one report.
        EXPECT_EQ(advanced->RemoveMonitor(&a, 0), kOk);
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(2));
    }
    EXPECT_EQ(imp->GetPreMonitorCount(), 2);
    // Removal does not release the monitor.
    EXPECT_EQ(b.releases, 0);
    advanced->RemoveMonitor(&a, 1);
    advanced->RemoveMonitor(&c, 1);
}

TEST_F(AdvancedTest, ReservationsFollowOneAnotherAndNotifyEverySlot) {
    RecordingMonitor pre("pre", &log);
    pre.vetoOn = "OnSetRootNode";  // the slots are reserved all the same, just not made
    advanced->AddMonitor(&pre, 1);
    // The first reservation starts at slot 0. Each of its four slots sends one OnSetRootNode, all
    // vetoed, so the table stays empty.
    EXPECT_EQ(advanced->ReserveRootSlots(4), 0);
    EXPECT_EQ(imp->rootNodes.Count(), 0);
    EXPECT_EQ(log.size(), 4u);
    advanced->RemoveMonitor(&pre, 1);
    // The reservation counter moved anyway, so the next run starts at 4 and the table grows to
    // seven nulls.
    EXPECT_EQ(advanced->ReserveRootSlots(3), 4);
    ASSERT_EQ(imp->rootNodes.Count(), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(adb->GetRootNode(i), nullptr) << i;
    EXPECT_EQ(imp->reservedRootCount, 7);
}

TEST_F(AdvancedTest, AReservationOverwritesARootStoredAhead) {
    PNode* ahead = adb->CreateNode("ahead", nullptr);
    adb->SetRootNode(1, ahead);
    // Reserving slots 0 and 1 clears the root stored ahead. The node is then deleted by hand,
    // since nothing reaches it.
    EXPECT_EQ(advanced->ReserveRootSlots(2), 0);
    EXPECT_EQ(adb->GetRootNode(1), nullptr);
    adb->DeleteNode(ahead);
}

TEST_F(AdvancedTest, ANonPositiveReservationChangesNothing) {
    ReportCounter reports;
    advanced->ReserveRootSlots(2);
    // Zero and negative counts raise a report and only return the next start, 2.
    EXPECT_EQ(advanced->ReserveRootSlots(0), 2);
    EXPECT_EQ(advanced->ReserveRootSlots(-5), 2);
    EXPECT_EQ(imp->rootNodes.Count(), 2);
    EXPECT_EQ(imp->reservedRootCount, 2);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(2));
}

TEST_F(AdvancedTest, TheWriteHookIsKeptNotOwned) {
    NullHook first;
    NullHook second;
    EXPECT_EQ(advanced->GetWriteHook(), nullptr);
    EXPECT_EQ(advanced->SetWriteHook(&first), kOk);
    // The getter returns the pointer last set, and setting again replaces it.
    EXPECT_EQ(advanced->GetWriteHook(), &first);
    advanced->SetWriteHook(&second);
    EXPECT_EQ(advanced->GetWriteHook(), &second);
}

}  // namespace
