// Loading adbs: files saved here read back, files of every version and byte order, typed files
// through their decoder, the load observer, and damaged or crafted files that must fail cleanly.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "i_adb.h"
#include "i_eng.h"
#include "i_node.h"
#include "p_comp.h"
#include "p_file_words.h"
#include "p_load.h"
#include "p_report_counter.h"
#include "p_result.h"
#include "p_store_stream.h"
#include "p_test_module.h"
#include "p_test_objects.h"
#include "p_vector_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Records every callback; UserData answers `userDataAnswer`.
class RecordingObserver final : public PLoadObserver {
  public:
    int32_t UserData(const void* data, int32_t length) override {
        calls.push_back("UserData " + std::to_string(length));
        if (length > 0)
            user.assign(static_cast<const uint8_t*>(data),
                        static_cast<const uint8_t*>(data) + length);
        return userDataAnswer;
    }
    void AdbLoaded(PAdb* adb) override {
        calls.push_back("AdbLoaded");
        loadedAdb = adb;
    }
    void NodeLoaded(PNode*) override { calls.push_back("NodeLoaded"); }
    void LoadDone(int32_t result, PAdb* adb) override {
        calls.push_back("LoadDone " + std::to_string(result));
        doneAdb = adb;
    }
    int32_t ChooseValueStore(const PLspvInfo*) override { return kValueSkip; }
    int32_t ReadValue(const PLspvInfo*, PStream*) override { return kOk; }

    std::vector<std::string> calls;
    Bytes user;
    int32_t userDataAnswer = 0;
    PAdb* loadedAdb = nullptr;
    PAdb* doneAdb = nullptr;
};

int32_t BitsOf(float f) {
    int32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

struct LinkWords {
    int32_t node;
    int32_t flags;
    int32_t value;
};

// A node record of a version-6 file: links as {reference, flags, value bits}, properties as
// {key, Int value}, and the positional count.
void NodeRecord(FileWords& f, const std::vector<LinkWords>& links,
                const std::vector<std::pair<int32_t, int32_t>>& properties, int32_t p,
                const std::string& name = "") {
    f.Record(1, 0, 2).Int(0).Text(name).Int(0).Int(static_cast<int32_t>(links.size()));
    for (const LinkWords& l : links) f.Int(l.node).Int(l.flags).Int(l.value);
    f.Int(static_cast<int32_t>(properties.size()));
    for (const auto& [key, value] : properties) f.Int(key).Int(1).Int(value);
    f.Int(p);
}

// A version-6 file: header, empty user block and map, pass 0 with the given records after the
// root record (or instead of it), and an empty pass 1.
Bytes File(const std::vector<int32_t>& roots, const std::function<void(FileWords&)>& records,
           bool withRoot = true) {
    FileWords f;
    f.Header(6, 0).Int(0).Int(0).Int(1);
    if (withRoot) f.Root(6, roots);
    records(f);
    f.End().Int(1).End();
    return f.bytes;
}

const int32_t kOne = BitsOf(1.0f);

class LoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int version = kInterfaceVersion;
        ASSERT_EQ(VekInitialize(&engine, &version), kOk);
    }
    void TearDown() override { VekFinalize(engine); }

    PEngineImp* Engine() { return static_cast<PEngineImp*>(engine); }

    PAdb* NewAdb() {
        PAdb* made = nullptr;
        EXPECT_EQ(engine->NewAdb(0, nullptr, &made), kOk);
        return made;
    }
    static Bytes Saved(PAdb* adb, int32_t flags = 0) {
        StoreStream target;
        EXPECT_EQ(adb->Save(&target, flags), kOk);
        return target.bytes;
    }
    // Loads bytes in mode 0; the adb handed out, or null.
    int Load(const Bytes& bytes, PAdb** out, PLoadObserver* observer = nullptr, int mode = 0) {
        StoreStream source;
        source.bytes = bytes;
        const int before = Engine()->adbs.Count();
        const int result = engine->LoadAdb(0, &source, mode, observer, out);
        EXPECT_EQ(Engine()->adbs.Count(), before + (*out != nullptr ? 1 : 0));
        return result;
    }
    int LoadResult(const Bytes& bytes) {
        PAdb* out = nullptr;
        const int result = Load(bytes, &out);
        EXPECT_EQ(out == nullptr, result != kOk);
        return result;
    }
    PCompStream* Encoder(int level) {
        PCompStream* encoder = NewEncoder(engine, level);
        EXPECT_NE(encoder, nullptr);
        return encoder;
    }
    static PNode* Root(PAdb* adb, int index) { return adb->GetRootNode(index); }
    static std::string NameOf(PNode* node) {
        PStr name;
        node->GetName(&name);
        return name.Text() != nullptr ? name.Text() : "";
    }

    PEngine* engine = nullptr;
};

