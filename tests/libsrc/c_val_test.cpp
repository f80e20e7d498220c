/*
 * Tests PVal, a tagged value whose kind decides which getters answer, whether copies share or
 * duplicate its data, and how it is written to and read from a stream. Tests build values through
 * setters and then either read them with getters or pass them through Stored and ReadBack. Those
 * two helpers pair a capturing ProbeStream with a PSrStream in plain or swapped byte order. Object
 * references inside stored values go through FakeAdb, which maps io helpers to Long ids and
 * patches reads naming a not-yet-seen id once Arrive supplies it. StoredCases holds the exact
 * expected bytes per kind, shared by the round-trip and truncation tests.
 */
#include "c_val.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "p_adb.h"
#include "p_fake_osal.h"
#include "p_probe_stream.h"
#include "p_report_counter.h"
#include "p_result.h"
#include "p_stream.h"
#include "srstr.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An io helper that stands for a node (or for nothing).
class FakeHelper final : public PIoHelper {
  public:
    // object is what GetObject hands out; FakeNode passes itself, so a reference read as an object
    // rather than as a helper resolves to the node.
    explicit FakeHelper(void* object) : object(object) {}
    int32_t Describe(PIoInfo* info) override {
        *info = {1, 0, 2};
        return kOk;
    }
    void* GetObject() override { return object; }
    int32_t GetId() override { return -1; }
    int32_t SetId(int32_t id) override { return id; }
    int32_t Write(PAdb*, PObjStream*) override { return kOk; }
    int32_t Read(PAdb*, PObjStream*) override { return kOk; }
    int32_t GetReferences(PAry<PIoHelper*>*) override { return kOk; }
    int32_t DestroyObject() override { return kOk; }
    char GetFlag() override { return 0; }
    void Release() override {}
    void* object;
};

// Every member but GetIoHelper answers zero or null; only the embedded helper matters here, as the
// thing FakeAdb maps to an id.
class FakeNode final : public PNode {
  public:
    PIoHelper* GetIoHelper() override { return &helper; }
    PAdb* GetAdb() override { return {}; }
    void GetName(PStr* out) override {}
    int32_t SetName(const PStr& name) override { return {}; }
    int32_t SetSource(PSource* source) override { return {}; }
    PSource* GetSource() override { return {}; }
    int32_t SetProperty(const PStr& name, PVal& value) override { return {}; }
    int32_t SetPropertyAt(int32_t index, PVal& value) override { return {}; }
    int32_t GetProperty(const PStr& name, PVal* out) override { return {}; }
    int32_t GetPropertyAt(int32_t index, PVal* out) override { return {}; }
    int32_t RemoveProperty(const PStr& name) override { return {}; }
    int32_t RemovePropertyAt(int32_t index) override { return {}; }
    int32_t GetPropertyNames(PAry<PStr>* out) override { return {}; }
    int32_t GetPositionalCount() override { return {}; }

    FakeHelper helper{this};
};

