// Damaged and cut-short files: every prefix of real files, and every 4-byte word of them
// replaced by values that break counts, lengths, ids and offsets, must load to a result code
// with no adb handed out or listed, or (where the damage lands in a value's bytes) to a graph
// that saves and reloads cleanly. The sanitizers and the leak checker watch every case. Counts
// that no bytes back must cost no memory, also through a stream that cannot tell its size.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "p_probe_stream.h"
#include "p_replaced_new.h"
#include "p_report_counter.h"
#include "p_saved_files.h"
#include "p_test_objects.h"

// The largest single allocation while armed, to show that a count costs nothing before its
// entries arrive. This executable's own operator new, so every library allocation passes here.
namespace {
std::atomic<bool> watching{false};
std::atomic<size_t> largest{0};
}  // namespace

void* TestAllocate(size_t n, bool) {
    if (watching.load(std::memory_order_relaxed) && n > largest.load()) largest = n;
    return std::malloc(n > 0 ? n : 1);
}

namespace {

class DamageTest : public ::testing::Test {
  protected:
    // Damaged files make debug builds report what they find; the results are what counts.
    ReportCounter reports;
    void SetUp() override {
        int version = kInterfaceVersion;
        ASSERT_EQ(VekInitialize(&engine, &version), kOk);
    }
    void TearDown() override { VekFinalize(engine); }

    // Loads the bytes in the mode: a failure hands out and lists nothing; a success must save
    // and reload cleanly. Either way no semantics instance the load made outlives it or its
    // adb. Answers the load's result.
    int ExpectCleanOutcome(const Bytes& bytes, int mode) {
        const EngineCensus before = EngineCensus::Of(engine);
        StoreStream source;
        PAdb* adb = nullptr;
        const int result = LoadBytes(engine, &source, bytes, mode, &adb);
        if (result != kOk) {
            EXPECT_EQ(adb, nullptr);
        } else {
            EXPECT_NE(adb, nullptr);
            if (adb != nullptr) ExpectSavesAndReloadsCleanly(engine, adb, mode);
        }
        EXPECT_EQ(EngineCensus::Of(engine), before);
        return result;
    }

    PEngine* engine = nullptr;
};

// The bytes a compressed body may lose at its end and still inflate to every record: the end of
// its last block and its checksum, which a load that has read its last record does not await.
constexpr size_t kCompressedTail = 8;

// Where the object file ends: in a store, the chains follow from the first block position on,
// after zeros up to there.
size_t FileEndOf(const Bytes& bytes, SavedForm form) {
    if (form != SavedForm::kStore) return bytes.size();
    size_t end = Min<size_t>(bytes.size(), kFirstBlockPosition);
    while (end > 0 && bytes[end - 1] == 0) --end;
    return end;
}

struct FileCase {
    SavedForm form;
    int mode;
};

const FileCase kFiles[] = {
    {SavedForm::kPlain, 0}, {SavedForm::kSwapped, 0}, {SavedForm::kTyped, 0},
    {SavedForm::kStore, 0}, {SavedForm::kStore, 1},
};

// One case per file, so that the sweeps run side by side.
class FileDamageTest : public DamageTest, public ::testing::WithParamInterface<FileCase> {};

INSTANTIATE_TEST_SUITE_P(Files, FileDamageTest, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                             return std::string(NameOf(info.param.form)) + "InMode" +
                                    std::to_string(info.param.mode);
                         });

TEST_P(FileDamageTest, EveryPrefixFailsCleanly) {
    const FileCase& file = GetParam();
    const Bytes whole = SavedFile(engine, file.form);
    ASSERT_EQ(ExpectCleanOutcome(whole, file.mode), kOk);
    // A store's chains lie past its file: a cut there leaves the file whole. A typed file's
    // last block ends, and its checksum follows, after the bytes the records need.
    size_t mustFailBelow = whole.size();
    if (file.form == SavedForm::kStore) mustFailBelow = FileEndOf(whole, file.form);
    if (file.form == SavedForm::kTyped) mustFailBelow -= kCompressedTail;
    // Cuts among a store's zeros between its file and its chains are all alike: one stands for
    // them.
    const size_t gapEnd = file.form == SavedForm::kStore ? kFirstBlockPosition : 0;
    const size_t gapStart = Min(FileEndOf(whole, file.form) + 1, gapEnd);
    for (size_t n = 0; n < whole.size(); n = n + 1 == gapStart ? gapEnd : n + 1) {
        const Bytes cut(whole.begin(), whole.begin() + n);
        const int result = ExpectCleanOutcome(cut, file.mode);
        if (n < mustFailBelow && result == kOk) {
            ADD_FAILURE() << "a cut at " << n << " of " << whole.size() << " loaded";
        }
        if (HasFailure()) return;
    }
}

