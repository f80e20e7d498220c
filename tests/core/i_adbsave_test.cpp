// Saving an adb: the bytes of the file, the filtered save, and what monitors and the adb's
// fields show after a save that was vetoed, refused or failed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "i_adb.h"
#include "i_node.h"
#include "p_adb_fakes.h"
#include "p_comp.h"
#include "p_domain.h"
#include "p_engine.h"
#include "p_file_words.h"
#include "p_report_counter.h"
#include "p_result.h"
#include "p_store_stream.h"
#include "p_vector_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Log = std::vector<std::string>;

// The file of a new, empty adb whose saves have numbered from firstId on.
FileWords EmptyAdbFile(int32_t flags, int32_t firstId) {
    // Bit 0 of the flags picks the swapped byte order for every word written after the header.
    FileWords f((flags & 1) != 0);
    // The two zero words are an empty user block and an empty map.
    f.Header(6, flags).Int(0).Int(0);
    // Pass 0 carries the save's id and a root record that names no root nodes.
    f.Int(firstId).Root(6, {}).End();
    // Pass 1 repeats the id and holds nothing before its end.
    f.Int(firstId).End();
    return f;
}

class SaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int version = kInterfaceVersion;
        ASSERT_EQ(VekInitialize(&engine, &version), kOk);
        adb = NewAdb();
    }
    void TearDown() override { VekFinalize(engine); }

    PAdb* NewAdb() {
        PAdb* made = nullptr;
        EXPECT_EQ(engine->NewAdb(0, nullptr, &made), kOk);
        return made;
    }
    // The cast holds only because the engine's NewAdb hands out its own implementation type.
    PAdbImp* Imp() { return static_cast<PAdbImp*>(adb); }
    PNode* RootNode(const char* name) {
        PNode* node = adb->CreateNode(name, nullptr);
        // Using the current root count as the index appends the node in the next free root slot.
        adb->SetRootNode(Imp()->rootNodes.Count(), node);
        return node;
    }
    Bytes Saved(PAdb* which, int32_t flags = 0) {
        StoreStream target;
        EXPECT_EQ(which->Save(&target, flags), kOk);
        return target.bytes;
    }
    PCompStream* Encoder(int level) {
        PCompStream* encoder = NewEncoder(engine, level);
        EXPECT_NE(encoder, nullptr);
        return encoder;
    }

    // A monitor that outlives the adb, which releases it at its end.
    RecordingMonitor* Monitor(const char* tag, int32_t pre) {
        monitors.push_back(std::make_unique<RecordingMonitor>(tag, &log));
        // A second argument of 1 registers a pre monitor, which is asked first and can veto; 0
        // registers a post monitor, which only hears the outcome.
        adb->GetAdvanced()->AddMonitor(monitors.back().get(), pre);
        return monitors.back().get();
    }

    Log log;
    std::vector<std::unique_ptr<RecordingMonitor>> monitors;
    PEngine* engine = nullptr;
    PAdb* adb = nullptr;
};

TEST_F(SaveTest, EmptyAdbFileIsTheHeaderAnEmptyRootRecordAndTwoEmptyPasses) {
    const Bytes saved = Saved(adb);
    // The first 12 bytes are the magic, version 6 and a zero word; the rest follows EmptyAdbFile.
    ASSERT_EQ(saved.size(), 138u);
    const Bytes header{0xDA, 0x7F, 0xA5, 0x69, 6, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 12), header);
    EXPECT_EQ(saved, EmptyAdbFile(0, 1).bytes);
}

TEST_F(SaveTest, SecondSaveNumbersOnFromTheFirstOnlyItsFirstIdWordsChange) {
    const Bytes first = Saved(adb);
    const Bytes second = Saved(adb);
    EXPECT_EQ(second, EmptyAdbFile(0, 2).bytes);
    size_t differing = 0;
    // The loop assumes both saves have the same length, which the line above already checks
    // through the expected bytes.
    for (size_t i = 0; i < first.size(); ++i) differing += first[i] != second[i];
    EXPECT_EQ(differing, 2u);  // the low byte of each first-id word
}

TEST_F(SaveTest, FlagsOneWriteASixteenByteHeaderAndASwappedBody) {
    const Bytes saved = Saved(adb, 1);
    EXPECT_EQ(saved, EmptyAdbFile(1, 1).bytes);
    // Against flags 0, the third word reads 4 instead of 0 and a fourth word holds the flags value
    // 1, so the header is 16 bytes.
    const Bytes header{0xDA, 0x7F, 0xA5, 0x69, 6, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 16), header);
}

TEST_F(SaveTest, CallersTypedAndHostOrderBitsAreNotWritten) {
    // 0x10002 saves like flags 0 and 0x10003 like flags 1: only bit 0 reaches the file.
    EXPECT_EQ(Saved(adb, 0x10002), EmptyAdbFile(0, 1).bytes);
    // A fresh adb keeps the first id at 1, since the adb above has already saved once.
    EXPECT_EQ(Saved(NewAdb(), 0x10003), EmptyAdbFile(1, 1).bytes);
}