// An adb that writes and reads object references as the object file does: a Long id, 0 for
// none. Ids unknown when read wait for Arrive, which patches their locations as back-patching
// does.
class FakeAdb final : public PAdb {
  public:
    // ids.at throws std::out_of_range for a helper never given an id, so tests storing Node or
    // IoHelper values must register the helper first; a null helper is written as 0.
    int32_t WriteObjectRef(PIoHelper* object) override {
        return stream->WriteLong(object == nullptr ? 0 : ids.at(object));
    }
    // Searches the known ids linearly; on a match, wantHelper chooses between the helper itself
    // and the object it stands for.
    int32_t ReadObjectRef(void** out, int32_t wantHelper) override {
        int32_t id = 0;
        const int32_t rc = stream->ReadLong(&id);
        if (rc != kOk) return rc;
        for (const auto& [helper, known] : ids) {
            if (known == id) {
                *out = wantHelper != 0 ? static_cast<void*>(helper) : helper->GetObject();
                return kOk;
            }
        }
        *out = nullptr;
        // An unknown nonzero id leaves the location null and remembers it; id 0 means no object
        // and is never queued. The location points into the caller's value, which must still exist
        // when Arrive runs.
        if (id != 0) pending.push_back({id, out, wantHelper});
        return kOk;
    }
    // The record with this id has been read: patch every location waiting for it.
    void Arrive(PIoHelper* helper, int32_t id) {
        ids[helper] = id;
        // Pending entries are not removed, so a second Arrive with the same id writes the same
        // locations again.
        for (const Pending& p : pending) {
            if (p.id == id) *p.location = p.wantHelper != 0 ? helper : helper->GetObject();
        }
    }
    PAdbAdvanced* GetAdvanced() override { return {}; }
    int32_t IsClosing() override { return {}; }
    int32_t GetUserData(void* buffer, int32_t size) override { return {}; }
    int32_t SetUserData(const void* data, int32_t length) override { return {}; }
    int32_t GetModified() override { return {}; }
    int32_t AttachStore(PStream* stream) override { return {}; }
    int32_t Save(PStream* target, int32_t flags) override { return {}; }
    int32_t SaveFiltered(PStream* target, PStream* filter, int32_t flags) override { return {}; }
    PNode* CreateNode(const PStr& name, PSource* source) override { return {}; }
    PNode* CreateSemanticNode(const PStr& name, PSource* source, void* data) override { return {}; }
    PNode* GetSourceNode(PSource* source) override { return {}; }
    int32_t DeleteNode(PNode* node) override { return {}; }
    int32_t SetRootNode(int32_t index, PNode* node) override { return {}; }
    PNode* GetRootNode(int32_t index) override { return {}; }
    int32_t SetRootObject(int32_t index, PIoHelper* object) override { return {}; }
    PIoHelper* GetRootObject(int32_t index) override { return {}; }
    int32_t Link(PNode* from, PNode* to, float weight) override { return {}; }
    int32_t LinkInt(PNode* from, PNode* to, int32_t value) override { return {}; }
    int32_t LinkUndirected(PNode* a, PNode* b, float weight) override { return {}; }
    int32_t LinkUndirectedInt(PNode* a, PNode* b, int32_t value) override { return {}; }
    int32_t Unlink(PNode* node, PNode* other) override { return {}; }
    int32_t GetLink(PNode* node, PNode* other, PLinkInfo* out) override { return {}; }
    int32_t GetLinkedNodes(PNode* node, const PLinkFilter* filter, PAry<PNode*>* out) override {
        return {};
    }
    int32_t GetLinks(PNode* node, const PLinkFilter* filter, PAry<PLinkInfo>* out) override {
        return {};
    }
    int32_t Reserved1(int32_t unused) override { return {}; }
    int32_t Reserved2(int32_t unused) override { return {}; }
    int32_t Reserved3(int32_t unused) override { return {}; }
    int32_t AddSemantics(PSemanticsModule* module, int32_t* index) override { return {}; }
    int32_t SelectSemantics(int32_t index) override { return {}; }
    int32_t GetSemantics(PAry<PSemanticsModule*>* out) override { return {}; }
    int32_t Reserved4(int32_t unused1, int32_t unused2) override { return {}; }

    struct Pending {
        int32_t id;
        void** location;
        int32_t wantHelper;
    };
    // Set by ValTest's helpers to the stream in use, so references are written and read in the
    // same stream and byte order as the value around them.
    PObjStream* stream = nullptr;
    std::map<PIoHelper*, int32_t> ids;
    std::vector<Pending> pending;
};

class ValTest : public ::testing::Test {
  protected:
    // Every PVal in these tests allocates its text and bytes through the fake OS layer installed
    // here.
    void SetUp() override { PVal::SetOsal(&osal); }

    // The stored form of v written with the given swap.
    Bytes Stored(const PVal& v, int32_t swap, int32_t* rc = nullptr) {
        // The captured bytes are returned even when Write fails, so tests can check how far
        // writing got before a refusal.
        ProbeStream out;
        PSrStream w(&out, nullptr, nullptr, 0);
        w.SetSwap(swap);
        // adb.stream points at a local that dies on return; each helper sets it again before any
        // read or write.
        adb.stream = &w;
        const int32_t result = v.Write(&adb, &w);
        if (rc != nullptr) *rc = result;
        return out.bytes;
    }
    // Reads a value from bytes with the given swap.
    int32_t ReadBack(const Bytes& bytes, int32_t swap, PVal* v) {
        ProbeStream in(bytes);
        PSrStream r(&in, nullptr, nullptr, 0);
        r.SetSwap(swap);
        adb.stream = &r;
        return v->Read(&adb, &r);
    }

    FakeOsal& osal = InstallFakeOsal();
    FakeAdb adb;
};

