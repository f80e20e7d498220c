// The order of the engine's lock and the adbs' locks: the engine's first. A monitor that asks the
// engine for something under its adb's lock, on a thread that does not hold the engine's, is
// reported; hosts that keep the order end where the opposite order waits for good; and the
// library's own paths keep it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "i_adb.h"
#include "p_adb.h"
#include "p_adb_fakes.h"
#include "p_engine.h"
#include "p_file_words.h"
#include "p_flag.h"
#include "p_load.h"
#include "p_nav.h"
#include "p_report_counter.h"
#include "p_restore.h"
#include "p_result.h"
#include "p_saved_files.h"
#include "p_store_stream.h"
#include "p_watchdog.h"

namespace {

// Runs the host's hooks from the load's callbacks, which hold the engine's lock.
class HookObserver final : public PLoadObserver {
  public:
    int32_t UserData(const void*, int32_t) override {
        if (onUserData) onUserData();
        return kOk;
    }
    void AdbLoaded(PAdb*) override {}
    void NodeLoaded(PNode*) override {
        if (onNodeLoaded) onNodeLoaded();
    }
    void LoadDone(int32_t, PAdb*) override {}
    int32_t ChooseValueStore(const PLspvInfo*) override { return kValueToMemory; }
    int32_t ReadValue(const PLspvInfo*, PStream*) override { return kOk; }

    std::function<void()> onUserData;
    std::function<void()> onNodeLoaded;
};

class LockOrderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int version = kInterfaceVersion;
        ASSERT_EQ(VekInitialize(&engine, &version), kOk);
        plainFile = RichFile(SavedForm::kPlain);
    }
    void TearDown() override { VekFinalize(engine); }

    // An adb with one root node, watched by `monitor` as a post-monitor. It is made apart from
    // the engine, which locks every adb it makes under its own lock, so that the thread sanitizer
    // sees the order of the two locks only where a test takes them.
    PAdb* NewWatchedAdb(PAdbMonitor* monitor, PNode** node) {
        PAdb* adb = new PAdbImp(1);
        *node = adb->CreateNode("watched", nullptr);
        adb->SetRootNode(0, *node);
        adb->GetAdvanced()->AddMonitor(monitor, 0);
        return adb;
    }
    void DeleteWatchedAdb(PAdb* adb, PAdbMonitor* monitor) {
        adb->GetAdvanced()->RemoveMonitor(monitor, 0);
        delete static_cast<PAdbImp*>(adb);
    }
    // Loads the bytes with the observer; answers the loaded adb, or null.
    PAdb* Load(const Bytes& bytes, int mode, HookObserver* observer, StoreStream* source) {
        source->bytes = bytes;
        source->position = 0;
        PAdb* adb = nullptr;
        EXPECT_EQ(engine->LoadAdb(0, source, mode, observer, &adb), kOk);
        return adb;
    }
    // Runs `hook` inside a load's callback, where its thread holds the engine's lock.
    void InsideALoad(const std::function<void()>& hook) {
        HookObserver observer;
        observer.onUserData = hook;
        StoreStream source;
        PAdb* loaded = Load(plainFile, 0, &observer, &source);
        if (loaded != nullptr) engine->ReleaseAdb(loaded);
    }
    // The rich graph's file in that form. Its hub's first link has the weight 0, a fault of the
    // caller that debug builds report and that the tests here do not count.
    Bytes RichFile(SavedForm form) {
        ReportCounter building;
        return SavedFile(engine, form);
    }
    int FindOsal() {
        PAry<PModule*> found;
        engine->FindModules(kKindOsal, 0, &found);
        return found.Count();
    }

    PEngine* engine = nullptr;
    Bytes plainFile;
};

// Case (b)'s monitor: told of a change, it asks the engine for a module under its adb's lock. On
// a thread of its own, which does not hold the engine's lock, debug builds report it (and the
// call goes on); inside a load's callback, whose thread holds it already, nothing is reported.
// Each case has its own adb: together, the two orders would be a real inversion.
TEST_F(LockOrderTest, MonitorAskingTheEngineUnderItsAdbsLockIsReported) {
    struct Case {
        const char* what;
        bool insideALoad;
        int reports;
    };
    const Case cases[] = {{"on a thread of its own", false, 1}, {"inside a load", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingMonitor monitor("post", nullptr);
        int found = -1;
        monitor.onNote = [&](const std::string&) { found = FindOsal(); };
        PNode* node = nullptr;
        PAdb* adb = NewWatchedAdb(&monitor, &node);
        ReportCounter reports;
        PVal value;
        value.SetInt(1);
        if (c.insideALoad) {
            InsideALoad([&] { EXPECT_EQ(node->SetProperty("p", value), kOk); });
        } else {
            EXPECT_EQ(node->SetProperty("p", value), kOk);
        }
        EXPECT_EQ(found, 1);
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(c.reports));
        if (kChecks && c.reports > 0) {
            EXPECT_NE(reports.LastText().find("core/src/i_eng.cpp"), std::string::npos)
                << reports.LastText();
        }
        DeleteWatchedAdb(adb, &monitor);
    }
}