TEST_F(SaveTest, NodeRecordHoldsItsLinksEntriesAndPositionalCount) {
    PNode* a = RootNode("a");
    PNode* b = adb->CreateNode("", nullptr);
    PNode* c = adb->CreateNode("", nullptr);
    ASSERT_EQ(adb->Link(a, b, 0.5f), kOk);
    ASSERT_EQ(adb->LinkInt(a, c, 9), kOk);
    PVal v;
    v.SetInt(3);
    a->SetPropertyAt(0, v);
    v.SetInt(7);
    a->SetPropertyAt(1, v);
    // Removing slot 0 leaves a deleted entry in place rather than shifting slot 1 down, so the
    // record holds three entries.
    a->RemovePropertyAt(0);
    v.SetInt(5);
    a->SetProperty("x", v);
    const int32_t atom = Imp()->FindName("x");
    // Named keys are negative atoms, which keeps them apart from positional keys.
    ASSERT_LT(atom, 0);

    const Bytes saved = Saved(adb);
    // The adb is id 1, its root node a 2, then the nodes a reaches in link order.
    FileWords record;
    record.Record(1, 0, 2).Int(0).Text("a").Int(0);
    // Two links follow: to b (id 3) with flags 2 and weight 0.5, then to c (id 4) with flags 0x22
    // and the integer 9.
    record.Int(2).Int(3).Int(2).Float(0.5f).Int(4).Int(0x22).Int(9);
    // The entries are the removed slot 0, slot 1 holding 7, and x holding 5; the positional count
    // 2 comes last.
    record.Int(3).Int(-1).Int(7).Int(1).Int(1).Int(7).Int(atom).Int(1).Int(5);
    record.Int(2);
    // b follows: no name or source, the mirrored incoming link, no properties.
    const auto at =
        std::search(saved.begin(), saved.end(), record.bytes.begin(), record.bytes.end());
    ASSERT_NE(at, saved.end());
    FileWords bRecord;
    bRecord.Record(1, 0, 2).Int(0).Short(0).Int(0).Int(1).Int(2).Int(1).Float(0.5f).Int(0).Int(0);
    EXPECT_EQ(Bytes(at + record.bytes.size(), at + record.bytes.size() + bRecord.bytes.size()),
              bRecord.bytes);
}

TEST_F(SaveTest, FilteredSaveWritesTheFilterRecordThenTheCompressedRest) {
    for (int level : {1, 6, 9}) {
        SCOPED_TRACE(level);
        PAdb* fresh = NewAdb();
        StoreStream target;
        // The caller passes 0x10000, yet the header written carries flags 2.
        ASSERT_EQ(fresh->SaveFiltered(&target, Encoder(level), 0x10000), kOk);
        FileWords head;
        // After the header come the kind 7 and subkind 1 of the encoder's module, a 1, and the
        // level.
        head.Header(6, 2).Int(7).Int(1).Int(1).Int(level);
        ASSERT_GT(target.bytes.size(), head.bytes.size());
        EXPECT_EQ(Bytes(target.bytes.begin(), target.bytes.begin() + head.bytes.size()),
                  head.bytes);
        // 4096 bytes is more than the empty adb inflates to; uncompress shrinks size to the real
        // length.
        Bytes inflated(4096);
        uLongf size = inflated.size();
        ASSERT_EQ(uncompress(inflated.data(), &size, target.bytes.data() + head.bytes.size(),
                             target.bytes.size() - head.bytes.size()),
                  Z_OK);
        inflated.resize(size);
        const Bytes plain = EmptyAdbFile(0, 1).bytes;
        // Only the plain file's 12-byte header is left out of the compressed part.
        EXPECT_EQ(inflated, Bytes(plain.begin() + 12, plain.end()));
    }
}

TEST_F(SaveTest, FilteredSaveIsRefusedWithFixedBlocksAndReleasesTheFilterEvenWhenVetoed) {
    RecordingMonitor* pre = Monitor("pre", 1);
    pre->vetoOn = "OnSaveFiltered";
    pre->vetoCode = 5;
    StoreStream target;
    CountingStream filter;
    // The veto code 5 is returned as it is, and the filter is released once even though nothing
    // was saved.
    EXPECT_EQ(adb->SaveFiltered(&target, &filter, 0), 5);
    EXPECT_EQ(filter.releases, 1);

    pre->vetoOn.clear();
    Monitor("post", 0);
    // A fixed block in the adb is what makes the next filtered save refused.
    ASSERT_EQ(Imp()->fixedBlocks.Add(10240, 100, 1), 1);
    log.clear();
    EXPECT_EQ(adb->SaveFiltered(&target, &filter, 0), kFilterRefused);
    EXPECT_EQ(filter.releases, 2);
    EXPECT_TRUE(target.bytes.empty());
    EXPECT_EQ(log, Log{"pre OnSaveFiltered"});  // a refused save is not told
}