// A small graph: root a links to b (float 0.5) and c (integer 9, undirected); a holds a named
// property, and a deleted and a live positional entry; user data.
PAdb* SmallGraph(PAdb* adb) {
    PNode* a = adb->CreateNode("a", nullptr);
    PNode* b = adb->CreateNode("b", nullptr);
    PNode* c = adb->CreateNode("c", nullptr);
    adb->SetRootNode(0, a);
    adb->SetRootNode(2, c);
    adb->Link(a, b, 0.5f);
    adb->LinkUndirectedInt(a, c, 9);
    PVal v;
    v.SetInt(3);
    a->SetPropertyAt(0, v);
    v.SetInt(7);
    a->SetPropertyAt(1, v);
    a->RemovePropertyAt(0);
    v.SetString("text");
    a->SetProperty("x", v);
    v.SetNode(b);
    c->SetProperty("x", v);
    adb->SetUserData("user", 4);
    return adb;
}

TEST_F(LoadTest, LoadedAdbSavesToTheSameBytes) {
    for (int32_t flags : {0, 1}) {
        SCOPED_TRACE(flags);
        const Bytes saved = Saved(SmallGraph(NewAdb()), flags);
        RecordingObserver observer;
        PAdb* loaded = nullptr;
        ASSERT_EQ(Load(saved, &loaded, &observer), kOk);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(Saved(loaded, flags), saved);
        EXPECT_EQ(observer.calls,
                  (std::vector<std::string>{"UserData 4", "AdbLoaded", "NodeLoaded", "NodeLoaded",
                                            "NodeLoaded", "LoadDone 0"}));
        EXPECT_EQ(observer.user, (Bytes{'u', 's', 'e', 'r'}));
        EXPECT_EQ(observer.loadedAdb, loaded);
        EXPECT_EQ(observer.doneAdb, loaded);
        EXPECT_EQ(NameOf(Root(loaded, 0)), "a");
        EXPECT_EQ(Root(loaded, 1), nullptr);
        PNode* c = Root(loaded, 2);
        PVal value;
        ASSERT_EQ(c->GetProperty("x", &value), kOk);
        PNode* b = nullptr;
        value.GetNode(b);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(NameOf(b), "b");
        PLinkInfo link{};
        ASSERT_EQ(loaded->GetLink(b, Root(loaded, 0), &link), kOk);
        EXPECT_EQ(link.flags, kLinkIncoming);
        EXPECT_EQ(link.value.weight, 0.5f);
        EXPECT_EQ(engine->ReleaseAdb(loaded), kOk);
    }
}

TEST_F(LoadTest, HeaderErrors) {
    const Bytes good = Saved(NewAdb());
    struct Case {
        const char* what;
        Bytes bytes;
        int result;
    } cases[] = {
        {"short header", Bytes(good.begin(), good.begin() + 8), kEndOfData},
        {"bad magic",
         [&] {
             Bytes b = good;
             b[0] ^= 1;
             return b;
         }(),
         kBadMagic},
        {"version 7",
         [&] {
             Bytes b = good;
             b[4] = 7;
             return b;
         }(),
         kVersionTooNew},
        {"version 0",
         [&] {
             Bytes b = good;
             b[4] = 0;
             return b;
         }(),
         kBadMagic},
        {"nothing", Bytes{}, kEndOfData},
    };
    for (const Case& c : cases) EXPECT_EQ(LoadResult(c.bytes), c.result) << c.what;
}

TEST_F(LoadTest, BodyByteOrderFollowsFlagsBitsZeroAndSixteen) {
    const Bytes swapped = Saved(SmallGraph(NewAdb()), 1);  // flags word at bytes 12 to 15
    struct Case {
        int32_t flags;
        int result;
    } cases[] = {{1, kOk},
                 {0x10001, kOk},
                 {0x10000, kByteOrder},
                 {0, kEndOfData}};  // the swapped user block length reads as 2^26
    for (const Case& c : cases) {
        Bytes b = swapped;
        std::memcpy(&b[12], &c.flags, 4);
        EXPECT_EQ(LoadResult(b), c.result) << c.flags;
    }
}