// Each offset takes two of the seven words, in turn, so that neighbouring offsets cover them
// all; a store's zeros between its file and its chains are read by nothing and skipped.
TEST_P(FileDamageTest, EveryDamagedWordFailsCleanlyOrLoadsAGraphThatSavesCleanly) {
    const FileCase& file = GetParam();
    const Bytes whole = SavedFile(engine, file.form);
    const size_t gapEnd = file.form == SavedForm::kStore ? kFirstBlockPosition : 0;
    const size_t gapStart = Min(FileEndOf(whole, file.form), gapEnd);
    for (size_t at = 0; at + 4 <= whole.size(); at = at + 1 == gapStart ? gapEnd : at + 1) {
        uint32_t original = 0;
        std::memcpy(&original, whole.data() + at, 4);
        const uint32_t words[] = {0u,          ~0u,          0x7FFFFFFFu, 0x7FFFFFFEu,
                                  0x80000000u, original + 1, original - 1};
        for (const size_t k : {at % 7, (at + 3) % 7}) {
            Bytes damaged = whole;
            std::memcpy(damaged.data() + at, &words[k], 4);
            ExpectCleanOutcome(damaged, file.mode);
            if (HasFailure()) {
                ADD_FAILURE() << "word at " << at << " set to " << words[k];
                return;
            }
        }
    }
}

// A count read where the stream cannot tell how much is left (a typed file's decoder, the
// asynchronous loader's input): the entries must arrive before memory is spent on them.
TEST_F(DamageTest, CountsThatNoBytesBackCostNoMemoryThroughAStreamOfUnknownSize) {
    constexpr int32_t kHuge = INT32_MAX / 16;
    auto start = [] {
        FileWords f;
        f.Header(6, 0).Int(0).Int(0).Int(1);  // user block, fixed-block map, first id
        return f;
    };
    auto node = [](FileWords& f) { return f.Record(1, 0, 2).Int(0).Text("n").Int(0); };
    struct Case {
        const char* name;
        FileWords file;
    };
    std::vector<Case> cases;
    cases.push_back({"root nodes", start()});
    cases.back().file.Record(1, 0, 1).Int(0).Int(0).Int(kHuge).Int(2).Int(2);
    cases.push_back({"root objects", start()});
    cases.back().file.Record(1, 0, 1).Int(0).Int(0).Int(0).Int(kHuge).Int(0);
    cases.push_back({"data domains", start()});
    cases.back().file.Record(1, 0, 1).Int(0).Int(0).Int(0).Int(0).EmptyNames().Int(kHuge).Int(0);
    cases.push_back({"semantics", start()});
    cases.back().file.Record(1, 0, 1).Int(0).Int(0).Int(0).Int(0).EmptyNames().Int(0).Int(kHuge);
    cases.push_back({"node links", start()});
    node(cases.back().file.Root(6, {2})).Int(kHuge).Int(2).Int(2);
    cases.push_back({"node properties", start()});
    node(cases.back().file.Root(6, {2})).Int(0).Int(kHuge).Int(1).Int(1);
    // A value the observer keeps in memory, whose size no bytes back.
    cases.push_back({"bound value", start()});
    node(cases.back().file.Root(6, {2})).Int(0).Int(0).Int(0).End().Int(1);
    cases.back().file.Record(1, 0, 3).Int(2).Int(1).Text("v").Int(INT32_MAX).Int(7);
    for (Case& c : cases) {
        for (const bool sized : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (sized ? ", sized" : ", unsized"));
            ProbeStream source(c.file.bytes);
            source.sizeKnown = sized;
            KeepAllObserver keep;
            PAdb* adb = nullptr;
            largest = 0;
            watching = true;
            const int result = engine->LoadAdb(0, &source, 0, &keep, &adb);
            watching = false;
            EXPECT_EQ(result, kEndOfData);
            EXPECT_EQ(adb, nullptr);
            EXPECT_LT(largest.load(), size_t{1} << 20);
        }
    }
}