std::string TextOf(const PVal& v) {
    PStr s;
    v.GetString(s);
    // A value without text gives a string without a buffer, and building a std::string from a null
    // pointer is undefined, so that case maps to empty.
    return s.Text() != nullptr ? s.Text() : "";
}

TEST_F(ValTest, ANewValueIsEmptyAndEveryGetterGivesItsNeutralAnswer) {
    PVal v;
    EXPECT_EQ(v.Kind(), static_cast<int32_t>(PValKind::Empty));
    float f = 1;
    int32_t i = 1, b = 1, id = 0, len = 0;
    FakeNode someNode;
    PNode* node = &someNode;
    // These pointers are only compared, never dereferenced; starting them non-null shows that the
    // getters overwrite them with null.
    PStream* stream = reinterpret_cast<PStream*>(1);
    PIoHelper* helper = reinterpret_cast<PIoHelper*>(1);
    PStr s("x");
    v.GetFloat(f);
    v.GetInt(i);
    v.GetBool(b);
    v.GetStreamId(id);
    // With no buffer, GetBlob only reports the length, here -1 for a value that holds no blob.
    v.GetBlob(len, nullptr);
    v.GetNode(node);
    v.GetStream(stream);
    v.GetIoHelper(helper);
    v.GetString(s);
    EXPECT_EQ(f, 0.0f);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(len, -1);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(helper, nullptr);
    EXPECT_EQ(s == "", 1);
    EXPECT_EQ(v.blob, nullptr);
}

TEST_F(ValTest, GettersAnswerOnlyTheirOwnKinds) {
    FakeNode node;
    int marker = 0;
    PStream* stream = reinterpret_cast<PStream*>(&marker);
    PVal v;
    // Flag 1 gives OwnedStream; SetStreamId with flag 0 gives StoredStream, and with flag 1
    // BoundStream. GetStream and GetStreamId each answer only their own kinds, otherwise null or
    // -1.
    v.SetStream(stream, 1);
    PStream* got = nullptr;
    v.GetStream(got);
    EXPECT_EQ(got, stream);
    EXPECT_EQ(v.Kind(), static_cast<int32_t>(PValKind::OwnedStream));
    int32_t id = 0;
    v.GetStreamId(id);
    EXPECT_EQ(id, -1);

    v.SetStreamId(12, 0);
    v.GetStreamId(id);
    EXPECT_EQ(v.Kind(), static_cast<int32_t>(PValKind::StoredStream));
    EXPECT_EQ(id, 12);
    v.GetStream(got);
    EXPECT_EQ(got, nullptr);

    v.SetStreamId(0, 1);
    v.GetStreamId(id);
    EXPECT_EQ(v.Kind(), static_cast<int32_t>(PValKind::BoundStream));
    EXPECT_EQ(id, 0);

    // A Bool keeps the number given, not just 0 or 1, and GetInt on a Bool answers 0 instead of
    // converting it.
    v.SetBool(5);
    int32_t flag = 0, i = 9;
    v.GetBool(flag);
    v.GetInt(i);
    EXPECT_EQ(flag, 5);  // kept unchanged
    EXPECT_EQ(i, 0);

    v.SetNode(&node);
    PNode* n = nullptr;
    v.GetNode(n);
    EXPECT_EQ(n, &node);
    // The node's helper is not reached through GetIoHelper on a Node value; only the IoHelper kind
    // answers it.
    PIoHelper* h = nullptr;
    v.GetIoHelper(h);
    EXPECT_EQ(h, nullptr);
}

TEST_F(ValTest, SettersAndAssignmentFreeTheOldText) {
    PVal v;
    v.SetString(PStr("some text"));
    v.SetInt(3);  // the leak checker sees the text freed
    int32_t i = 0;
    v.GetInt(i);
    EXPECT_EQ(i, 3);

    PVal noText;
    // An empty PStr gives the String kind with a null text pointer; assigning it over an Int
    // carries that null across, and TextOf turns it into an empty string.
    noText.SetString(PStr());
    PVal target;
    target.SetInt(0x1234);
    target = noText;
    EXPECT_EQ(target.Kind(), static_cast<int32_t>(PValKind::String));
    EXPECT_EQ(target.value.ptr, nullptr);
    EXPECT_EQ(TextOf(target), "");
}