// One root node named "n" with an outgoing float link to a second node, in the layout of each
// file version; version 4 and earlier store a link's value before its flags.
Bytes VersionFile(int32_t version) {
    FileWords f;
    f.Header(version, 0);
    if (version > 1) f.Int(0);  // user block
    f.Int(0).Int(1).Root(version, {2});
    const int32_t half = BitsOf(0.5f);
    for (int node = 0; node < 2; ++node) {
        f.Record(1, 0, 2).Int(0).Text(node == 0 ? "n" : "m").Int(0).Int(1).Int(3 - node);
        if (version > 4) {
            f.Int(node == 0 ? 2 : 1).Int(half);
        } else {
            f.Int(half).Int(node == 0 ? 2 : 1);
        }
        f.Int(0).Int(0);
    }
    f.End();
    if (version > 2) f.Int(1).End();
    return f.bytes;
}

TEST_F(LoadTest, EveryFileVersionReadsItsOwnLayout) {
    for (int32_t version : {1, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(version);
        RecordingObserver observer;
        PAdb* loaded = nullptr;
        ASSERT_EQ(Load(VersionFile(version), &loaded, &observer), kOk);
        EXPECT_EQ(observer.calls.front(), version == 1 ? "AdbLoaded" : "UserData 0");
        PNode* n = Root(loaded, 0);
        EXPECT_EQ(NameOf(n), "n");
        PAry<PLinkInfo> links;
        PLinkFilter all{kFilterAnyKind, 0, 0, {}};
        loaded->GetLinks(n, &all, &links);
        ASSERT_EQ(links.Count(), 1);
        EXPECT_EQ(links[0].flags, kLinkOutgoing);
        EXPECT_EQ(links[0].value.weight, 0.5f);
        EXPECT_EQ(NameOf(links[0].node), "m");
        engine->ReleaseAdb(loaded);
    }
}

TEST_F(LoadTest, UserDataAnswerStopsTheLoad) {
    RecordingObserver observer;
    observer.userDataAnswer = 5;
    PAdb* loaded = nullptr;
    EXPECT_EQ(Load(Saved(SmallGraph(NewAdb())), &loaded, &observer), 5);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(observer.calls, std::vector<std::string>{"UserData 4"});
}

TEST_F(LoadTest, RootRecordFailingHalfWayIsStillHeardAndFailsTheLoad) {
    const Bytes saved = Saved(SmallGraph(NewAdb()));
    // Cut inside the root record: after its record header and first words.
    const Bytes cut(saved.begin(), saved.begin() + 20 + 4 + 16 + 12);
    RecordingObserver observer;
    PAdb* loaded = nullptr;
    EXPECT_EQ(Load(cut, &loaded, &observer), kEndOfData);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"UserData 4", "AdbLoaded"}));
}

TEST_F(LoadTest, ReaderStopInTheFirstPassFailsTheLoad) {
    TWorld world;
    ASSERT_EQ(engine->RegisterModule(new TObjModule(&world)), kOk);
    PAdb* adb = NewAdb();
    TObj* stopping = world.New(-kReaderStop);
    adb->SetRootObject(0, &stopping->io);
    const Bytes saved = Saved(adb);
    adb->SetRootObject(0, nullptr);
    PAdb* loaded = nullptr;
    RecordingObserver observer;
    // Outside the value pass a reader's stop is no tolerated end: it fails the load as itself.
    EXPECT_EQ(Load(saved, &loaded, &observer), kReaderStop);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"UserData 0", "AdbLoaded"}));
}

// Typed files: the filter's module named after the header, the rest compressed.
class TypedLoadTest : public LoadTest {
  protected:
    Bytes Filtered(PAdb* adb, int level) {
        StoreStream target;
        EXPECT_EQ(adb->SaveFiltered(&target, Encoder(level), 0), kOk);
        return target.bytes;
    }
    // A typed file naming kind and subkind, its parameters and compressed rest taken from a
    // real filtered save.
    Bytes Naming(int32_t kind, int32_t subkind) {
        Bytes b = Filtered(NewAdb(), 6);
        std::memcpy(&b[16], &kind, 4);
        std::memcpy(&b[20], &subkind, 4);
        return b;
    }
};