// A writer whose value pass writes every binding's owner by reference numbers there an owner
// that no root reaches, and writes its record after the binding, with what it reaches. The load
// drops such nodes, skipping their values' bytes, in either mode, and destroys nothing they name.
// It keeps no reference into that pass, so what record an owner there names is of no matter.
TEST_F(DamageTest, TheValuePassMayHoldNodesNoRootReaches) {
    // A binding record of position 0, holding the one byte, or no bytes when it is 0.
    auto binding = [](FileWords& f, int32_t owner, char byte, int32_t size = 1) {
        f.Record(1, 0, 3).Int(owner).Int(0).Int(0).Int(byte != 0 ? size : 0);
        if (byte != 0) f.Raw({static_cast<uint8_t>(byte)});
    };
    // A node record with links as {far id, flags} and positional values as {kind, word}.
    using Pairs = std::vector<std::pair<int32_t, int32_t>>;
    auto node = [](FileWords& f, const char* name, const Pairs& links, const Pairs& values) {
        f.Record(1, 0, 2).Int(0).Text(name).Int(0).Int(static_cast<int32_t>(links.size()));
        for (const auto& [far, flags] : links) f.Int(far).Int(flags).Float(1.0f);
        f.Int(static_cast<int32_t>(values.size()));
        for (size_t i = 0; i < values.size(); ++i) {
            f.Int(static_cast<int32_t>(i)).Int(values[i].first).Int(values[i].second);
        }
        f.Int(static_cast<int32_t>(values.size()));
    };
    constexpr int32_t kBound = 10;
    const Pairs ownValue = {{kBound, 1}};
    struct Case {
        const char* what;
        std::function<void(FileWords&)> valuePass;  // records 3 on
        int expected;
        int inStore = -1;  // the result of a load in mode 1, where it differs
    };
    const Case cases[] = {
        {"the owner after its binding",
         [&](FileWords& f) {
             binding(f, 2, 'a');
             binding(f, 5, 'g');
             node(f, "gone", {}, ownValue);
         },
         kOk},
        {"the owner before its binding",
         [&](FileWords& f) {
             node(f, "gone", {}, ownValue);
             binding(f, 2, 'a');
             binding(f, 3, 'g');
         },
         kOk},
        {"a node nothing names",
         [&](FileWords& f) {
             binding(f, 2, 'a');
             node(f, "n", {}, {});
         },
         kOk},
        {"an owner holding an object of a host's module",
         [&](FileWords& f) {
             binding(f, 2, 'a');
             binding(f, 5, 'g');
             node(f, "gone", {}, {{kBound, 1}, {11, 6}});
             f.Record(kTestKind, kTestSubkind, kTObjType).Int(7).Int(0).Int(0);
         },
         kOk},
        // Deleting the far node as a node of the adb would destroy the root node its io-helper
        // value names.
        {"owners that link and name the root node",
         [&](FileWords& f) {
             binding(f, 2, 'a');
             binding(f, 5, 'g');
             node(f, "gone", {{6, kLinkOutgoing}}, {{kBound, 1}, {8, 2}});
             node(f, "far", {{5, kLinkIncoming}}, {{11, 2}});
         },
         kOk},
        {"an owner's value running past the file",
         [&](FileWords& f) {
             binding(f, 2, 'a');
             binding(f, 5, 'g', 0x7FFFFFF0);
             node(f, "gone", {}, ownValue);
         },
         kEndOfData, kAbsent},  // the store cannot seek there
        {"an owner that is a binding's record",
         [&](FileWords& f) {
             binding(f, 2, 'a');
             binding(f, 3, 'g');
         },
         kOk},
        {"an owner whose record never comes",
         [&](FileWords& f) {
             binding(f, 2, 'a');
             binding(f, 9, 'g');
         },
         kOk},
        {"an owner before the first record",
         [&](FileWords& f) {
             binding(f, 2, 'a');
             binding(f, -5, 'g');
         },
         kBadMagic},
    };
    TWorld world;
    ASSERT_EQ(engine->RegisterModule(new TObjModule(&world)), kOk);
    for (const Case& c : cases) {
        for (const int mode : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", mode " << mode);
            FileWords f;
            f.Header(6, 0).Int(0).Int(0).Int(1).Root(6, {2});
            node(f, "kept", {}, {{kBound, 0}});
            f.End().Int(1);
            c.valuePass(f);
            f.End();
            const EngineCensus before = EngineCensus::Of(engine);
            StoreStream source;
            PAdb* adb = nullptr;
            const int expected = mode == 1 && c.inStore >= 0 ? c.inStore : c.expected;
            ASSERT_EQ(LoadBytes(engine, &source, f.bytes, mode, &adb), expected);
            if (adb != nullptr) {
                const auto* imp = static_cast<PAdbImp*>(adb);
                PNode* kept = adb->GetRootNode(0);
                for (int32_t i = 0; i < imp->bindings.Count(); ++i) {
                    EXPECT_TRUE(imp->bindings[i].owner == nullptr ||
                                imp->bindings[i].owner == kept);
                }
                PVal out;
                ASSERT_EQ(kept->GetPropertyAt(0, &out), kOk);
                PStream* value = nullptr;
                out.GetStream(value);
                ASSERT_NE(value, nullptr);
                char byte = 0;
                int32_t got = 0;
                EXPECT_EQ(value->Read(&byte, 1, &got), kOk);
                EXPECT_EQ(byte, 'a');
                value->Release();
                ExpectSavesAndReloadsCleanly(engine, adb, mode);
            }
            EXPECT_EQ(EngineCensus::Of(engine), before);
        }
    }
}

