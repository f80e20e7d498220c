/*
 * Tests the object file layer: header writing and reading, the byte-order choices of writer and
 * reader, passes of records numbered in order of first reference, and reading them back with every
 * reference restored. The ObjectFile fixture starts an engine with a TObjModule that puts each
 * object it reads into the fixture's world, and counts debug reports, which TearDown requires to
 * be zero. Save and Load each run one pass over an in-memory StoreStream with a fresh PObjectIO.
 * The expected files are int32 word lists built with Join from a first id, record headers, the
 * fields of each record and an end record. Further tests cover write hooks, failing writes, stream
 * insertion, damaged input and module lookup.
 */
#include "objio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "fixblock.h"
#include "genutl.h"
#include "p_adb.h"
#include "p_engine.h"
#include "p_report_counter.h"
#include "p_store_stream.h"
#include "p_test_objects.h"
#include "srstr.h"

namespace {

using Words = std::vector<int32_t>;

// Short alias for the marker word that opens every record header and the end record in the
// expected word lists.
constexpr int32_t kM = kRecordMarker;

// Copies the bytes into host-order int32 words; size / 4 truncates, so trailing bytes that do not
// fill a word are dropped. The memcpy is guarded because data() of an empty vector may be null.
Words WordsOf(const std::vector<uint8_t>& bytes) {
    Words words(bytes.size() / 4);
    if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// The inverse of WordsOf, also in host order, so a word list turns back into the exact bytes a
// reader will see.
std::vector<uint8_t> BytesOf(const Words& words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    if (!bytes.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// Record header words of a TObj and a TNote.
Words ObjHeader() { return {kM, kTestKind, kTestSubkind, kTObjType}; }
Words NoteHeader() { return {kM, kTestKind, kTestSubkind, kTNoteType}; }
// A marker followed by a zero kind, subkind and type closes a pass; every expected pass ends with
// it.
Words EndRecord() { return {kM, 0, 0, 0}; }

// Concatenates the parts in order, so an expected file reads top to bottom as it is laid out.
Words Join(std::initializer_list<Words> parts) {
    Words out;
    for (const Words& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The engine with the test objects' module registered; each test owns its world.
class ObjectFile : public ::testing::Test {
  protected:
    // The module gets a pointer to this fixture's world, so objects and notes read by any pass
    // land in world.made and world.notes. The report counter is made after registration, so it
    // counts from the test body on.
    void SetUp() override {
        int version = kInterfaceVersion;
        ASSERT_EQ(VekInitialize(&engine, &version), kOk);
        ASSERT_EQ(engine->RegisterModule(new TObjModule(&world)), kOk);
        reports = std::make_unique<ReportCounter>();
    }
    // Any report a test did not consume through ExpectReports or reports->Reset fails it here,
    // before the engine is finalized.
    void TearDown() override {
        EXPECT_EQ(reports->Count(), 0) << "a debug report nobody expected";
        reports.reset();
        VekFinalize(engine);
    }

    // Checks that debug builds made n reports since the last check.
    void ExpectReports(int n) {
        // Expected(n) gives what this build counts for n reports; the Reset afterwards lets
        // TearDown start from zero again.
        EXPECT_EQ(reports->Count(), ReportCounter::Expected(n));
        reports->Reset();
    }

    // Writes one pass over the roots' helpers; the file's words.
    Words Save(const std::vector<PIoHelper*>& roots, int32_t firstId, int32_t* lastId = nullptr,
               int* result = nullptr) {
        StoreStream out;
        PObjectIO context;
        PSrStream typed(&out, &context, nullptr, 0);
        int32_t last = -7;
        // Passes no hook, a depth of -1 and 0 as the last argument; the second-pass test passes 1
        // there to continue numbering after an earlier pass.
        const int r = context.WriteObjects(Roots(roots), &typed, firstId, &last, nullptr, -1, 0);
        // When the caller asks for the result, a failure is handed back unchecked; otherwise
        // anything but kOk fails the test at once.
        if (result != nullptr) {
            *result = r;
        } else {
            EXPECT_EQ(r, kOk);
        }
        if (lastId != nullptr) *lastId = last;
        return WordsOf(out.bytes);
    }

    // Reads one pass; the result, with the number of records read in *count.
    int Load(const Words& words, int* count = nullptr, int continueIds = 0) {
        StoreStream in;
        in.bytes = BytesOf(words);
        PObjectIO context;
        PSrStream typed(&in, &context, nullptr, 0);
        int n = -1;
        // A nonzero continueIds reads the pass as continuing an earlier one; the damage table
        // shows how that changes the outcome of a reader's stop.
        const int result = context.ReadObjects(&typed, &n, continueIds);
        if (count != nullptr) *count = n;
        return result;
    }

    // rootList is freed first, so each call's list holds only the given helpers; the pointer it
    // returns is valid until the next call.
    PAry<PIoHelper*>* Roots(const std::vector<PIoHelper*>& roots) {
        rootList.Free();
        for (PIoHelper* r : roots) rootList.Append(r);
        return &rootList;
    }

    PEngine* engine = nullptr;
    std::unique_ptr<ReportCounter> reports;
    TWorld world;
    PAry<PIoHelper*> rootList;
};

// The header stays in host order while the body uses its own swap, so with flags 1 only the word
// written after the header comes out reversed.
TEST_F(ObjectFile, HeaderGoldenBytes) {
    struct Case {
        int32_t flags;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {0, {0xDA, 0x7F, 0xA5, 0x69, 6, 0, 0, 0, 0, 0, 0, 0}},
        {1, {0xDA, 0x7F, 0xA5, 0x69, 6, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 9}},
    };
    for (const Case& c : cases) {
        StoreStream out;
        PObjectIO context;
        PSrStream typed(&out, &context, nullptr, 0);
        // The host is given as little-endian whatever the machine is, so the golden bytes do not
        // depend on where the test runs.
        const PWriteOrder order = DecideWriteOrder(1, c.flags);
        EXPECT_EQ(order.flags, c.flags);
        // The header is written with headerSwap and only then is bodySwap set; reversing these
        // steps would write the header in the body's order.
        typed.SetSwap(order.headerSwap);
        ASSERT_EQ(context.WriteHeader(&typed, kObjectFileVersion, order.flags), kOk);
        typed.SetSwap(order.bodySwap);
        if (c.flags != 0) {
            ASSERT_EQ(typed.WriteLong(9), kOk);  // a body word, big-endian
        }
        EXPECT_EQ(out.bytes, c.bytes) << c.flags;
    }
}

// A little-endian reader refuses a file flagged only as from a big-endian host and swaps a
// big-endian body; a big-endian reader needs the host flag and never swaps. On refusal swap keeps
// its start value of -1.
TEST(ObjectFileByteOrder, ReaderDecisionOverHostOrderAndFlags) {
    struct Case {
        int littleEndianHost;
        int32_t flags;
        int result;
        int32_t swap;
    };
    const Case cases[] = {
        {1, 0, kOk, 0},
        {1, kFlagBigEndianHost, kByteOrder, -1},
        {1, kFlagBigEndianBody, kOk, 1},
        {1, kFlagBigEndianBody | kFlagBigEndianHost, kOk, 1},
        {0, 0, kByteOrder, -1},
        {0, kFlagBigEndianBody, kByteOrder, -1},
        {0, kFlagBigEndianHost, kOk, 0},
        {0, kFlagBigEndianBody | kFlagBigEndianHost, kOk, 0},
        {1, kFlagTypedFile, kOk, 0},  // bit 1 plays no part in the byte order
    };
    for (const Case& c : cases) {
        int32_t swap = -1;
        EXPECT_EQ(DecideReadOrder(c.littleEndianHost, c.flags, &swap), c.result)
            << c.littleEndianHost << " " << c.flags;
        EXPECT_EQ(swap, c.swap) << c.littleEndianHost << " " << c.flags;
    }
}

// A little-endian host with save flag 1 writes flags 1 and swaps only the body. A big-endian host
// always adds kFlagBigEndianHost and swaps the header but never the body.
TEST(ObjectFileByteOrder, WriterOrderOverHostOrderAndFlags) {
    struct Case {
        int littleEndianHost;
        int32_t saveFlags;
        PWriteOrder order;
    };
    const Case cases[] = {
        {1, 0, {0, 0, 0}},
        {1, 1, {1, 0, 1}},
        {0, 0, {kFlagBigEndianHost, 1, 0}},
        {0, 1, {kFlagBigEndianHost | 1, 1, 0}},
    };
    for (const Case& c : cases) {
        const PWriteOrder o = DecideWriteOrder(c.littleEndianHost, c.saveFlags);
        EXPECT_EQ(o.flags, c.order.flags);
        EXPECT_EQ(o.headerSwap, c.order.headerSwap);
        EXPECT_EQ(o.bodySwap, c.order.bodySwap);
        // What a writer writes, every reader either reads in the writer's body order or refuses.
        for (int reader = 0; reader <= 1; ++reader) {
            int32_t swap = -1;
            if (DecideReadOrder(reader, o.flags, &swap) == kOk) {
                const bool writerBig = !c.littleEndianHost || o.bodySwap;
                const bool readerBig = !reader || swap;
                EXPECT_EQ(writerBig, readerBig);
            }
        }
    }
}

struct HeaderCase {
    const char* name;
    Words words;
    int result;
    int version;
    int32_t flags;
    // Counted in words, so the stream position expected after the read is consumed * 4.
    size_t consumed;  // words read
};

// With flags, a length word of 4 is followed by one flags word, so the trailing 77 is never read.
// A negative length reads as no extension. Versions 1 and 2 have no length word at all. A bad
// magic, version 0 or a negative version still report the version read, and a header cut short
// before the version leaves version set to -1.
TEST_F(ObjectFile, ReadHeaderTable) {
    const int32_t magic = kObjectFileMagic;
    const HeaderCase cases[] = {
        {"version 6 without flags", {magic, 6, 0, 77}, kOk, 6, 0, 3},
        {"version 6 with flags", {magic, 6, 4, 0x101, 77}, kOk, 6, 0x101, 4},
        {"a negative extension length", {magic, 6, -4, 77}, kOk, 6, 0, 3},
        {"version 2 has no extension", {magic, 2, 5}, kOk, 2, 0, 2},
        {"version 1", {magic, 1, 5}, kOk, 1, 0, 2},
        {"version 7", {magic, 7, 0}, kVersionTooNew, 7, 0, 3},
        {"version 0", {magic, 0}, kBadMagic, 0, 0, 2},
        {"version -3", {magic, -3}, kBadMagic, -3, 0, 2},
        {"bad magic", {0x69A57FDB, 6, 0}, kBadMagic, 6, 0, 3},
        {"cut short before the version", {0x12345678}, kEndOfData, -1, 0, 1},
        {"cut short before the flags", {magic, 6, 4}, kEndOfData, 6, 0, 3},
    };
    for (const HeaderCase& c : cases) {
        StoreStream in;
        in.bytes = BytesOf(c.words);
        PObjectIO context;
        PSrStream typed(&in, &context, nullptr, 0);
        // Both outputs start at 99, so every row shows that ReadHeader writes them even when it
        // fails.
        int version = 99;
        int flags = 99;
        EXPECT_EQ(context.ReadHeader(&typed, kObjectFileVersion, &version, &flags), c.result)
            << c.name;
        EXPECT_EQ(version, c.version) << c.name;
        EXPECT_EQ(flags, c.flags) << c.name;
        EXPECT_EQ(in.position, static_cast<int32_t>(c.consumed * 4)) << c.name;
    }
}

// The roots come first, a as 5 and b as 6; a's first reference numbers c as 7, and b's then
// numbers d as 8. A record's fields are its value, its peer id (0 for none), a count and the
// reference ids. c is written and released once although it is referred to three times.
TEST_F(ObjectFile, SharedReferenceIsWrittenOnceQueuedByItsFirstReference) {
    TObj* a = world.New(10);
    TObj* b = world.New(20);
    TObj* c = world.New(30);
    TObj* d = world.New(40);
    a->refs = {c, c};
    b->refs = {d, c};
    const Words words = Save({&a->io, &b->io}, 5);
    EXPECT_EQ(words, Join({{5},
                           ObjHeader(),
                           {10, 0, 2, 7, 7},  // a: 5
                           ObjHeader(),
                           {20, 0, 2, 8, 7},  // b: 6
                           ObjHeader(),
                           {30, 0, 0},  // c: 7
                           ObjHeader(),
                           {40, 0, 0},  // d: 8
                           EndRecord()}));
    EXPECT_EQ(c->io.releases, 1);
}

// a is 1; its peer c is met before its references, so c is 2 and b is 3, and records are read back
// in that order.
TEST_F(ObjectFile, ReferencesForwardBackwardToSelfAndInCyclesAreRestored) {
    TObj* a = world.New(1);
    TObj* b = world.New(2);
    TObj* c = world.New(3);
    a->refs = {b, a, c, nullptr, b};  // forward twice, self, forward, none
    a->peer = &c->io;                 // forward, as an io helper
    b->refs = {a, c};                 // backward, forward
    b->peer = &b->io;                 // self, as an io helper
    c->refs = {a};                    // closes the cycle a -> c -> a
    c->peer = &a->io;                 // backward, as an io helper
    const Words words = Save({&a->io}, 1);
    world.made.clear();
    int count = 0;
    ASSERT_EQ(Load(words, &count), kOk);
    ASSERT_EQ(count, 3);
    ASSERT_EQ(world.made.size(), 3u);
    // a's peer is its first reference: c is numbered before b.
    TObj* ra = world.made[0];
    TObj* rc = world.made[1];
    TObj* rb = world.made[2];
    EXPECT_EQ(ra->value, 1);
    EXPECT_EQ(rb->value, 2);
    EXPECT_EQ(rc->value, 3);
    EXPECT_EQ(ra->refs, (std::vector<TObj*>{rb, ra, rc, nullptr, rb}));
    EXPECT_EQ(ra->peer, &rc->io);
    EXPECT_EQ(rb->refs, (std::vector<TObj*>{ra, rc}));
    EXPECT_EQ(rb->peer, &rb->io);
    EXPECT_EQ(rc->refs, (std::vector<TObj*>{ra}));
    EXPECT_EQ(rc->peer, &ra->io);
    for (TObj* o : world.made) EXPECT_EQ(o->io.id, -1) << "a helper read holds no id";
}

// A wide graph: the writer's queue grows while its entries wrap around the ring, and the reader
// keeps thousands of records awaited at once, some of them referred to from far back. Every
// object i refers to its children 2i + 1 and 2i + 2 (so the file holds them breadth-first, in
// order of i) and to a peer spread over the whole graph.
TEST_F(ObjectFile, AWideGraphIsWrittenBreadthFirstAndReadBackWhole) {
    // peerOf is computed in 64 bits so i * 7919 cannot overflow. 7919 is odd and not a multiple of
    // 5, so it shares no factor with 20000 and the map is a permutation: every object is exactly
    // one object's peer. For example, peerOf(0) is 3.
    constexpr int kObjects = 20000;
    auto peerOf = [](int i) { return static_cast<int>((int64_t{i} * 7919 + 3) % kObjects); };
    std::vector<TObj*> objects;
    for (int i = 0; i < kObjects; ++i) objects.push_back(world.New(i));
    for (int i = 0; i < kObjects; ++i) {
        for (int child : {2 * i + 1, 2 * i + 2}) {
            if (child < kObjects) objects[i]->refs.push_back(objects[child]);
        }
        objects[i]->peer = &objects[peerOf(i)]->io;
    }
    const Words words = Save({&objects[0]->io}, 1);
    world.made.clear();
    int count = 0;
    ASSERT_EQ(Load(words, &count), kOk);
    ASSERT_EQ(count, kObjects);
    ASSERT_EQ(world.made.size(), static_cast<size_t>(kObjects));
    // Records stand in the order of first reference (a record's peer, then its children),
    // breadth-first from the root.
    std::vector<int> expected = {0};
    std::vector<bool> met(kObjects, false);
    met[0] = true;
    for (size_t at = 0; at < expected.size(); ++at) {
        const int i = expected[at];
        std::vector<int> refs = {peerOf(i)};
        for (TObj* child : objects[i]->refs) refs.push_back(child->value);
        for (int r : refs) {
            if (!met[r]) {
                met[r] = true;
                expected.push_back(r);
            }
        }
    }
    for (int i = 0; i < kObjects; ++i) ASSERT_EQ(world.made[i]->value, expected[i]) << i;
    // The range check also rejects a value met twice, so the restored objects match the originals
    // one to one.
    std::vector<TObj*> byValue(kObjects, nullptr);
    for (TObj* o : world.made) {
        ASSERT_TRUE(o->value >= 0 && o->value < kObjects && byValue[o->value] == nullptr);
        byValue[o->value] = o;
    }
    for (int i = 0; i < kObjects; ++i) {
        const TObj* o = byValue[i];
        ASSERT_EQ(o->refs.size(), objects[i]->refs.size()) << i;
        for (size_t k = 0; k < o->refs.size(); ++k) {
            ASSERT_EQ(o->refs[k], byValue[objects[i]->refs[k]->value]) << i;
        }
        ASSERT_EQ(o->peer, &byValue[peerOf(i)]->io) << i;
    }
}

TEST_F(ObjectFile, IdZeroReadsAsNull) {
    const Words words = Join({{1}, ObjHeader(), {4, 0, 2, 0, 0}, EndRecord()});
    ASSERT_EQ(Load(words), kOk);
    ASSERT_EQ(world.made.size(), 1u);
    EXPECT_EQ(world.made[0]->peer, nullptr);
    EXPECT_EQ(world.made[0]->refs, (std::vector<TObj*>{nullptr, nullptr}));
}

// No root takes an id, so the last id is the first id minus one: 12 gives 11.
TEST_F(ObjectFile, EmptyPassIsItsFirstIdAndTheEndRecord) {
    int32_t last = 0;
    const Words words = Save({}, 12, &last);
    EXPECT_EQ(words, Join({{12}, EndRecord()}));
    EXPECT_EQ(last, 11);
    int count = -1;
    EXPECT_EQ(Load(words, &count), kOk);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(world.made.empty());
}

// The second pass starts at last + 1 = 3, so a becomes 3 and b becomes 4. Both files still load to
// the same graph, because ids only link records within a pass.
TEST_F(ObjectFile, SavingTheSameGraphTwiceShiftsEveryId) {
    TObj* a = world.New(1);
    TObj* b = world.New(2);
    a->refs = {b};
    b->refs = {a, b};
    int32_t last = 0;
    const Words first = Save({&a->io}, 1, &last);
    EXPECT_EQ(last, 2);
    const Words second = Save({&a->io}, last + 1, &last);
    EXPECT_EQ(last, 4);
    EXPECT_EQ(first,
              Join({{1}, ObjHeader(), {1, 0, 1, 2}, ObjHeader(), {2, 0, 2, 1, 2}, EndRecord()}));
    EXPECT_EQ(second,
              Join({{3}, ObjHeader(), {1, 0, 1, 4}, ObjHeader(), {2, 0, 2, 3, 4}, EndRecord()}));
    for (const Words* file : {&first, &second}) {
        world.made.clear();
        ASSERT_EQ(Load(*file), kOk);
        ASSERT_EQ(world.made.size(), 2u);
        EXPECT_EQ(world.made[0]->refs, (std::vector<TObj*>{world.made[1]}));
        EXPECT_EQ(world.made[1]->refs, (std::vector<TObj*>{world.made[0], world.made[1]}));
    }
}

// The duplicate a and the null root are reported and skipped, so c, as the next root, is 2 and
// comes before b, which a queued as 3. a's null reference is written as id 0, and a is released
// once although it is listed twice.
TEST_F(ObjectFile, NumberingOverACycleADuplicateRootAndANullReference) {
    TObj* a = world.New(1);
    TObj* b = world.New(2);
    TObj* c = world.New(3);
    a->refs = {b, nullptr};
    b->refs = {c};
    c->refs = {a, b};
    int32_t last = 0;
    const Words words = Save({&a->io, &a->io, nullptr, &c->io}, 1, &last);
    ExpectReports(2);  // the duplicate and the null root
    EXPECT_EQ(words, Join({{1},
                           ObjHeader(),
                           {1, 0, 2, 3, 0},  // a: 1, b queued as 3
                           ObjHeader(),
                           {3, 0, 2, 1, 3},  // c: 2 (a root)
                           ObjHeader(),
                           {2, 0, 1, 2},  // b: 3
                           EndRecord()}));
    EXPECT_EQ(last, 3);
    EXPECT_EQ(a->io.releases, 1);
}

// The second pass is given 99 but repeats 4, the first pass's first id, and numbers the notes 5
// and 6. The first note's target id 4 refers back to a. Read with continueIds 1, that id resolves
// to the object from the first pass, and the count adds up to 3.
TEST_F(ObjectFile, SecondPassNumbersOnAndRepeatsTheFirstId) {
    TObj* a = world.New(1);
    StoreStream out;
    PObjectIO context;
    PSrStream typed(&out, &context, nullptr, 0);
    int32_t last = 0;
    ASSERT_EQ(context.WriteObjects(Roots({&a->io}), &typed, 4, &last, nullptr, -1, 0), kOk);
    ASSERT_EQ(last, 4);
    ASSERT_EQ(
        context.WriteObjects(Roots({new TNote(7, a, nullptr), new TNote(8, nullptr, nullptr)}),
                             &typed, 99, &last, nullptr, -1, 1),
        kOk);
    EXPECT_EQ(last, 6);
    const Words words = WordsOf(out.bytes);
    EXPECT_EQ(words, Join({{4},
                           ObjHeader(),
                           {1, 0, 0},
                           EndRecord(),
                           {4},
                           NoteHeader(),
                           {7, 4},
                           NoteHeader(),
                           {8, 0},
                           EndRecord()}));

    StoreStream in;
    in.bytes = out.bytes;
    PObjectIO reader;
    PSrStream typedIn(&in, &reader, nullptr, 0);
    int count = 0;
    ASSERT_EQ(reader.ReadObjects(&typedIn, &count, 0), kOk);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(reader.ReadObjects(&typedIn, &count, 1), kOk);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(world.notes.size(), 2u);
    EXPECT_EQ(world.notes[0].value, 7);
    EXPECT_EQ(world.notes[0].target, world.made[0]);
    EXPECT_EQ(world.notes[1].target, nullptr);
}

// Replaces the helper of one object by a stand-in with the same id and a value of its own.
class StandIn final : public PWriteHook {
  public:
    PIoHelper* Substitute(PIoInfo* info, PIoHelper* helper, int32_t depth) override {
        depths.push_back(depth);
        if (helper != target) return nullptr;
        auto* note = new TNote(55, nullptr, nullptr);
        note->SetId(helper->GetId());
        info->type = kTNoteType;
        return note;
    }
    PIoHelper* target = nullptr;
    std::vector<int32_t> depths;
};

TEST_F(ObjectFile, WriteHookSubstitutesAHelperBeforeItsRecord) {
    TObj* a = world.New(1);
    TObj* b = world.New(2);
    a->refs = {b};
    // With depth -1 the hook sees depth 0 for both helpers; with 3 it sees 1. b is released once
    // with -1 and twice with 3.
    for (const int depth : {-1, 3}) {
        // The helpers keep their ids from the previous pass, so they are cleared and both depths
        // start from unnumbered helpers.
        a->io.id = b->io.id = -1;
        StandIn hook;
        hook.target = &b->io;
        StoreStream out;
        PObjectIO context;
        PSrStream typed(&out, &context, nullptr, 0);
        int32_t last = 0;
        ASSERT_EQ(context.WriteObjects(Roots({&a->io}), &typed, 1, &last, &hook, depth, 0), kOk);
        EXPECT_EQ(WordsOf(out.bytes),
                  Join({{1}, ObjHeader(), {1, 0, 1, 2}, NoteHeader(), {55, 0}, EndRecord()}));
        EXPECT_EQ(hook.depths, (std::vector<int32_t>(2, depth == -1 ? 0 : 1)));
        EXPECT_EQ(b->io.releases, depth == -1 ? 1 : 2) << "the replaced helper is released";
    }
}

TEST_F(ObjectFile, FailedWritePassReleasesEverythingAndStillRecordsTheLastId) {
    TObj* a = world.New(1);
    TObj* b = world.New(2);
    TObj* c = world.New(3);
    a->refs = {b, c};
    // The pass makes 34 writes: the first id, the note (6), a (9), b (7), c (7), the end (4).
    for (int failing = 0; failing < 34; ++failing) {
        StoreStream out;
        out.failingWrite = failing;
        PObjectIO context;
        PSrStream typed(&out, &context, nullptr, 0);
        int32_t last = -7;
        a->io.releases = b->io.releases = c->io.releases = 0;
        TNote* note = new TNote(1, a, nullptr);  // released by the pass, or leaked
        const int result =
            context.WriteObjects(Roots({note, &a->io}), &typed, 100, &last, nullptr, -1, 0);
        EXPECT_EQ(result, kWriteFailed) << failing;
        // Every helper numbered is released exactly once, and the last id covers them all.
        const int numbered = 2 + (b->io.id >= 100) + (c->io.id >= 100);
        EXPECT_EQ(last, 99 + numbered) << failing;
        EXPECT_EQ(a->io.releases, 1) << failing;
        EXPECT_EQ(b->io.releases, b->io.id >= 100 ? 1 : 0) << failing;
        EXPECT_EQ(c->io.releases, c->io.id >= 100 ? 1 : 0) << failing;
        // Cleared so that the next iteration numbers from scratch and the id checks above see only
        // that pass.
        a->io.id = b->io.id = c->io.id = -1;
    }
}

// A filter that does nothing but hold its lower stream.
class Link final : public PStream {
  public:
    // Holds a lower stream and nothing else, so the tests can see how InsertStream rewires the
    // chain.
    explicit Link(PStream* lower = nullptr) : lower(lower) {}
    PSource* GetSource() override { return nullptr; }
    int32_t GetInfo(PStreamInfo*) override { return kOk; }
    int32_t SetUnderlying(PStream* s) override {
        lower = s;
        return kOk;
    }
    PStream* GetUnderlying() override { return lower; }
    int32_t Flush() override { return kOk; }
    int32_t Seek(int32_t, int32_t) override { return kOk; }
    int32_t Tell() override { return 0; }
    void Release() override {}
    int32_t Read(void*, int32_t, int32_t*) override { return kEndOfData; }
    int32_t Write(const void*, int32_t, int32_t*) override { return kOk; }
    PStream* lower;
};

// The chain typed → fixedBlocks → host becomes typed → fixedBlocks → filter → host: the filter
// goes right above the bottom stream.
TEST(InsertStream, PutsTheFilterDirectlyAboveTheBottomStream) {
    StoreStream host;
    Link fixedBlocks(&host);
    PSrStream typed(&fixedBlocks, nullptr, nullptr, 0);
    Link filter;
    EXPECT_EQ(InsertStream(&typed, &filter, kInsertAboveBottom), kOk);
    EXPECT_EQ(typed.GetUnderlying(), &fixedBlocks);
    EXPECT_EQ(fixedBlocks.GetUnderlying(), &filter);
    EXPECT_EQ(filter.GetUnderlying(), &host);

    // Right below the top when the top stands on the bottom itself.
    StoreStream leaf;
    PSrStream direct(&leaf, nullptr, nullptr, 0);
    Link second;
    EXPECT_EQ(InsertStream(&direct, &second, kInsertAboveBottom), kOk);
    EXPECT_EQ(direct.GetUnderlying(), &second);
    EXPECT_EQ(second.GetUnderlying(), &leaf);
}

// An unsupported place, a null filter and a top with no lower stream each return kOk, make one
// report in debug builds and leave every link as it was.
TEST(InsertStream, OtherPlacesAndMissingStreamsChangeNothing) {
    StoreStream host;
    Link top(&host);
    Link filter;
    ReportCounter reports;
    EXPECT_EQ(InsertStream(&top, &filter, 1), kOk);
    EXPECT_EQ(InsertStream(&top, nullptr, kInsertAboveBottom), kOk);
    Link leafTop;
    EXPECT_EQ(InsertStream(&leafTop, &filter, kInsertAboveBottom), kOk);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(3));
    EXPECT_EQ(top.GetUnderlying(), &host);
    EXPECT_EQ(filter.GetUnderlying(), nullptr);
    EXPECT_EQ(leafTop.GetUnderlying(), nullptr);
}

struct DamageCase {
    const char* name;
    Words words;
    int result;
    size_t made;          // objects the module made
    int continueIds = 0;  // 1: read as a continuing pass, whose stop a load tolerates
};

// A reference to id 2 that no record supplies ends in kBadMagic at the end record, with one object
// made. A negative value makes the test reader fail with its negation, so -7 yields 7. Under
// continueIds the stop is tolerated, yet the waiting reference still makes the load fail with
// kBadMagic. A count of 900 runs past the data and gives kEndOfData.
TEST_F(ObjectFile, DamagedRecordsFailCleanly) {
    const DamageCase cases[] = {
        {"bad marker", Join({{1}, {kM + 1, kTestKind, 1, 1}}), kBadMagic, 0},
        {"no module of that kind", Join({{1}, {kM, 91, 1, 1}}), kNoModule, 0},
        {"no module of that subkind", Join({{1}, {kM, kTestKind, 2, 1}}), kNoModule, 0},
        {"a type the module does not make", Join({{1}, {kM, kTestKind, 1, 9}}), kNoModule, 0},
        {"a reference that never arrives", Join({{1}, ObjHeader(), {1, 0, 1, 2}, EndRecord()}),
         kBadMagic, 1},
        {"an id below the first id", Join({{5}, ObjHeader(), {1, 4, 0}, EndRecord()}), kBadMagic,
         1},
        {"an id beyond any file", Join({{1}, ObjHeader(), {1, 0, 1, INT32_MAX}, EndRecord()}),
         kBadMagic, 1},
        {"a first id far below the ids",
         Join({{INT32_MIN}, ObjHeader(), {1, 0, 1, INT32_MAX}, EndRecord()}), kBadMagic, 1},
        {"a record reader's error", Join({{1}, ObjHeader(), {-7, 0, 0}, EndRecord()}), 7, 1},
        {"a reader's stop in the object pass",
         Join({{1}, ObjHeader(), {-kReaderStop, 0, 0}, EndRecord()}), kReaderStop, 1},
        {"a reader's stop with references waiting",
         Join({{1}, ObjHeader(), {1, 0, 1, 2}, ObjHeader(), {-kReaderStop, 0, 0}}), kReaderStop, 2},
        {"a tolerated stop with references waiting",
         Join({{1}, ObjHeader(), {1, 0, 1, 2}, ObjHeader(), {-kReaderStop, 0, 0}}), kBadMagic, 2,
         1},
        {"a failed record's own forward reference",
         Join({{1}, ObjHeader(), {-3, 0, 1, 1}, EndRecord()}), 3, 1},
        {"a failed note is released", Join({{1}, NoteHeader(), {-5, 0}, EndRecord()}), 5, 0},
        {"a note's reference that never arrives", Join({{1}, NoteHeader(), {1, 2}, EndRecord()}),
         kBadMagic, 0},
        {"a count beyond the data", Join({{1}, ObjHeader(), {1, 0, 900, 1}}), kEndOfData, 1},
        {"no end record", Join({{1}, ObjHeader(), {1, 0, 0}}), kEndOfData, 1},
        {"no first id", {}, kEndOfData, 0},
    };
    for (const DamageCase& c : cases) {
        world.made.clear();
        int count = -1;
        EXPECT_EQ(Load(c.words, &count, c.continueIds), c.result) << c.name;
        reports->Reset();  // debug builds report references left waiting
        EXPECT_EQ(world.made.size(), c.made) << c.name;
        // No location is left holding a chain link.
        for (TObj* o : world.made) {
            for (TObj* r : o->refs) {
                EXPECT_TRUE(r == nullptr || r == o || r == world.made[0]) << c.name;
            }
        }
    }
}

// A second module with the same kind and subkind makes the lookup ambiguous, so even a well-formed
// record fails with kNoModule.
TEST_F(ObjectFile, TwoModulesOfOneKindAndSubkindAreNoModule) {
    ASSERT_EQ(engine->RegisterModule(new TObjModule(&world)), kOk);
    EXPECT_EQ(Load(Join({{1}, ObjHeader(), {1, 0, 0}, EndRecord()})), kNoModule);
}

// A small file as the load reads it: header, user block, map, pass 0, pass 1.
int ReadFile(const std::vector<uint8_t>& bytes) {
    StoreStream in;
    in.bytes = bytes;
    return ReadObjectFile(&in);
}

// Every strict prefix, the empty one included, must fail with a result code, and the whole file
// must load. last carries over from one save to the next, so the second save numbers above the
// first.
TEST_F(ObjectFile, EveryPrefixOfAFileFailsWithAResultCode) {
    TObj* a = world.New(1);
    TObj* b = world.New(2);
    a->refs = {b, a};
    b->refs = {a};
    b->peer = &a->io;
    int32_t last = 0;  // as an adb keeps it: each save numbers above the one before
    for (const int32_t flags : {0, 1}) {
        StoreStream out;
        PFixedBlocks map;
        ASSERT_EQ(WriteObjectFile(&out, flags, &map, &a->io, new TNote(3, b, nullptr), &last), kOk);
        const std::vector<uint8_t> file = out.bytes;
        ASSERT_EQ(ReadFile(file), kOk);
        EXPECT_EQ(world.notes.size(), 1u);
        for (size_t n = 0; n < file.size(); ++n) {
            const std::vector<uint8_t> prefix(file.begin(), file.begin() + n);
            EXPECT_NE(ReadFile(prefix), kOk) << "prefix of " << n << " bytes, flags " << flags;
        }
        reports->Reset();  // debug builds report references left waiting
        // Cleared so that the next flags value again expects exactly one note.
        world.notes.clear();
    }
}

// A module that makes one object and then hands its kind to another module.
class HandOffModule final : public PModule {
  public:
    HandOffModule(PEngine* engine, TWorld* world, int32_t subkind)
        : engine(engine), world(world), subkind(subkind) {}
    int Release() override { return kOk; }
    PModule* CreateInstance() override { return nullptr; }
    // Swaps itself out for a TObjModule of the same subkind before it returns its one object, so
    // every later record of that kind must be looked up again.
    PIoHelper* CreateObject(int) override {
        ++made;
        engine->UnregisterModule(this);
        engine->RegisterModule(new TObjModule(world, subkind));
        TObj* obj = world->New(0);
        world->made.push_back(obj);
        return &obj->io;
    }
    PIoHelper* GetIoHelper() override { return nullptr; }
    // Reports kTestKind with the subkind it was given, marked findable, so records naming that
    // pair reach this module.
    int Describe(PModuleInfo* out) override {
        *out = {kTestKind, subkind, kModuleFindable, 0, 0};
        return kOk;
    }

    int made = 0;

  private:
    PEngine* engine;
    TWorld* world;
    int32_t subkind;
};

// Records of one kind reuse the module found for the first of them, until the registry changes.
TEST_F(ObjectFile, ARecordsModuleIsLookedUpAgainOnceTheRegistryChanged) {
    // A subkind other than kTestSubkind, so at first only the hand-off module matches these
    // records.
    constexpr int32_t kHandedOff = 77;
    HandOffModule first(engine, &world, kHandedOff);
    ASSERT_EQ(engine->RegisterModule(&first), kOk);
    const Words header = {kM, kTestKind, kHandedOff, kTObjType};
    int count = 0;
    ASSERT_EQ(
        Load(Join({{1}, header, {1, 0, 1, 2}, header, {2, 0, 0}, header, {3, 0, 0}, EndRecord()}),
             &count),
        kOk);
    EXPECT_EQ(count, 3);
    // The first record came from the hand-off module; made staying at 1 shows the next two were
    // looked up again and went to the module it registered.
    EXPECT_EQ(first.made, 1);
    ASSERT_EQ(world.made.size(), 3u);
    EXPECT_EQ(world.made[1]->value, 2);
}

}  // namespace