TEST_F(TypedLoadTest, FilteredSaveLoadsBackAtEveryLevel) {
    const Bytes plain = Saved(SmallGraph(NewAdb()));
    for (int level : {1, 6, 9}) {
        SCOPED_TRACE(level);
        PAdb* loaded = nullptr;
        ASSERT_EQ(Load(Filtered(SmallGraph(NewAdb()), level), &loaded), kOk);
        EXPECT_EQ(Saved(loaded), plain);
        engine->ReleaseAdb(loaded);
    }
}

TEST_F(TypedLoadTest, TypedFileInModeOneIsRefusedBeforeItsFilterWords) {
    FileWords f;
    f.Header(6, 2);  // nothing follows: a read of the filter words would answer 212
    PAdb* loaded = nullptr;
    EXPECT_EQ(Load(f.bytes, &loaded, nullptr, 1), kUndecodable);
}

// A compression module that answers 0 without giving a stream.
class NoDecoderModule final : public PCompModule {
  public:
    int Release() override {
        delete this;
        return kOk;
    }
    PModule* CreateInstance() override { return nullptr; }
    PIoHelper* CreateObject(int) override { return nullptr; }
    PIoHelper* GetIoHelper() override { return nullptr; }
    int Describe(PModuleInfo* out) override {
        *out = {kKindCompression, 5, kModuleFindable, 0, 0};
        return kOk;
    }
    int32_t CreateDecoder(PObjStream*, PCompStream**) override { return kOk; }
    int32_t CreateEncoder(PAry<PNamedValue>*, PCompStream**) override { return kOk; }
};

TEST_F(TypedLoadTest, DecoderModuleMustBeOneCompressionModuleThatGivesAStream) {
    ASSERT_EQ(engine->RegisterModule(new TestModule("other", PlainInfo(9, 1), nullptr, true)), kOk);
    ASSERT_EQ(engine->RegisterModule(new NoDecoderModule), kOk);
    struct Case {
        int32_t kind;
        int32_t subkind;
        int result;
    } cases[] = {
        {7, 2, kUndecodable},  // no such module
        {3, 1, kUndecodable},  // a semantics template: not asked for a decoder
        {9, 1, kUndecodable},  // not a compression module
        {7, 5, kAbsent},       // a decoder module that gives no stream
        {7, 1, kOk},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoadResult(Naming(c.kind, c.subkind)), c.result) << c.kind << " " << c.subkind;
    }
}

TEST_F(TypedLoadTest, CutShortTypedFileEndsWith212) {
    const Bytes typed = Filtered(SmallGraph(NewAdb()), 6);
    // Cuts inside the deflate data; one in the checksum trailer would still deliver every byte.
    for (size_t cut : {size_t{40}, typed.size() / 2, typed.size() * 3 / 4}) {
        EXPECT_EQ(LoadResult(Bytes(typed.begin(), typed.begin() + cut)), kEndOfData) << cut;
    }
}

TEST_F(TypedLoadTest, BlobValueReadsThroughTheDecoderWithoutAReport) {
    PAdb* adb = NewAdb();
    PNode* node = adb->CreateNode("n", nullptr);
    adb->SetRootNode(0, node);
    const std::vector<uint8_t> blob(70000, 0x5A);
    PVal v;
    v.SetBlob(static_cast<int32_t>(blob.size()), blob.data());
    node->SetProperty("blob", v);
    const Bytes typed = Filtered(adb, 6);
    ReportCounter reports;
    PAdb* loaded = nullptr;
    ASSERT_EQ(Load(typed, &loaded), kOk);
    EXPECT_EQ(reports.Count(), 0);
    PVal read;
    ASSERT_EQ(Root(loaded, 0)->GetProperty("blob", &read), kOk);
    int32_t length = 0;
    read.GetBlob(length, nullptr);
    EXPECT_EQ(length, static_cast<int32_t>(blob.size()));
}

// The rest of a typed file compressed by hand: its user block and a map with one extent.
TEST_F(TypedLoadTest, FixedBlocksAreRefusedInATypedFileAndWithoutSeekingInAPlainOne) {
    FileWords rest;
    rest.Int(0).Int(1).Int(10240).Int(100).Int(1).Int(1).Root(6, {}).End().Int(1).End();
    Bytes packed(1024);
    uLongf size = packed.size();
    ASSERT_EQ(compress2(packed.data(), &size, rest.bytes.data(), rest.bytes.size(), 6), Z_OK);
    packed.resize(size);
    FileWords typed;
    typed.Header(6, 2).Int(7).Int(1).Int(1).Int(6).Raw(packed);
    EXPECT_EQ(LoadResult(typed.bytes), kUndecodable);

    FileWords plain;
    plain.Header(6, 0).Raw(rest.bytes);
    VectorStream unseekable;
    unseekable.data = plain.bytes;
    PAdb* loaded = nullptr;
    EXPECT_EQ(engine->LoadAdb(0, &unseekable, 0, nullptr, &loaded), kAbsent);
    EXPECT_EQ(loaded, nullptr);
}