TEST_F(ValTest, CopyingAStringOrBlobDuplicatesIt) {
    PVal text;
    text.SetString(PStr("abc"));
    const uint8_t bytes[] = {1, 2, 3, 4};
    PVal blob;
    blob.SetBlob(4, bytes);
    {
        PVal textCopy(text);
        PVal blobCopy;
        blobCopy = blob;
        // Each copy has its own buffer, so writing into the copies and destroying them at the end
        // of the block leaves the originals' text and bytes unchanged.
        EXPECT_NE(textCopy.value.ptr, text.value.ptr);
        EXPECT_NE(blobCopy.blob, blob.blob);
        EXPECT_EQ(TextOf(textCopy), "abc");
        textCopy.SetString(PStr("zzz"));
        blobCopy.blob[0] = 99;
    }
    EXPECT_EQ(TextOf(text), "abc");
    uint8_t out[4] = {};
    int32_t len = 4;
    blob.GetBlob(len, out);
    EXPECT_EQ(Bytes(out, out + 4), Bytes({1, 2, 3, 4}));
    const PVal& same = blob;
    blob = same;  // self-assignment keeps the bytes
    EXPECT_NE(blob.blob, nullptr);
}

// An array of values, or of records that hold them, grows and removes by moving its elements:
// no text or bytes are copied, so neither can lose them to a failed copy.
TEST_F(ValTest, AnArrayOfValuesGrowsAndRemovesByMovingThem) {
    const uint8_t bytes[] = {1, 2, 3, 4};
    PAry<PPropInfo> entries;
    // Even slots hold text and odd slots hold bytes, so both owning kinds are moved.
    for (int i = 0; i < 10; ++i) {
        entries.Append(PPropInfo{i, PVal()});
        if (i % 2 == 0) {
            entries[i].value.SetString(PStr("text"));
        } else {
            entries[i].value.SetBlob(4, bytes);
        }
    }
    // Buffer addresses are recorded before growing; equal addresses afterwards show the buffers
    // were moved, not duplicated.
    std::vector<const void*> held;
    for (int i = 0; i < 10; ++i) {
        held.push_back(i % 2 == 0 ? entries[i].value.value.ptr : entries[i].value.blob);
    }
    PAry<PStr> names;
    names.Append(PStr("name"));
    const char* name = names[0].Text();
    ASSERT_EQ(entries.Grow(10), 1);
    ASSERT_EQ(names.Grow(10), 1);
    for (int i = 0; i < 10; ++i) {
        const PVal& v = entries[i].value;
        EXPECT_EQ(i % 2 == 0 ? v.value.ptr : static_cast<const void*>(v.blob), held[i]) << i;
        EXPECT_EQ(entries[i].key, i);
    }
    EXPECT_EQ(TextOf(entries[0].value), "text");
    EXPECT_EQ(names[0].Text(), name);
    // RemoveAt fills the hole with the last element: slot 9, holding bytes and key 9, moves to
    // slot 0 with its buffer unchanged.
    ASSERT_EQ(entries.RemoveAt(0), 1);
    EXPECT_EQ(entries[0].value.blob, held[9]);
    EXPECT_EQ(entries[0].key, 9);
    names.Append(PStr("last"));
    const char* last = names[1].Text();
    ASSERT_EQ(names.RemoveAt(0), 1);
    EXPECT_EQ(names[0].Text(), last);
}

TEST_F(ValTest, CopyingPointerKindsSharesThePointer) {
    FakeNode node;
    int marker = 0;
    PStream* stream = reinterpret_cast<PStream*>(&marker);
    // The pointer kinds are an unowned stream, an owned stream, a node and a helper. A copy of
    // each holds the same pointer, even the owned stream.
    PVal kinds[4];
    kinds[0].SetStream(stream, 0);
    kinds[1].SetStream(stream, 1);
    kinds[2].SetNode(&node);
    kinds[3].SetIoHelper(&node.helper);
    for (const PVal& v : kinds) {
        PVal copy(v);
        EXPECT_EQ(copy.Kind(), v.Kind());
        EXPECT_EQ(copy.value.ptr, v.value.ptr);
    }
}

