// Streams that fail: every save and load of a graph with every record kind is run once cleanly
// to count its stream transfers, then again with transfer N failing (210, 211, 212 or a short
// transfer; once or from then on) for every N, the rarer faults on a sample of N. Each run must
// end with a non-zero result, or with a file that loads back to the same graph; a failed save
// must leave the graph as a save may (streams bound or consumed, nothing else), and a failed
// load must hand out and list nothing. The sanitizers and the leak checker watch every run.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "p_fault_stream.h"
#include "p_report_counter.h"
#include "p_restore.h"
#include "p_saved_files.h"

namespace {

struct Fault {
    int32_t code;
    bool persistent;
    int stride;  // every stride-th transfer is failed
};

// A write failure once is the fault every transfer gets; the rest are sampled.
const Fault kFaults[] = {
    {kWriteFailed, false, 1},   {kWriteFailed, true, 5},   {kReadFailed, false, 5},
    {kReadFailed, true, 7},     {kEndOfData, false, 5},    {kEndOfData, true, 7},
    {kShortTransfer, false, 3}, {kShortTransfer, true, 5},
};

class FaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int version = kInterfaceVersion;
        ASSERT_EQ(VekInitialize(&engine, &version), kOk);
    }
    void TearDown() override { VekFinalize(engine); }

    // The graph a file of the mode loads to, or "" when it does not load.
    std::string GraphOfFile(const Bytes& bytes, int mode) {
        StoreStream source;
        PAdb* adb = nullptr;
        if (LoadBytes(engine, &source, bytes, mode, &adb) != kOk) return "";
        const std::string graph = DumpGraph(adb);
        engine->ReleaseAdb(adb);
        return graph;
    }

    // Runs save(adb, faulty) on a fresh rich graph for every fault at every sampled transfer.
    // The file is what the target (or the store) holds afterwards, loaded in mode.
    void RunSaveLoop(bool withStore, int mode,
                     const std::function<int32_t(PAdb*, FaultStream*)>& save) {
        int64_t transfers = 0;
        std::string graph;
        {
            StoreStream bytes;
            FaultStream faulty(&bytes);
            PAdb* adb = NewRichAdb(engine, withStore ? &faulty : nullptr);
            ASSERT_EQ(save(adb, &faulty), kOk);
            transfers = faulty.transfers;
            graph = DumpGraph(adb);
            engine->ReleaseAdb(adb);
            ASSERT_EQ(GraphOfFile(bytes.bytes, mode), graph);
        }
        for (const Fault& fault : kFaults) {
            for (int64_t n = 0; n < transfers; n += fault.stride) {
                SCOPED_TRACE(::testing::Message()
                             << "transfer " << n << " of " << transfers << " fails with "
                             << fault.code << (fault.persistent ? " from then on" : ""));
                StoreStream bytes;
                FaultStream faulty(&bytes);
                PAdb* adb = NewRichAdb(engine, withStore ? &faulty : nullptr);
                faulty.FailAt(faulty.transfers + n, fault.code, fault.persistent);
                const int32_t result = save(adb, &faulty);
                faulty.FailAt(-1, kOk, false);
                EXPECT_EQ(DumpGraph(adb), graph);
                engine->ReleaseAdb(adb);
                if (result == kOk) {
                    EXPECT_EQ(GraphOfFile(bytes.bytes, mode), graph);
                }
                if (HasFailure()) return;
            }
        }
    }

    // Loads the file through a failing stream for every fault at every sampled transfer.
    void RunLoadLoop(const Bytes& file, int mode) {
        const std::string graph = GraphOfFile(file, mode);
        ASSERT_NE(graph, "");
        StoreStream clean;
        clean.bytes = file;
        FaultStream counting(&clean);
        KeepAllObserver keep;
        PAdb* adb = nullptr;
        ASSERT_EQ(engine->LoadAdb(0, &counting, mode, &keep, &adb), kOk);
        engine->ReleaseAdb(adb);
        const int64_t transfers = counting.transfers;
        for (const Fault& fault : kFaults) {
            for (int64_t n = 0; n < transfers; n += fault.stride) {
                SCOPED_TRACE(::testing::Message()
                             << "transfer " << n << " of " << transfers << " fails with "
                             << fault.code << (fault.persistent ? " from then on" : ""));
                StoreStream source;
                source.bytes = file;
                FaultStream faulty(&source);
                faulty.FailAt(n, fault.code, fault.persistent);
                const EngineCensus before = EngineCensus::Of(engine);
                PAdb* loaded = nullptr;
                const int result = engine->LoadAdb(0, &faulty, mode, &keep, &loaded);
                if (result == kOk) {
                    ASSERT_NE(loaded, nullptr);
                    faulty.FailAt(-1, kOk, false);
                    EXPECT_EQ(DumpGraph(loaded), graph);
                    engine->ReleaseAdb(loaded);
                } else {
                    EXPECT_EQ(loaded, nullptr);
                }
                EXPECT_EQ(EngineCensus::Of(engine), before);
                if (HasFailure()) return;
            }
        }
    }

    ReportCounter reports;
    PEngine* engine = nullptr;
};