// Files that break what the record readers take on trust: each fails with its code, hands out
// nothing and, under the sanitizers, leaks nothing and touches no freed object.
TEST_F(LoadTest, DamagedGraphsFailCleanly) {
    auto two = [](std::vector<LinkWords> a, std::vector<LinkWords> b) {
        return [a, b](FileWords& f) {
            NodeRecord(f, a, {}, 0);
            NodeRecord(f, b, {}, 0);
        };
    };
    auto one = [](std::vector<std::pair<int32_t, int32_t>> props, int32_t p) {
        return [props, p](FileWords& f) { NodeRecord(f, {}, props, p); };
    };
    struct Case {
        const char* what;
        Bytes bytes;
        int result;
    } cases[] = {
        {"mirrored float link", File({2}, two({{3, 2, kOne}}, {{2, 1, kOne}})), kOk},
        {"mirrored integer link", File({2}, two({{3, 0x21, 9}}, {{2, 0x22, 9}})), kOk},
        {"undirected integer link", File({2}, two({{3, 0x24, 9}}, {{2, 0x24, 9}})), kOk},
        {"single node", File({2}, one({}, 0)), kOk},
        {"self link", File({2}, two({{2, 4, kOne}}, {})), kBadMagic},
        {"link named twice", File({2}, two({{3, 2, kOne}, {3, 2, kOne}}, {{2, 1, kOne}})),
         kBadMagic},
        {"no mirror", File({2}, two({{3, 2, kOne}}, {})), kBadMagic},
        {"mirror of the wrong kind", File({2}, two({{3, 2, kOne}}, {{2, 2, kOne}})), kBadMagic},
        {"mirror of another value", File({2}, two({{3, 0x22, 9}}, {{2, 0x21, 8}})), kBadMagic},
        {"unknown link flags", File({2}, two({{3, 0x20, 9}}, {{2, 0x20, 9}})), kBadMagic},
        {"link without node", File({2}, two({{0, 2, kOne}}, {})), kBadMagic},
        {"link to the adb", File({2}, two({{1, 2, kOne}}, {})), kBadMagic},
        {"link to a record never read", File({2}, two({{9, 2, kOne}}, {})), kBadMagic},
        {"positional count above entries", File({2}, one({{0, 1}}, 2)), kBadMagic},
        {"negative positional count", File({2}, one({}, -1)), kBadMagic},
        {"positional key below -1", File({2}, one({{-2, 1}}, 1)), kBadMagic},
        {"deleted positional entry", File({2}, one({{-1, 1}}, 1)), kOk},
        {"named key not negative", File({2}, one({{4, 1}}, 0)), kBadMagic},
        {"named key outside the name table", File({2}, one({{-1, 1}}, 0)), kBadMagic},
        {"root naming the adb", File({1}, [](FileWords&) {}), kBadMagic},
        {"node nobody reaches", File({}, one({}, 0)), kBadMagic},
        {"node record first", File({}, one({}, 0), false), kBadMagic},
        {"empty first pass",
         File(
             {}, [](FileWords&) {}, false),
         kBadMagic},
        {"second root record", File({}, [](FileWords& f) { f.Root(6, {}); }), kBadMagic},
        {"source naming a node",
         File({2},
              [](FileWords& f) { f.Record(1, 0, 2).Int(0).Short(0).Int(2).Int(0).Int(0).Int(0); }),
         kBadMagic},
        {"node value naming the adb",
         File({2},
              [](FileWords& f) {
                  f.Record(1, 0, 2).Int(0).Short(0).Int(0).Int(0).Int(1).Int(0).Int(8).Int(1);
                  f.Int(1);
              }),
         kBadMagic},
        {"link count beyond the data",
         File({2}, [](FileWords& f) { f.Record(1, 0, 2).Int(0).Short(0).Int(0).Int(1000000); }),
         kEndOfData},
        {"property count beyond the data",
         File(
             {2},
             [](FileWords& f) { f.Record(1, 0, 2).Int(0).Short(0).Int(0).Int(0).Int(0x7FFFFFFF); }),
         kEndOfData},
        {"negative link count",
         File({2}, [](FileWords& f) { f.Record(1, 0, 2).Int(0).Short(0).Int(0).Int(-1); }),
         kBadMagic},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoadResult(c.bytes), c.result) << c.what;
    }
}