TEST_F(ValTest, GetBlobCopiesTheSmallerOfLengthAndCount) {
    const Bytes ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    PVal v;
    v.SetBlob(10, ten.data());
    uint8_t buffer[20] = {};
    int32_t len = 4;
    // GetBlob copies min(len, count) bytes and writes that number back: 4 for len 4, 10 for len
    // 20. buffer[4] staying 0 shows nothing past len is written.
    v.GetBlob(len, buffer);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(Bytes(buffer, buffer + 4), Bytes(ten.begin(), ten.begin() + 4));
    EXPECT_EQ(buffer[4], 0);
    len = 20;
    v.GetBlob(len, buffer);
    EXPECT_EQ(len, 10);
    EXPECT_EQ(Bytes(buffer, buffer + 10), ten);
    v.GetBlob(len, nullptr);
    EXPECT_EQ(len, 10);

    v.SetBlob(-3, nullptr);  // a count below 1 is kept, without bytes
    v.GetBlob(len, nullptr);
    EXPECT_EQ(len, -3);
    EXPECT_EQ(v.blob, nullptr);
}

// A value with its stored form on a little-endian host, plain and swapped.
struct StoredCase {
    const char* name;
    // set receives the test's node, so pointer cases refer to a helper the adb knows by id 7.
    std::function<void(PVal&, FakeNode&)> set;
    Bytes plain;
    Bytes swapped;
};

std::vector<StoredCase> StoredCases() {
    // Each form is a four-byte kind word followed by that kind's data. The swapped forms reverse
    // the kind word, the string length and the blob count, but leave text and blob bytes as they
    // are. Pointer kinds store the adb's id for the helper (7), or 0 for none.
    return {
        {"Int 5",
         [](PVal& v, FakeNode&) { v.SetInt(5); },
         {1, 0, 0, 0, 5, 0, 0, 0},
         {0, 0, 0, 1, 0, 0, 0, 5}},
        {"Empty", [](PVal&, FakeNode&) {}, {7, 0, 0, 0}, {0, 0, 0, 7}},
        {"String without text",
         [](PVal& v, FakeNode&) { v.SetString(PStr()); },
         {3, 0, 0, 0, 0, 0},
         {0, 0, 0, 3, 0, 0}},
        {"String",
         [](PVal& v, FakeNode&) { v.SetString(PStr("ab")); },
         {3, 0, 0, 0, 2, 0, 'a', 'b'},
         {0, 0, 0, 3, 0, 2, 'a', 'b'}},
        {"Float",
         [](PVal& v, FakeNode&) { v.SetFloat(1.0f); },
         {0, 0, 0, 0, 0, 0, 0x80, 0x3F},
         {0, 0, 0, 0, 0x3F, 0x80, 0, 0}},
        {"Bool",
         [](PVal& v, FakeNode&) { v.SetBool(5); },
         {2, 0, 0, 0, 1, 0, 0, 0},
         {0, 0, 0, 2, 1, 0, 0, 0}},
        {"Blob",
         [](PVal& v, FakeNode&) { v.SetBlob(3, "\x01\x02\x03"); },
         {4, 0, 0, 0, 3, 0, 0, 0, 1, 2, 3},
         {0, 0, 0, 4, 0, 0, 0, 3, 1, 2, 3}},
        {"Blob without bytes",
         [](PVal& v, FakeNode&) { v.SetBlob(0, nullptr); },
         {4, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 4, 0, 0, 0, 0}},
        {"StoredStream",
         [](PVal& v, FakeNode&) { v.SetStreamId(9, 0); },
         {6, 0, 0, 0, 9, 0, 0, 0},
         {0, 0, 0, 6, 0, 0, 0, 9}},
        {"BoundStream",
         [](PVal& v, FakeNode&) { v.SetStreamId(0, 1); },
         {10, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 10, 0, 0, 0, 0}},
        {"Node",
         [](PVal& v, FakeNode& n) { v.SetNode(&n); },
         {8, 0, 0, 0, 7, 0, 0, 0},
         {0, 0, 0, 8, 0, 0, 0, 7}},
        {"Node without node",
         [](PVal& v, FakeNode&) { v.SetNode(nullptr); },
         {8, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 8, 0, 0, 0, 0}},
        {"IoHelper",
         [](PVal& v, FakeNode& n) { v.SetIoHelper(&n.helper); },
         {11, 0, 0, 0, 7, 0, 0, 0},
         {0, 0, 0, 11, 0, 0, 0, 7}},
    };
}