// A semantics record that no reference names, in either pass, would make an instance that
// nothing the adb destroys reaches.
TEST_F(DamageTest, ASemanticsRecordNobodyNamesIsRefused) {
    auto semantics = [](FileWords& f) { f.Record(kKindSemantics, 1, 1).Int(0).Int(0); };
    FileWords first;
    first.Header(6, 0).Int(0).Int(0).Int(1).Root(6, {});
    semantics(first);
    first.End().Int(1).End();
    FileWords second;
    second.Header(6, 0).Int(0).Int(0).Int(1).Root(6, {}).End().Int(1);
    semantics(second);
    second.End();
    EXPECT_EQ(ExpectCleanOutcome(first.bytes, 0), kBadMagic);
    EXPECT_EQ(ExpectCleanOutcome(second.bytes, 0), kBadMagic);
}

// A value binding's record ends with its load: neither a root object nor a node's io-helper
// value may keep it.
TEST_F(DamageTest, NothingTheAdbKeepsMayNameABindingRecord) {
    auto vacantBinding = [](FileWords& f) { f.Record(1, 0, 3).Int(0).Int(0).Int(0).Int(0); };
    FileWords rootObject;
    rootObject.Header(6, 0).Int(0).Int(0).Int(1).Root(6, {}, {2});
    vacantBinding(rootObject);
    rootObject.End().Int(1).End();
    FileWords value;
    value.Header(6, 0).Int(0).Int(0).Int(1).Root(6, {2});
    // One positional entry: an io helper naming record 3.
    value.Record(1, 0, 2).Int(0).Text("n").Int(0).Int(0).Int(1).Int(0).Int(11).Int(3).Int(1);
    vacantBinding(value);
    value.End().Int(1).End();
    EXPECT_EQ(ExpectCleanOutcome(rootObject.bytes, 0), kBadMagic);
    EXPECT_EQ(ExpectCleanOutcome(value.bytes, 0), kBadMagic);
}

// A node destroys the object of an io-helper value when it is deleted: such a value naming
// another node or a semantics instance would leave their adb a freed object.
TEST_F(DamageTest, AnIoHelperValueMayNameNoNodeOrSemanticsInstance) {
    auto helperValue = [](FileWords& f, int32_t id) {
        f.Record(1, 0, 2).Int(0).Text("a").Int(0).Int(0).Int(1).Int(0).Int(11).Int(id).Int(1);
    };
    FileWords node;
    node.Header(6, 0).Int(0).Int(0).Int(1).Root(6, {2, 3});
    helperValue(node, 3);
    node.Record(1, 0, 2).Int(0).Text("b").Int(0).Int(0).Int(0).Int(0).End().Int(1).End();
    FileWords semantics;
    semantics.Header(6, 0).Int(0).Int(0).Int(1).Root(6, {2}, {}, {3});
    helperValue(semantics, 3);
    semantics.Record(kKindSemantics, 1, 1).Int(0).Int(0).End().Int(1).End();
    EXPECT_EQ(ExpectCleanOutcome(node.bytes, 0), kBadMagic);
    EXPECT_EQ(ExpectCleanOutcome(semantics.bytes, 0), kBadMagic);
}