// A node with enough links to find them through an index: its mirrored links load, and a far
// node it names twice, or a link it holds that its far node does not mirror alike, fails the
// load, seen from either end.
TEST_F(LoadTest, LinksOfANodeWithManyAreCheckedLikeAnyOthers) {
    constexpr int32_t kMembers = 40;  // well past where a node indexes its links
    // The hub (record 2), its members (3 on) each linked back, and with `loner` one more node
    // that the hub links to and that holds no link.
    auto hub = [](std::vector<LinkWords> extra, int32_t memberValue, bool loner = false) {
        return [extra, memberValue, loner](FileWords& f) {
            std::vector<LinkWords> links;
            for (int32_t m = 0; m < kMembers; ++m) links.push_back({3 + m, 0x22, 7});
            links.insert(links.end(), extra.begin(), extra.end());
            if (loner) links.push_back({3 + kMembers, 2, kOne});
            NodeRecord(f, links, {}, 0);
            for (int32_t m = 0; m < kMembers; ++m) {
                NodeRecord(f, {{2, 0x21, m == kMembers / 2 ? memberValue : 7}}, {}, 0);
            }
            if (loner) NodeRecord(f, {}, {}, 0);
        };
    };
    struct Case {
        const char* what;
        Bytes bytes;
        int result;
    } cases[] = {
        {"every link mirrored", File({2}, hub({}, 7)), kOk},
        {"a far node named twice", File({2}, hub({{3 + kMembers / 2, 0x22, 7}}, 7)), kBadMagic},
        {"a mirror of another value", File({2}, hub({}, 8)), kBadMagic},
        {"a link nobody mirrors", File({2}, hub({}, 7, true)), kBadMagic},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoadResult(c.bytes), c.result) << c.what;
    }
}

TEST_F(LoadTest, RootCountBeyondTheDataEndsWith212) {
    FileWords f;
    f.Header(6, 0).Int(0).Int(0).Int(1).Record(1, 0, 1).Int(0).Int(0).Int(0x20000000);
    EXPECT_EQ(LoadResult(f.bytes), kEndOfData);
}

TEST_F(LoadTest, SemanticsListMustHoldSemanticsInstances) {
    FileWords f;
    // The semantics list names the node.
    f.Header(6, 0).Int(0).Int(0).Int(1).Root(6, {2}, {}, {2});
    NodeRecord(f, {}, {}, 0);
    f.End().Int(1).End();
    EXPECT_EQ(LoadResult(f.bytes), kBadMagic);
}

// Named keys are checked against the name table the file holds: made in memory, then saved.
TEST_F(LoadTest, NamedKeysMustNameTheirSlotsNoMoreOftenThanCounted) {
    struct Case {
        const char* what;
        std::function<void(PAdbImp*, PNodeImp*, PNodeImp*)> damage;
    } cases[] = {
        {"duplicate key in one node",
         [](PAdbImp*, PNodeImp* a, PNodeImp*) { a->properties[1].key = a->properties[0].key; }},
        {"more keys than the stored count",
         [](PAdbImp* adb, PNodeImp* a, PNodeImp*) { adb->names->Release(a->properties[0].key); }},
        {"key naming a free slot",
         [](PAdbImp* adb, PNodeImp*, PNodeImp* b) {
             b->properties[0].key = adb->names->AddRef("gone");
             adb->names->Release(b->properties[0].key);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PAdb* adb = NewAdb();
        PNode* a = adb->CreateNode("a", nullptr);
        PNode* b = adb->CreateNode("b", nullptr);
        adb->SetRootNode(0, a);
        adb->SetRootNode(1, b);
        PVal v;
        v.SetInt(1);
        a->SetProperty("x", v);
        a->SetProperty("y", v);
        b->SetProperty("x", v);
        const Bytes good = Saved(adb);
        EXPECT_EQ(LoadResult(good), kOk);
        c.damage(static_cast<PAdbImp*>(adb), static_cast<PNodeImp*>(a), static_cast<PNodeImp*>(b));
        EXPECT_EQ(LoadResult(Saved(adb)), kBadMagic);
        engine->ReleaseAdb(adb);  // a closing adb gives back no name one by one
    }
}

}  // namespace