// Two values hold the same content.
void ExpectSame(const PVal& a, const PVal& b) {
    ASSERT_EQ(a.Kind(), b.Kind());
    switch (static_cast<PValKind>(a.Kind())) {
        case PValKind::String:
            EXPECT_EQ(TextOf(a), TextOf(b));
            // TextOf maps no text and empty text alike to "", so whether a buffer exists is
            // compared separately.
            EXPECT_EQ(a.value.ptr == nullptr, b.value.ptr == nullptr);
            break;
        case PValKind::Blob: {
            int32_t la = 0, lb = 0;
            a.GetBlob(la, nullptr);
            b.GetBlob(lb, nullptr);
            ASSERT_EQ(la, lb);
            // Counts of zero or below carry no bytes to compare.
            if (la > 0) {
                EXPECT_EQ(std::memcmp(a.blob, b.blob, la), 0);
            }
            break;
        }
        case PValKind::Empty:
            break;
        case PValKind::Bool:  // stored as 0 or 1
            EXPECT_EQ(a.value.i != 0, b.value.i != 0);
            break;
        // Float is compared through value.i, bit for bit, so no rounding tolerance applies.
        case PValKind::Float:
        case PValKind::Int:
        case PValKind::StoredStream:
        case PValKind::BoundStream:
            EXPECT_EQ(a.value.i, b.value.i);
            break;
        // The remaining pointer kinds compare addresses, so a node or helper read back must
        // resolve to the very object written.
        default:
            EXPECT_EQ(a.value.ptr, b.value.ptr);
            break;
    }
}

TEST_F(ValTest, StoredFormsAreExactAndReadBackEqualInBothOrders) {
    FakeNode node;
    // Without this id, writing a Node or IoHelper case would throw from ids.at.
    adb.ids[&node.helper] = 7;
    for (const StoredCase& c : StoredCases()) {
        // Each case goes through both byte orders, must match its table byte for byte, and must
        // read back to the same content.
        for (int32_t swap : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.name << " swap " << swap);
            PVal v;
            c.set(v, node);
            int32_t rc = -1;
            const Bytes stored = Stored(v, swap, &rc);
            EXPECT_EQ(rc, kOk);
            EXPECT_EQ(stored, swap == 0 ? c.plain : c.swapped);
            PVal back;
            EXPECT_EQ(ReadBack(stored, swap, &back), kOk);
            ExpectSame(back, v);
        }
    }
}

TEST_F(ValTest, AStoredFormCutShortAnywhereFailsAndLeavesTheValueEmpty) {
    FakeNode node;
    adb.ids[&node.helper] = 7;
    for (const StoredCase& c : StoredCases()) {
        // Every proper prefix, including the empty one, must fail with kEndOfData. For the pointer
        // kinds, a cut after the kind word fails inside FakeAdb's ReadLong, which passes the code
        // up.
        for (size_t length = 0; length < c.plain.size(); ++length) {
            SCOPED_TRACE(testing::Message() << c.name << " cut at " << length);
            PVal back;
            EXPECT_EQ(ReadBack(Bytes(c.plain.begin(), c.plain.begin() + length), 0, &back),
                      kEndOfData);
            EXPECT_EQ(back.Kind(), static_cast<int32_t>(PValKind::Empty));
            EXPECT_EQ(back.blob, nullptr);
        }
    }
}

TEST_F(ValTest, StreamKindsAreNotStorableAfterTheKindWord) {
    int marker = 0;
    PStream* stream = reinterpret_cast<PStream*>(&marker);
    for (int32_t owned : {0, 1}) {
        PVal v;
        v.SetStream(stream, owned);
        ReportCounter reports;
        int32_t rc = 0;
        // Writing gets as far as the kind word, 9 for an owned stream and 5 otherwise, then
        // refuses with kAbsent and one report.
        const Bytes stored = Stored(v, 0, &rc);
        EXPECT_EQ(rc, kAbsent);
        EXPECT_EQ(stored, Bytes({static_cast<uint8_t>(owned != 0 ? 9 : 5), 0, 0, 0}));
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    }
}