// A bound value reads the bytes of the binding record its node owns under the value's key,
// whatever index it holds: a writer that moves its last binding into a freed index leaves the
// moved value naming the old one. A value whose key has no record reads as skipped, and a record
// no value takes is vacant. Only a record that cannot be placed fails the load.
TEST_F(DamageTest, ABoundValueReadsTheBytesItsKeyHolds) {
    struct Binding {
        int32_t owner;
        int32_t position;
        char byte;  // the record's one value byte; 0 for a vacant record, which has none
    };
    struct Case {
        const char* what;
        int32_t version;
        // Per node (ids 2 and 3), the bound index held at each position.
        std::vector<std::vector<int32_t>> values;
        std::vector<Binding> bindings;
        // Per node, the byte each position reads; '-' where it reads none.
        std::vector<std::string> read;
        int expected = kOk;
    };
    const Case cases[] = {
        {"each its own", 6, {{0, 2}, {1}}, {{2, 0, 'a'}, {3, 0, 'b'}, {2, 1, 'c'}}, {"ac", "b"}},
        {"another node's", 6, {{1}, {1}}, {{2, 0, 'a'}, {3, 0, 'b'}}, {"a", "b"}},
        {"another key's", 6, {{0}, {1}}, {{2, 5, 'a'}, {3, 0, 'b'}}, {"-", "b"}},
        {"one of its node's two", 6, {{0, 0}, {1}}, {{2, 0, 'a'}, {3, 0, 'b'}}, {"a-", "b"}},
        {"a vacant one", 6, {{0}, {1}}, {{0, 0, 0}, {3, 0, 'b'}}, {"-", "b"}},
        {"the moved last one", 6, {{0}, {2}}, {{2, 0, 'a'}, {3, 0, 'b'}}, {"a", "b"}},
        {"its own moved", 6, {{2}, {0}}, {{3, 0, 'b'}, {2, 0, 'a'}, {0, 0, 0}}, {"a", "b"}},
        {"a negative index", 6, {{-1}, {1}}, {{2, 0, 'a'}, {3, 0, 'b'}}, {"a", "b"}},
        {"one no value names", 6, {{0}, {1}}, {{2, 0, 'a'}, {3, 0, 'b'}, {3, 1, 'c'}}, {"a", "b"}},
        {"two of one key", 6, {{1}, {5}}, {{2, 0, 'a'}, {2, 0, 'x'}, {3, 0, 'b'}}, {"x", "b"}},
        {"an owner that is no node", 6, {{0}, {1}}, {{1, 0, 'a'}, {3, 0, 'b'}}, {}, kBadMagic},
        // A file without a value pass: its values read as skipped ones.
        {"no value pass", 2, {{4}, {9}}, {}, {"-", "-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileWords f;
        f.Header(c.version, 0).Int(0).Int(0).Int(1).Root(c.version, {2, 3});
        for (const std::vector<int32_t>& node : c.values) {
            f.Record(1, 0, 2).Int(0).Text("n").Int(0).Int(0);
            f.Int(static_cast<int32_t>(node.size()));
            for (size_t i = 0; i < node.size(); ++i) {
                f.Int(static_cast<int32_t>(i)).Int(10).Int(node[i]);
            }
            f.Int(static_cast<int32_t>(node.size()));
        }
        f.End();
        if (c.version > 2) {
            f.Int(1);
            for (const Binding& b : c.bindings) {
                f.Record(1, 0, 3).Int(b.owner).Int(0).Int(b.position).Int(b.byte != 0 ? 1 : 0);
                if (b.byte != 0) f.Raw({static_cast<uint8_t>(b.byte)});
            }
            f.End();
        }
        const EngineCensus before = EngineCensus::Of(engine);
        StoreStream source;
        PAdb* adb = nullptr;
        reports.Reset();
        ASSERT_EQ(LoadBytes(engine, &source, f.bytes, 0, &adb), c.expected);
        if (adb != nullptr) {
            EXPECT_EQ(reports.Count(), 0) << reports.LastText();
            for (size_t n = 0; n < c.read.size(); ++n) {
                PNode* node = adb->GetRootNode(static_cast<int32_t>(n));
                for (size_t i = 0; i < c.read[n].size(); ++i) {
                    SCOPED_TRACE(testing::Message() << "node " << n << ", position " << i);
                    PVal out;
                    ASSERT_EQ(node->GetPropertyAt(static_cast<int32_t>(i), &out), kOk);
                    PStream* stream = nullptr;
                    out.GetStream(stream);
                    std::string bytes;
                    char byte = 0;
                    int32_t got = 0;
                    while (stream != nullptr && stream->Read(&byte, 1, &got) == kOk && got == 1) {
                        bytes += byte;
                    }
                    if (stream != nullptr) stream->Release();
                    EXPECT_EQ(bytes, c.read[n][i] != '-' ? std::string(1, c.read[n][i]) : "");
                }
            }
            ExpectSavesAndReloadsCleanly(engine, adb, 0);
        }
        EXPECT_EQ(EngineCensus::Of(engine), before);
    }
}

// Each stored value has a chain of its own: a file in which two values name one chain, so that
// removing one would free what the other reads, is refused in either mode.
TEST_F(DamageTest, TwoValuesNamingOneChainAreRefused) {
    StoreStream store;
    PAdb* adb = nullptr;
    ASSERT_EQ(engine->NewAdb(0, &store, &adb), kOk);
    int32_t positions[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        PNode* node = adb->CreateNode(PStr(i == 0 ? "a" : "b"), nullptr);
        adb->SetRootNode(i, node);
        PStream* source = BytesStream(CountingBytes(3000, static_cast<uint8_t>(i)));
        PVal value;
        value.SetStream(source, 0);
        ASSERT_EQ(node->SetProperty(PStr("s"), value), kOk);
        source->Release();
        value.GetStreamId(positions[i]);
    }
    ASSERT_EQ(adb->Save(nullptr, 0), kOk);
    engine->ReleaseAdb(adb);
    // b's value is the last word that names its chain (the block map comes first).
    Bytes file = store.bytes;
    size_t at = file.size();
    for (size_t i = 0; i + 4 <= file.size(); ++i) {
        int32_t word = 0;
        std::memcpy(&word, &file[i], 4);
        if (word == positions[1]) at = i;
    }
    ASSERT_LT(at, file.size());
    std::memcpy(&file[at], &positions[0], 4);
    for (const int mode : {0, 1}) EXPECT_EQ(ExpectCleanOutcome(file, mode), kBadMagic) << mode;
}

// The count of reserved root slots only grows from 0: a negative one is refused. One at the top
// of the ints loads, and leaves no slot for a semantics instance to reserve.
TEST_F(DamageTest, AReservedRootCountIsNeverNegative) {
    auto file = [](int32_t reserved) {
        FileWords f;
        f.Header(6, 0).Int(0).Int(0).Int(1).Record(1, 0, 1).Int(0).Int(reserved).Ids({}).Ids({});
        f.EmptyNames().Int(0).Ids({}).Int(0).Int(0).Int(0).Int(0).End().Int(1).End();
        return f.bytes;
    };
    EXPECT_EQ(ExpectCleanOutcome(file(-1), 0), kBadMagic);
    EXPECT_EQ(ExpectCleanOutcome(file(0), 0), kOk);
    StoreStream source;
    PAdb* adb = nullptr;
    ASSERT_EQ(LoadBytes(engine, &source, file(INT32_MAX - 1), 0, &adb), kOk);
    auto* category = static_cast<PSemanticsModule*>(engine->NewInstance(kKindSemantics, 1));
    ASSERT_NE(category, nullptr);
    reports.Reset();
    int32_t index = -1;
    EXPECT_EQ(adb->AddSemantics(category, &index), kAbsent);
    EXPECT_EQ(reports.Count(), 0) << reports.LastText();
    engine->DeleteInstance(category);  // refused, so still the host's
    engine->ReleaseAdb(adb);
}

// Entries a load must refuse though their ids read well.
TEST_F(DamageTest, ASemanticsListWithANullEntryIsRefused) {
    FileWords f;
    f.Header(6, 0).Int(0).Int(0).Int(1).Root(6, {}, {}, {0}).End().Int(1).End();
    EXPECT_EQ(ExpectCleanOutcome(f.bytes, 0), kBadMagic);
}

}  // namespace