TEST_F(SaveTest, VetoedSaveWritesNothingAndKeepsTheModificationFlags) {
    RootNode("n");
    // Setting a root node marks the adb modified, so the flags have a nonzero value to keep.
    const int32_t modified = adb->GetModified();
    ASSERT_NE(modified, 0);
    RecordingMonitor* pre = Monitor("pre", 1);
    pre->vetoOn = "OnSave";
    pre->vetoCode = 5;
    Monitor("post", 0);
    StoreStream target;
    log.clear();
    EXPECT_EQ(adb->Save(&target, 0), 5);
    EXPECT_TRUE(target.bytes.empty());
    // A veto leaves the modification flags exactly as they were.
    EXPECT_EQ(adb->GetModified(), modified);
    EXPECT_EQ(log, Log{"pre OnSave"});
}

TEST_F(SaveTest, FailedSaveIsToldToPostMonitorsAndClearsTheModificationFlags) {
    RootNode("n");
    // A failure at each write of the file, from the header to the last end record.
    const size_t writes = [&] {
        StoreStream probe;
        EXPECT_EQ(NewAdb()->Save(&probe, 0), kOk);
        return probe.writes.size();
    }();
    // The failing writes are the first, the fourth, one near the middle and the probe's last.
    for (int failing : {0, 3, static_cast<int>(writes) / 2, static_cast<int>(writes) - 1}) {
        SCOPED_TRACE(failing);
        // A failed save clears the modification flags, so each round adds a root node to set them
        // again.
        RootNode("again");
        ASSERT_NE(adb->GetModified(), 0);
        RecordingMonitor* post = Monitor("post", 0);
        log.clear();
        StoreStream target;
        target.failingWrite = failing;
        EXPECT_EQ(adb->Save(&target, 0), kWriteFailed);
        EXPECT_EQ(log, Log{"post OnSave"});
        EXPECT_EQ(adb->GetModified(), 0);
        EXPECT_EQ(Imp()->objectFile, nullptr);
        // Removing the monitor keeps the next round's log to the monitor added there; the vector
        // still owns it.
        adb->GetAdvanced()->RemoveMonitor(post, 0);
    }
}

// A save with nowhere to go and a Stream value to copy are refused (100) for want of a store
// before any monitor is asked: nothing happens, so none hears of it, the modification flags
// stay as they were, and the next save writes the adb as it stood.
TEST_F(SaveTest, CallsRefusedForWantOfAStoreAreHeardByNoMonitor) {
    PNode* node = RootNode("n");
    CountingStream borrowed;
    const std::pair<const char*, std::function<int32_t()>> calls[] = {
        {"Save", [&] { return adb->Save(nullptr, 0); }},
        {"SetProperty",
         [&] {
             PVal v;
             v.SetStream(&borrowed, 0);
             return node->SetProperty("s", v);
         }},
        {"SetPropertyAt",
         [&] {
             PVal v;
             v.SetStream(&borrowed, 0);
             return node->SetPropertyAt(0, v);
         }},
    };
    Monitor("pre", 1);
    Monitor("post", 0);
    for (const auto& [what, call] : calls) {
        SCOPED_TRACE(what);
        const int32_t modified = adb->GetModified();
        ASSERT_NE(modified, 0);
        log.clear();
        ReportCounter reports;
        // Each of the three calls fails with kAbsent before any monitor is asked.
        EXPECT_EQ(call(), kAbsent);
        EXPECT_EQ(log, Log{});
        EXPECT_EQ(adb->GetModified(), modified);
        // Of the three, only the refused Save makes a report.
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(std::string(what) == "Save" ? 1 : 0));
    }
    // The refused stream values never take the borrowed stream, so it is never released.
    EXPECT_EQ(borrowed.releases, 0);

    StoreStream target;
    ASSERT_EQ(adb->Save(&target, 0), kOk);
    // The save leaves the stream at its end; rewinding lets the load read from the header.
    target.Seek(0, 0);
    PAdb* loaded = nullptr;
    ASSERT_EQ(engine->LoadAdb(0, &target, 0, nullptr, &loaded), kOk);
    PNode* back = loaded->GetRootNode(0);
    ASSERT_NE(back, nullptr);
    PAry<PStr> names;
    EXPECT_EQ(back->GetPropertyNames(&names), kOk);
    // Neither refused property was stored, so the reloaded root has no names and no positional
    // entries.
    EXPECT_EQ(names.Count(), 0);
    EXPECT_EQ(back->GetPositionalCount(), 0);
}

TEST_F(SaveTest, NodeWithAFileSystemSourceCannotBeSaved) {
    PDataDomain* domain = static_cast<PDataDomain*>(engine->NewInstance(kKindDataDomain, 2));
    ASSERT_NE(domain, nullptr);
    PSource* source = domain->GetBrowser()->CreateSource("/no/such/file", 0);
    PNode* node = adb->CreateNode("n", nullptr);
    adb->SetRootNode(0, node);
    ASSERT_EQ(node->SetSource(source), kOk);
    StoreStream target;
    // Both the plain and the filtered save fail the same way while the node holds that source.
    EXPECT_EQ(adb->Save(&target, 0), kNotImplemented);
    EXPECT_EQ(adb->SaveFiltered(&target, Encoder(6), 0), kNotImplemented);
    // The source is detached before its domain is deleted.
    node->SetSource(nullptr);
    engine->DeleteInstance(domain);
}

}  // namespace