TEST_F(ValTest, ReadingAStoredStreamKindOrAKindOutsideTheTableAnswers100) {
    // The two stream kinds as written above, 12, and a word with all bits set; each must refuse
    // with kAbsent, one report and an Empty value.
    const Bytes stored[] = {{5, 0, 0, 0}, {9, 0, 0, 0}, {12, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
    for (const Bytes& bytes : stored) {
        ReportCounter reports;
        PVal back;
        EXPECT_EQ(ReadBack(bytes, 0, &back), kAbsent);
        EXPECT_EQ(back.Kind(), static_cast<int32_t>(PValKind::Empty));
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    }
}

TEST_F(ValTest, ABlobLongerThanTheStreamHoldsEndsWithoutAllocatingIt) {
    PVal back;
    // The Blob count here is INT32_MAX, with only two bytes after it. Reading must fail at end of
    // data and leave no buffer for the claimed count.
    EXPECT_EQ(ReadBack({4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2}, 0, &back), kEndOfData);
    EXPECT_EQ(back.Kind(), static_cast<int32_t>(PValKind::Empty));
    EXPECT_EQ(back.blob, nullptr);
}

TEST_F(ValTest, ANegativeStoredCountGivesAValueWithoutBytes) {
    PVal text;
    // A String length of -1 reads as a String with no text; a Blob count of -2 is kept as the
    // length, with no bytes.
    EXPECT_EQ(ReadBack({3, 0, 0, 0, 0xFF, 0xFF}, 0, &text), kOk);
    EXPECT_EQ(text.Kind(), static_cast<int32_t>(PValKind::String));
    EXPECT_EQ(text.value.ptr, nullptr);
    PVal blob;
    EXPECT_EQ(ReadBack({4, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}, 0, &blob), kOk);
    int32_t len = 0;
    blob.GetBlob(len, nullptr);
    EXPECT_EQ(len, -2);
    EXPECT_EQ(blob.blob, nullptr);
}

TEST_F(ValTest, ATextTooLongToStoreIsRefusedBeforeAnythingIsWritten) {
    // A text set directly, longer than a stored String allows, must be refused before even the
    // kind word is written, so the output stays empty.
    const std::string longText(32768, 'x');
    PVal v;
    v.kind = PValKind::String;  // PStr holds fewer characters, so the text is set in place
    v.value.ptr = new char[longText.size() + 1];
    std::memcpy(v.value.ptr, longText.c_str(), longText.size() + 1);
    int32_t rc = 0;
    EXPECT_TRUE(Stored(v, 0, &rc).empty());
    EXPECT_EQ(rc, kAbsent);

    PVal longest;
    // 32000 characters still fit and round-trip in the swapped order.
    longest.SetString(PStr(std::string(32000, 'y').c_str()));
    PVal back;
    EXPECT_EQ(ReadBack(Stored(longest, 1), 1, &back), kOk);
    EXPECT_EQ(TextOf(back), std::string(32000, 'y'));
}

TEST_F(ValTest, AReferenceToARecordStillToComeIsPatchedInPlace) {
    FakeNode node;
    PVal values[2];
    // Two stored values, the Node kind and then the IoHelper kind, each name id 4, which the adb
    // does not yet know. Both reads succeed and leave their references pending.
    ProbeStream in(Bytes{8, 0, 0, 0, 4, 0, 0, 0, 11, 0, 0, 0, 4, 0, 0, 0});
    PSrStream r(&in, nullptr, nullptr, 0);
    adb.stream = &r;
    EXPECT_EQ(values[0].Read(&adb, &r), kOk);
    EXPECT_EQ(values[1].Read(&adb, &r), kOk);
    // Arrive registers the helper under id 4 and patches both locations. The Node reference gets
    // the helper's object, which is the node itself; the IoHelper reference gets the helper.
    adb.Arrive(&node.helper, 4);
    PNode* gotNode = nullptr;
    PIoHelper* gotHelper = nullptr;
    values[0].GetNode(gotNode);
    values[1].GetIoHelper(gotHelper);
    EXPECT_EQ(gotNode, &node);
    EXPECT_EQ(gotHelper, &node.helper);
}

TEST_F(ValTest, ReadingIntoAValueThatHoldsTextIsReportedAndFreesIt) {
    PVal v;
    v.SetString(PStr("old"));
    ReportCounter reports;
    // Reading over a value that still holds text reports once, frees the old text and leaves the
    // Int that was read, 2.
    EXPECT_EQ(ReadBack({1, 0, 0, 0, 2, 0, 0, 0}, 0, &v), kOk);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    int32_t i = 0;
    v.GetInt(i);
    EXPECT_EQ(i, 2);
}

TEST_F(ValTest, NamedValuesCopyMemberByMember) {
    PNamedValue option;
    option.name = "compression";
    option.value.SetInt(9);
    // The copy gets its own name buffer as well as its own value, as the differing Text pointers
    // show.
    PNamedValue copy = option;
    EXPECT_EQ(copy.name == "compression", 1);
    int32_t level = 0;
    copy.value.GetInt(level);
    EXPECT_EQ(level, 9);
    EXPECT_NE(copy.name.Text(), option.name.Text());
}

}  // namespace