TEST_F(FaultTest, SaveFailsOrWritesAFileThatLoadsBack) {
    for (const int32_t flags : {0, 1}) {
        SCOPED_TRACE(flags);
        RunSaveLoop(false, 0,
                    [flags](PAdb* adb, FaultStream* target) { return adb->Save(target, flags); });
    }
}

TEST_F(FaultTest, FilteredSaveFailsOrWritesAFileThatLoadsBack) {
    RunSaveLoop(false, 0, [this](PAdb* adb, FaultStream* target) {
        return adb->SaveFiltered(target, NewEncoder(engine, 1), 0);
    });
}

TEST_F(FaultTest, SaveIntoTheStoreFailsOrLeavesAStoreThatLoadsBack) {
    RunSaveLoop(true, 1, [](PAdb* adb, FaultStream*) { return adb->Save(nullptr, 0); });
}

TEST_F(FaultTest, LoadFailsCleanlyOrLoadsTheWholeGraph) {
    RunLoadLoop(SavedFile(engine, SavedForm::kPlain), 0);
    RunLoadLoop(SavedFile(engine, SavedForm::kSwapped), 0);
    RunLoadLoop(SavedFile(engine, SavedForm::kTyped), 0);
    RunLoadLoop(SavedFile(engine, SavedForm::kStore), 0);
}

TEST_F(FaultTest, StoreLoadFailsCleanlyOrLoadsTheWholeGraph) {
    RunLoadLoop(SavedFile(engine, SavedForm::kStore), 1);
}

// The asynchronous loader's input can only end early: every sampled cut of the file, pushed in
// pieces of a few sizes, must end the load with no adb.
TEST_F(FaultTest, LoaderWhoseInputEndsEarlyHandsOutNothing) {
    const Bytes file = SavedFile(engine, SavedForm::kPlain);
    for (size_t cut = 0; cut <= file.size(); cut += cut < 64 ? 1 : 37) {
        SCOPED_TRACE(cut);
        const EngineCensus before = EngineCensus::Of(engine);
        PRestoreAdb* loader = nullptr;
        ASSERT_EQ(engine->NewRestoreAdb(0, nullptr, &loader), kOk);
        for (size_t at = 0; at < cut;) {
            int piece = static_cast<int>(Min<size_t>(cut - at, 1 + at % 1500));
            piece = Min(piece, loader->GetFreeSpace());
            if (piece < 0) break;
            if (piece == 0) {
                std::this_thread::yield();
                continue;
            }
            ASSERT_EQ(loader->Write(file.data() + at, &piece), kOk);
            at += piece;
        }
        int end = -1;
        loader->Write(nullptr, &end);
        while (loader->IsDone() == 0) std::this_thread::yield();
        PAdb* adb = loader->GetAdb();
        loader->Release();
        if (cut < file.size()) {
            EXPECT_EQ(adb, nullptr);
        } else {
            ASSERT_NE(adb, nullptr);
            engine->ReleaseAdb(adb);
        }
        EXPECT_EQ(EngineCensus::Of(engine), before);
        if (HasFailure()) return;
    }
}

}  // namespace