// Case (a) with the order kept: loads whose observer changes adb X on one thread (the engine's
// lock, then X's), while another thread changes X and asks the engine for a module only once
// X's lock is let go. Both end, and every change is told.
TEST_F(LockOrderTest, LoadObserverAndAThreadThatAsksTheEngineAfterItsChangeBothEnd) {
    constexpr int kRounds = 40;
    Watchdog watchdog("a load's observer and a thread changing its adb");
    ReportCounter reports;
    int told = 0;  // under X's lock
    RecordingMonitor monitor("post", nullptr);
    monitor.onNote = [&](const std::string&) { ++told; };
    PNode* node = nullptr;
    PAdb* x = NewWatchedAdb(&monitor, &node);
    PVal value;
    value.SetInt(7);
    int loadedNodes = 0;
    std::thread loads([&] {
        HookObserver observer;
        observer.onNodeLoaded = [&] {
            ++loadedNodes;
            node->SetProperty("loaded", value);
        };
        for (int i = 0; i < kRounds; ++i) {
            StoreStream source;
            PAdb* loaded = Load(plainFile, 0, &observer, &source);
            if (loaded != nullptr) engine->ReleaseAdb(loaded);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(node->SetProperty("changed", value), kOk);
        EXPECT_EQ(FindOsal(), 1);
    }
    loads.join();
    EXPECT_GT(loadedNodes, 0);
    EXPECT_EQ(told, kRounds + loadedNodes);
    EXPECT_EQ(reports.Count(), 0);
    DeleteWatchedAdb(x, &monitor);
}

// Case (b) with the order kept: the thread that feeds an asynchronous loader, whose load holds
// the engine's lock while it waits for bytes, reads adb X between pieces, and reads it once X's
// monitor has been told of another thread's change. That thread asks the engine for a module
// only once X's lock is let go, and so waits for the load alone. Both end.
TEST_F(LockOrderTest, FeedingThreadAndAThreadThatAsksTheEngineAfterItsChangeBothEnd) {
    constexpr int kRounds = 5;
    constexpr int kPiece = 16;
    Watchdog watchdog("a thread feeding a loader and a thread changing an adb it reads");
    ReportCounter reports;
    for (int round = 0; round < kRounds; ++round) {
        Flag told;
        RecordingMonitor monitor("post", nullptr);
        monitor.onNote = [&](const std::string&) { told.Raise(); };
        PNode* node = nullptr;
        PAdb* x = NewWatchedAdb(&monitor, &node);
        PRestoreAdb* loader = nullptr;
        ASSERT_EQ(engine->NewRestoreAdb(0, nullptr, &loader), kOk);
        auto feed = [&](size_t from, size_t to) {
            for (size_t at = from; at < to; at += kPiece) {
                int n = static_cast<int>(std::min<size_t>(kPiece, to - at));
                while (loader->GetFreeSpace() < n) std::this_thread::yield();
                ASSERT_EQ(loader->Write(plainFile.data() + at, &n), kOk);
                x->GetModified();
            }
        };
        feed(0, kPiece);
        // The load has taken the first piece, so it holds the engine's lock.
        while (loader->GetFreeSpace() != 8192) std::this_thread::yield();
        std::thread changes([&] {
            PVal value;
            value.SetInt(round);
            EXPECT_EQ(node->SetProperty("changed", value), kOk);
            EXPECT_EQ(FindOsal(), 1);
        });
        told.Wait();
        x->GetModified();
        feed(kPiece, plainFile.size());
        while (loader->IsDone() == 0) std::this_thread::yield();
        PAdb* loaded = loader->GetAdb();
        loader->Release();
        changes.join();
        ASSERT_NE(loaded, nullptr);
        engine->ReleaseAdb(loaded);
        DeleteWatchedAdb(x, &monitor);
    }
    EXPECT_EQ(reports.Count(), 0);
}

// The library's own paths under an adb's lock leave the engine's lock alone, or take it where
// their thread holds it first: the semantics and a hierarchy over them, node changes, a stream
// value kept in a store, saves of every form and releases. Debug builds report nothing; and as
// the engine locks each adb it makes under its own lock, the thread sanitizer would see any of
// these paths take the two the other way round.
TEST_F(LockOrderTest, LibraryPathsUnderAnAdbsLockTakeTheEngineLockOnlyWhereItIsHeld) {
    const SavedForm forms[] = {SavedForm::kPlain, SavedForm::kSwapped, SavedForm::kTyped,
                               SavedForm::kStore};
    std::vector<Bytes> files;
    for (const SavedForm form : forms) files.push_back(RichFile(form));
    ReportCounter reports;
    for (size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE(NameOf(forms[f]));
        const int mode = forms[f] == SavedForm::kStore ? 1 : 0;
        HookObserver observer;
        StoreStream source;
        PAdb* adb = Load(files[f], mode, &observer, &source);
        ASSERT_NE(adb, nullptr);

        PAry<PSemanticsModule*> semantics;
        adb->GetSemantics(&semantics);
        ASSERT_EQ(semantics.Count(), 2);
        auto* hierarchy = static_cast<PDynHierarchy*>(engine->NewInstance(kKindNavigation, 1));
        ASSERT_NE(hierarchy, nullptr);
        ASSERT_EQ(hierarchy->SetSemantics(&semantics), kOk);
        PAry<PDynHierConfig> levels;
        levels.Append({kLevelSubcategory, 0});
        levels.Append({kLevelRecency, 0});
        ASSERT_EQ(hierarchy->SetConfig(&levels, 0), kOk);
        PAry<PNode*> keys;
        EXPECT_EQ(hierarchy->GetChildKeys(nullptr, &keys), kOk);
        PDynHierOperator* level = nullptr;
        EXPECT_EQ(hierarchy->GetChild(nullptr, 0, &level), kOk);
        PAry<PNode*> items;
        EXPECT_EQ(hierarchy->GetItems(level, 0, &items), kOk);
        engine->DeleteInstance(hierarchy);

        auto* category = static_cast<PCatSemantics*>(semantics[0]);
        auto* recency = static_cast<PRecencySemantics*>(semantics[1]);
        PAry<PNode*> categories;
        ASSERT_EQ(category->ListCategories(&categories), kOk);
        ASSERT_GT(categories.Count(), 0);
        adb->SelectSemantics(0);
        int32_t itemRole = kCatRoleItem;
        PNode* item = adb->CreateSemanticNode("new item", nullptr, &itemRole);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(category->AddItemToCategory(categories[0], item, 2.0f), kOk);
        EXPECT_EQ(recency->SetNodeClass(item, 1), kOk);
        PVal value;
        value.SetString("text");
        EXPECT_EQ(item->SetProperty("name", value), kOk);
        EXPECT_EQ(adb->LinkInt(categories[0], item, 3), kOk);
        EXPECT_EQ(adb->Unlink(categories[0], item), kOk);
        if (mode == 1) {
            PVal stored;
            PStream* bytes = BytesStream(CountingBytes(5000));
            stored.SetStream(bytes, 0);
            EXPECT_EQ(item->SetProperty("stored", stored), kOk);
            bytes->Release();
            PVal back;
            ASSERT_EQ(item->GetProperty("stored", &back), kOk);
            PStream* window = nullptr;
            back.GetStream(window);
            ASSERT_NE(window, nullptr);
            window->Release();
            EXPECT_EQ(item->RemoveProperty("stored"), kOk);
            EXPECT_EQ(adb->Save(nullptr, 0), kOk);
        } else {
            StoreStream plain;
            EXPECT_EQ(adb->Save(&plain, 0), kOk);
            StoreStream swapped;
            EXPECT_EQ(adb->Save(&swapped, 1), kOk);
            StoreStream typed;
            EXPECT_EQ(adb->SaveFiltered(&typed, NewEncoder(engine, 6), 0), kOk);
        }
        EXPECT_EQ(adb->DeleteNode(item), kOk);
        engine->ReleaseAdb(adb);
    }
    EXPECT_EQ(reports.Count(), 0);

    // The check is live here: a monitor that asks the engine under its adb's lock is reported.
    RecordingMonitor monitor("post", nullptr);
    monitor.onNote = [&](const std::string&) { FindOsal(); };
    PNode* node = nullptr;
    PAdb* watched = NewWatchedAdb(&monitor, &node);
    watched->SetUserData("x", 1);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    DeleteWatchedAdb(watched, &monitor);
}

}  // namespace
