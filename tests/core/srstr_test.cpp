/*
 * Tests PSrStream, a typed reader and writer over a lower stream, using ProbeStream as that lower
 * stream so each test can see the bytes that pass and can limit, fail or cut short transfers.
 * Every test builds a fresh PSrStream on its own ProbeStream. The test sets the swap flag before
 * any typed call, because that flag decides the byte order of every multi-byte value. The tests
 * cover the golden byte layouts and round trips for each type, truncated and failing transfers,
 * forwarding of base stream calls, the context getters and setters, and the length-prefixed user
 * block with its observer hand-off and ownership.
 */
#include "srstr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "c_str.h"
#include "p_fake_osal.h"
#include "p_load.h"
#include "p_probe_stream.h"
#include "p_report_counter.h"
#include "p_result.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The fixture installs the fake OSAL when it is constructed, so it is in place before each test
// body runs.
class SrStreamTest : public ::testing::Test {
  protected:
    FakeOsal& osal = InstallFakeOsal();
};

// One typed write, with the bytes it gives on a little-endian host with swap 0 and swap 1.
struct Golden {
    const char* name;
    std::function<int32_t(PSrStream&)> write;
    // plain is the expected output with swap 0, which is host order on a little-endian host;
    // swapped is the expected output with swap 1.
    Bytes plain;
    Bytes swapped;
};

// The table is built once as a function-local static and is shared by every run. Each lambda
// performs one write and returns its status.
const std::vector<Golden>& Goldens() {
    // Some layouts these rows pin down: a bool is a four-byte word normalised to 1, so
    // WriteBool(5) gives 1,0,0,0. WriteLong gives four bytes, the same as WriteInt. 1.0f is the
    // IEEE-754 word 0x3F800000. A string is a two-byte length followed by its characters with no
    // terminator, so the empty string is only 0,0.
    static const std::vector<Golden> table = {
        {"WriteBytes",
         [](PSrStream& s) { return s.WriteBytes("\x01\x02\x03", 3); },
         {1, 2, 3},
         {1, 2, 3}},
        {"WriteBool 5", [](PSrStream& s) { return s.WriteBool(5); }, {1, 0, 0, 0}, {1, 0, 0, 0}},
        {"WriteBool 0", [](PSrStream& s) { return s.WriteBool(0); }, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"WriteChar", [](PSrStream& s) { return s.WriteChar('A'); }, {0x41}, {0x41}},
        {"WriteShort",
         [](PSrStream& s) { return s.WriteShort(0x1234); },
         {0x34, 0x12},
         {0x12, 0x34}},
        {"WriteUShort",
         [](PSrStream& s) { return s.WriteUShort(0xABCD); },
         {0xCD, 0xAB},
         {0xAB, 0xCD}},
        {"WriteInt",
         [](PSrStream& s) { return s.WriteInt(0x69A57FDA); },
         {0xDA, 0x7F, 0xA5, 0x69},
         {0x69, 0xA5, 0x7F, 0xDA}},
        {"WriteLong",
         [](PSrStream& s) { return s.WriteLong(0x69A57FDA); },
         {0xDA, 0x7F, 0xA5, 0x69},
         {0x69, 0xA5, 0x7F, 0xDA}},
        {"WriteUInt",
         [](PSrStream& s) { return s.WriteUInt(0x89ABCDEFu); },
         {0xEF, 0xCD, 0xAB, 0x89},
         {0x89, 0xAB, 0xCD, 0xEF}},
        {"WriteULong",
         [](PSrStream& s) { return s.WriteULong(0x01020304u); },
         {4, 3, 2, 1},
         {1, 2, 3, 4}},
        {"WriteFloat",
         [](PSrStream& s) { return s.WriteFloat(1.0f); },
         {0, 0, 0x80, 0x3F},
         {0x3F, 0x80, 0, 0}},
        {"WriteStr",
         [](PSrStream& s) { return s.WriteStr(PStr("abc")); },
         {3, 0, 'a', 'b', 'c'},
         {0, 3, 'a', 'b', 'c'}},
        {"WriteStr empty", [](PSrStream& s) { return s.WriteStr(PStr()); }, {0, 0}, {0, 0}},
    };
    return table;
}

TEST_F(SrStreamTest, TypedWritesGiveTheGoldenBytesInBothOrders) {
    // The plain expectations are little-endian, so on any other host they would not be host order.
    ASSERT_EQ(PSrStream::IsLittleEndianHost(), 1);
    for (const Golden& g : Goldens()) {
        for (int32_t swap : {0, 1}) {
            SCOPED_TRACE(testing::Message() << g.name << " swap " << swap);
            ProbeStream lower;
            // The constructor arguments are the lower stream, the object IO, the load observer and
            // an extra value, as ContextStartsEmptyAndKeepsWhatIsSet shows. Here there is no IO,
            // no observer and the extra value is 0.
            PSrStream s(&lower, nullptr, nullptr, 0);
            s.SetSwap(swap);
            EXPECT_EQ(g.write(s), kOk);
            EXPECT_EQ(lower.bytes, swap == 0 ? g.plain : g.swapped);
        }
    }
}

// With SetSwap(2) the bytes still come out in host order, so only the value 1 turns reversal on.
TEST_F(SrStreamTest, OnlySwapExactlyOneReversesBytes) {
    ProbeStream lower;
    PSrStream s(&lower, nullptr, nullptr, 0);
    s.SetSwap(2);
    EXPECT_EQ(s.WriteLong(0x69A57FDA), kOk);
    EXPECT_EQ(lower.bytes, Bytes({0xDA, 0x7F, 0xA5, 0x69}));
}

// Writes every type's value and reads it back through the same byte order.
TEST_F(SrStreamTest, EveryTypeRoundTripsInBothOrders) {
    for (int32_t swap : {0, 1}) {
        SCOPED_TRACE(swap);
        ProbeStream lower;
        PSrStream w(&lower, nullptr, nullptr, 0);
        w.SetSwap(swap);
        // NaN is compared later with memcmp because NaN never equals itself under ==. The
        // comparison checks that its bit pattern survives both byte orders.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        ASSERT_EQ(w.WriteBytes("xyz", 3), kOk);
        // A negative bool is written as the word 1, so it reads back as 1 and not as -7.
        ASSERT_EQ(w.WriteBool(-7), kOk);
        ASSERT_EQ(w.WriteChar('\xF0'), kOk);
        ASSERT_EQ(w.WriteShort(INT16_MIN), kOk);
        ASSERT_EQ(w.WriteInt(-2), kOk);
        ASSERT_EQ(w.WriteLong(INT32_MIN), kOk);
        ASSERT_EQ(w.WriteUShort(UINT16_MAX), kOk);
        ASSERT_EQ(w.WriteUInt(0x80000001u), kOk);
        ASSERT_EQ(w.WriteULong(UINT32_MAX), kOk);
        ASSERT_EQ(w.WriteFloat(-3.25f), kOk);
        ASSERT_EQ(w.WriteFloat(nan), kOk);
        ASSERT_EQ(w.WriteStr(PStr("hello")), kOk);

        // The reader rewinds the same ProbeStream that the writer filled. It must use the same
        // swap value, or every multi-byte value would come back reversed.
        lower.position = 0;
        PSrStream r(&lower, nullptr, nullptr, 0);
        r.SetSwap(swap);
        char bytes[3];
        int32_t flag = 0, i = 0, l = 0;
        char c = 0;
        int16_t sh = 0;
        uint16_t us = 0;
        uint32_t ui = 0, ul = 0;
        float f = 0, fnan = 0;
        PStr str;
        EXPECT_EQ(r.ReadBytes(bytes, 3), kOk);
        EXPECT_EQ(std::string(bytes, 3), "xyz");
        EXPECT_EQ(r.ReadBool(&flag), kOk);
        EXPECT_EQ(flag, 1);
        EXPECT_EQ(r.ReadChar(&c), kOk);
        EXPECT_EQ(c, '\xF0');
        EXPECT_EQ(r.ReadShort(&sh), kOk);
        EXPECT_EQ(sh, INT16_MIN);
        EXPECT_EQ(r.ReadInt(&i), kOk);
        EXPECT_EQ(i, -2);
        EXPECT_EQ(r.ReadLong(&l), kOk);
        EXPECT_EQ(l, INT32_MIN);
        EXPECT_EQ(r.ReadUShort(&us), kOk);
        EXPECT_EQ(us, UINT16_MAX);
        EXPECT_EQ(r.ReadUInt(&ui), kOk);
        EXPECT_EQ(ui, 0x80000001u);
        EXPECT_EQ(r.ReadULong(&ul), kOk);
        EXPECT_EQ(ul, UINT32_MAX);
        EXPECT_EQ(r.ReadFloat(&f), kOk);
        EXPECT_EQ(f, -3.25f);
        EXPECT_EQ(r.ReadFloat(&fnan), kOk);
        EXPECT_EQ(std::memcmp(&fnan, &nan, 4), 0);
        EXPECT_EQ(r.ReadStr(str), kOk);
        EXPECT_EQ(str == "hello", 1);
        // Once every value is consumed, one more read finds no data and returns kEndOfData.
        EXPECT_EQ(r.ReadChar(&c), kEndOfData);
    }
}

TEST_F(SrStreamTest, ReadBoolIsOneForAnyNonZeroWordInEitherOrder) {
    // The non-zero words put their set byte in different places, including 0x80 in the second
    // byte. This shows that any non-zero byte in any position gives 1, whatever the swap.
    const Bytes words[] = {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, 0x80, 0, 0}, {0, 0, 0, 0}};
    for (int32_t swap : {0, 1}) {
        for (const Bytes& word : words) {
            ProbeStream lower(word);
            PSrStream s(&lower, nullptr, nullptr, 0);
            s.SetSwap(swap);
            // flag starts at 9 so that the zero word visibly sets it to 0 instead of leaving it
            // alone.
            int32_t flag = 9;
            EXPECT_EQ(s.ReadBool(&flag), kOk);
            EXPECT_EQ(flag, word == Bytes({0, 0, 0, 0}) ? 0 : 1);
        }
    }
}

// One typed read of a value stored as `stored`, checking that a failed read leaves the
// caller's variable as it was.
struct TypedRead {
    const char* name;
    Bytes stored;
    // Reads into a variable preset to a sentinel; *untouched says whether it still is.
    std::function<int32_t(PSrStream&, bool* untouched)> read;
};

// ReadOf fills the target with the byte 0x5A and keeps a copy of it. After the read it compares
// raw bytes, so a float sentinel is checked by its bits rather than by ==.
template <typename T, int32_t (PSrStream::*Read)(T*)>
std::function<int32_t(PSrStream&, bool*)> ReadOf() {
    return [](PSrStream& s, bool* untouched) {
        T value;
        std::memset(&value, 0x5A, sizeof value);
        T sentinel = value;
        const int32_t rc = (s.*Read)(&value);
        *untouched = std::memcmp(&value, &sentinel, sizeof value) == 0;
        return rc;
    };
}

// Each stored entry is exactly one full encoding of its type. The ReadStr entry is a length of 3
// followed by the three characters.
const std::vector<TypedRead>& TypedReads() {
    static const std::vector<TypedRead> table = {
        {"ReadBool", {1, 2, 3, 4}, ReadOf<int32_t, &PSrStream::ReadBool>()},
        {"ReadChar", {7}, ReadOf<char, &PSrStream::ReadChar>()},
        {"ReadShort", {1, 2}, ReadOf<int16_t, &PSrStream::ReadShort>()},
        {"ReadUShort", {1, 2}, ReadOf<uint16_t, &PSrStream::ReadUShort>()},
        {"ReadInt", {1, 2, 3, 4}, ReadOf<int32_t, &PSrStream::ReadInt>()},
        {"ReadLong", {1, 2, 3, 4}, ReadOf<int32_t, &PSrStream::ReadLong>()},
        {"ReadUInt", {1, 2, 3, 4}, ReadOf<uint32_t, &PSrStream::ReadUInt>()},
        {"ReadULong", {1, 2, 3, 4}, ReadOf<uint32_t, &PSrStream::ReadULong>()},
        {"ReadFloat", {1, 2, 3, 4}, ReadOf<float, &PSrStream::ReadFloat>()},
        {"ReadStr",
         {3, 0, 'a', 'b', 'c'},
         [](PSrStream& s, bool* untouched) {
             // For a string, untouched means it still has null text and zero length after the
             // read.
             PStr str;
             const int32_t rc = s.ReadStr(str);
             *untouched = str.Text() == nullptr && str.Length() == 0;
             return rc;
         }},
    };
    return table;
}

// Every prefix shorter than the full encoding is tried, down to zero bytes, in both orders. For
// example, ReadStr over 3,0,'a','b' can read its length but only two of the three characters, and
// it must still return kEndOfData with the string left empty.
TEST_F(SrStreamTest, ATruncatedValueAnswers212AtEveryLengthAndFillsNothing) {
    for (const TypedRead& t : TypedReads()) {
        for (size_t length = 0; length < t.stored.size(); ++length) {
            for (int32_t swap : {0, 1}) {
                SCOPED_TRACE(testing::Message() << t.name << " length " << length);
                ProbeStream lower(Bytes(t.stored.begin(), t.stored.begin() + length));
                PSrStream s(&lower, nullptr, nullptr, 0);
                s.SetSwap(swap);
                bool untouched = false;
                EXPECT_EQ(t.read(s, &untouched), kEndOfData);
                EXPECT_TRUE(untouched);
            }
        }
    }
}

// With maxPerRead set to 1, the lower stream yields a single byte per call. The position must end
// at the encoding's size, which shows that PSrStream kept reading until the value was whole.
TEST_F(SrStreamTest, ValuesArriveWholeFromALowerStreamThatDeliversOneByteAtATime) {
    for (const TypedRead& t : TypedReads()) {
        SCOPED_TRACE(t.name);
        ProbeStream lower(t.stored);
        lower.maxPerRead = 1;
        PSrStream s(&lower, nullptr, nullptr, 0);
        bool untouched = true;
        EXPECT_EQ(t.read(s, &untouched), kOk);
        EXPECT_EQ(lower.position, static_cast<int32_t>(t.stored.size()));
    }
}

TEST_F(SrStreamTest, ReadBytesNeedsEveryByte) {
    ProbeStream lower(Bytes{1, 2, 3, 4});
    PSrStream s(&lower, nullptr, nullptr, 0);
    uint8_t buffer[10];
    // Only 4 of the 10 requested bytes exist, so the read ends with kEndOfData rather than
    // returning a partial count. A zero-length request then succeeds.
    EXPECT_EQ(s.ReadBytes(buffer, 10), kEndOfData);
    EXPECT_EQ(s.ReadBytes(buffer, 0), kOk);
}

TEST_F(SrStreamTest, ALowerReadErrorIsPassedOn) {
    ProbeStream lower(Bytes{1, 2, 3, 4});
    lower.readError = kReadFailed;
    lower.failAfter = 2;
    PSrStream s(&lower, nullptr, nullptr, 0);
    int32_t v = 0;
    // The lower stream's own error code comes back unchanged instead of kEndOfData, and v keeps
    // its old value.
    EXPECT_EQ(s.ReadLong(&v), kReadFailed);
    EXPECT_EQ(v, 0);
}

TEST_F(SrStreamTest, AWriteTheLowerStreamTakesOnlyInPartFails) {
    ProbeStream full;
    // With a capacity of 3, the lower stream takes only three of a long's four bytes, and that
    // partial write counts as a failure.
    full.capacity = 3;
    PSrStream s(&full, nullptr, nullptr, 0);
    EXPECT_EQ(s.WriteLong(1), kWriteFailed);

    ProbeStream failing;
    // writeError makes the lower stream fail every write, so both a short and a length-prefixed
    // string report kWriteFailed.
    failing.writeError = kWriteFailed;
    PSrStream f(&failing, nullptr, nullptr, 0);
    EXPECT_EQ(f.WriteShort(1), kWriteFailed);
    EXPECT_EQ(f.WriteStr(PStr("abc")), kWriteFailed);
}

TEST_F(SrStreamTest, AWriteIsCompletedOverALowerStreamThatTakesLittleAtATime) {
    ProbeStream trickle;
    // With one byte taken per call, PSrStream must loop until all four bytes are placed. The
    // result matches the one-call layout.
    trickle.maxPerWrite = 1;
    PSrStream s(&trickle, nullptr, nullptr, 0);
    EXPECT_EQ(s.WriteLong(0x69A57FDA), kOk);
    EXPECT_EQ(trickle.bytes, Bytes({0xDA, 0x7F, 0xA5, 0x69}));
}

// A typed word is one call on the lower stream; after a short transfer the rest is asked for
// again until it has all passed.
TEST_F(SrStreamTest, ATypedWordTakesOneCallAndShortTransfersGoOnWithTheRest) {
    struct Case {
        int32_t perCall;
        std::vector<int32_t> counts;
    };
    // Each counts list records the size asked for in each lower call. For example, with 3 per call
    // a long asks for 4, gets 3, then asks for the remaining 1. With 1 per call it asks for 4, 3,
    // 2 and 1. Reads follow the same pattern.
    for (const Case& c : {Case{INT32_MAX, {4}}, Case{3, {4, 1}}, Case{1, {4, 3, 2, 1}}}) {
        SCOPED_TRACE(c.perCall);
        ProbeStream lower;
        lower.maxPerWrite = c.perCall;
        PSrStream w(&lower, nullptr, nullptr, 0);
        EXPECT_EQ(w.WriteLong(0x01020304), kOk);
        EXPECT_EQ(lower.writeSizes, c.counts);
        lower.maxPerRead = c.perCall;
        // The seek is done on the lower stream directly, so the same PSrStream w then reads back
        // what it just wrote.
        lower.Seek(0, 0);
        int32_t v = 0;
        EXPECT_EQ(w.ReadLong(&v), kOk);
        EXPECT_EQ(v, 0x01020304);
        EXPECT_EQ(lower.readSizes, c.counts);
    }
}

// GetInfo, Seek, Tell, Flush and GetUnderlying are answered by the lower stream: the 30-byte
// buffer gives size 30, and the seek moves the lower position. SetUnderlying sends later writes to
// the new stream.
TEST_F(SrStreamTest, BaseSlotsGoToTheLowerStream) {
    ProbeStream lower(Bytes(30, 0));
    PSrStream s(&lower, nullptr, nullptr, 0);
    PStreamInfo info{};
    EXPECT_EQ(s.GetInfo(&info), kOk);
    EXPECT_EQ(info.size, 30);
    EXPECT_EQ(s.Seek(12, 0), kOk);
    EXPECT_EQ(s.Tell(), 12);
    EXPECT_EQ(lower.position, 12);
    EXPECT_EQ(s.Flush(), kOk);
    EXPECT_EQ(s.GetSource(), nullptr);
    EXPECT_EQ(s.GetUnderlying(), &lower);

    ProbeStream other;
    EXPECT_EQ(s.SetUnderlying(&other), kOk);
    EXPECT_EQ(s.GetUnderlying(), &other);
    EXPECT_EQ(s.WriteChar('z'), kOk);
    EXPECT_EQ(other.bytes, Bytes({'z'}));
}

TEST_F(SrStreamTest, ReleaseThroughTheInterfaceIsReportedAndDoesNothing) {
    ProbeStream lower;
    PSrStream s(&lower, nullptr, nullptr, 0);
    ReportCounter reports;
    // Calling Release through the base interface produces one report and does not end the stream,
    // which can still write afterwards.
    static_cast<PBaseStream&>(s).Release();
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    EXPECT_EQ(s.WriteChar('a'), kOk);
}

TEST_F(SrStreamTest, ContextStartsEmptyAndKeepsWhatIsSet) {
    ProbeStream lower;
    PObjectIO* io = reinterpret_cast<PObjectIO*>(0x10);
    PSrStream s(&lower, io, nullptr, 7);
    int32_t current = -1, file = -1, mode = -1;
    // The versions and mode start at 0, while the IO and the extra value 7 come from the
    // constructor.
    s.GetVersions(&current, &file);
    s.GetMode(&mode);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(file, 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(s.GetRoot(), nullptr);
    EXPECT_EQ(s.GetBlockMap(), nullptr);
    EXPECT_EQ(s.GetSwap(), 0);
    EXPECT_EQ(s.GetObjectIO(), io);
    EXPECT_EQ(s.GetObserver(), nullptr);
    EXPECT_EQ(s.GetExtraValue(), 7);

    PAdb* adb = reinterpret_cast<PAdb*>(0x20);
    PFixedBlocks* map = reinterpret_cast<PFixedBlocks*>(0x30);
    s.SetRoot(adb);
    s.SetVersions(6, 4);
    s.SetMode(1);
    s.SetBlockMap(map);
    s.GetVersions(&current, &file);
    s.GetMode(&mode);
    EXPECT_EQ(s.GetRoot(), adb);
    EXPECT_EQ(current, 6);
    EXPECT_EQ(file, 4);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(s.GetBlockMap(), map);

    // The counter starts here, after the first SetRoot and SetBlockMap. Setting each of them again
    // produces one report apiece.
    ReportCounter reports;
    s.SetRoot(adb);
    s.SetBlockMap(map);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(2));
}

TEST_F(SrStreamTest, SwapHelpersReverseInPlace) {
    uint8_t two[] = {1, 2};
    uint8_t four[] = {1, 2, 3, 4};
    // Swap2 and Swap4 are static and reverse the given bytes in place.
    PSrStream::Swap2(two);
    PSrStream::Swap4(four);
    EXPECT_EQ(Bytes(two, two + 2), Bytes({2, 1}));
    EXPECT_EQ(Bytes(four, four + 4), Bytes({4, 3, 2, 1}));
}

// ---- user block

class RecordingObserver final : public PLoadObserver {
  public:
    // UserData records how many times it is called, whether the pointer was null and the length it
    // was given. It copies the data only when the pointer is non-null and the length is positive.
    // It returns answer, which lets a test choose what ReadUserBlock returns.
    int32_t UserData(const void* data, int32_t length) override {
        ++calls;
        sawNull = data == nullptr;
        seenLength = length;
        if (data != nullptr && length > 0) {
            seen.assign(static_cast<const uint8_t*>(data),
                        static_cast<const uint8_t*>(data) + length);
        }
        return answer;
    }
    void AdbLoaded(PAdb*) override {}
    void NodeLoaded(PNode*) override {}
    void LoadDone(int32_t, PAdb*) override {}
    // The remaining callbacks do nothing, and ChooseValueStore always answers kValueSkip.
    int32_t ChooseValueStore(const PLspvInfo*) override { return kValueSkip; }
    int32_t ReadValue(const PLspvInfo*, PStream*) override { return kOk; }

    int32_t answer = kOk;
    int calls = 0;
    bool sawNull = false;
    // seenLength starts at -99 so that a call made with length 0 can be told apart from no call.
    int32_t seenLength = -99;
    Bytes seen;
};

TEST_F(SrStreamTest, UserBlockRoundTripsAndIsHandedOver) {
    uint8_t block[] = {9, 8, 7};
    ProbeStream lower;
    PSrStream w(&lower, nullptr, nullptr, 0);
    w.SetSwap(1);
    w.SetUserBlock(block, 3);
    EXPECT_EQ(w.WriteUserBlock(), kOk);
    // With swap 1, the length 3 is a four-byte word written as 0,0,0,3, followed by the block's
    // raw bytes.
    EXPECT_EQ(lower.bytes, Bytes({0, 0, 0, 3, 9, 8, 7}));

    lower.position = 0;
    RecordingObserver observer;
    observer.answer = 5;
    PSrStream r(&lower, nullptr, &observer, 0);
    r.SetSwap(1);
    EXPECT_EQ(r.ReadUserBlock(), 5);  // the observer's answer
    EXPECT_EQ(observer.seen, Bytes({9, 8, 7}));
    void* data = nullptr;
    int32_t length = 0;
    // TakeUserBlock passes ownership of the read block to the caller, who frees it with delete[].
    // A second take gives null and 0.
    r.TakeUserBlock(&data, &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + 3),
              Bytes({9, 8, 7}));
    delete[] static_cast<uint8_t*>(data);
    r.TakeUserBlock(&data, &length);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0);
}

TEST_F(SrStreamTest, EmptyUserBlockIsOneWordAndTellsTheObserverNullAndZero) {
    ProbeStream lower;
    PSrStream w(&lower, nullptr, nullptr, 0);
    EXPECT_EQ(w.WriteUserBlock(), kOk);
    // An empty block is written as a single zero length word.
    EXPECT_EQ(lower.bytes, Bytes({0, 0, 0, 0}));

    lower.position = 0;
    RecordingObserver observer;
    PSrStream r(&lower, nullptr, &observer, 0);
    EXPECT_EQ(r.ReadUserBlock(), kOk);
    // The observer is still called once with null and 0. Without an observer, the same read simply
    // returns kOk.
    EXPECT_EQ(observer.calls, 1);
    EXPECT_TRUE(observer.sawNull);
    EXPECT_EQ(observer.seenLength, 0);
    EXPECT_EQ(lower.position, 4);

    lower.position = 0;
    PSrStream alone(&lower, nullptr, nullptr, 0);
    EXPECT_EQ(alone.ReadUserBlock(), kOk);
}

TEST_F(SrStreamTest, UserBlockReadAndNotTakenIsFreedWithTheStream) {
    // The length word 2,0,0,0 is read in host order with swap 0, so the block holds the two bytes
    // that follow it.
    ProbeStream lower(Bytes{2, 0, 0, 0, 1, 2});
    {
        PSrStream r(&lower, nullptr, nullptr, 0);
        EXPECT_EQ(r.ReadUserBlock(), kOk);
    }  // the leak checker sees the block freed here
    lower.position = 0;
    uint8_t borrowed[] = {1};
    PSrStream r(&lower, nullptr, nullptr, 0);
    // A block set by the caller is not freed by the stream when a read replaces it.
    r.SetUserBlock(borrowed, 1);  // borrowed blocks stay the caller's
    EXPECT_EQ(r.ReadUserBlock(), kOk);
    EXPECT_EQ(borrowed[0], 1);
}

TEST_F(SrStreamTest, UserBlockLongerThanTheStreamHoldsEndsWith212) {
    ProbeStream lower(Bytes{0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3});  // 2^31 - 1 claimed
    RecordingObserver observer;
    PSrStream r(&lower, nullptr, &observer, 0);
    // The claimed length is larger than the three bytes that follow it, so the read fails with
    // kEndOfData before the observer is called, and nothing is left to take.
    EXPECT_EQ(r.ReadUserBlock(), kEndOfData);
    EXPECT_EQ(observer.calls, 0);
    void* data = reinterpret_cast<void*>(1);
    int32_t length = -1;
    r.TakeUserBlock(&data, &length);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0);
}

TEST_F(SrStreamTest, UserBlockOverAStreamOfUnknownSizeEndsWith212) {
    // The claimed length is far beyond the data; memory grows only with what arrives.
    ProbeStream lower(Bytes{0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3});
    // Without a known size, the length check cannot reject the block up front, so the read fails
    // only when the data runs out.
    lower.sizeKnown = false;
    PSrStream r(&lower, nullptr, nullptr, 0);
    EXPECT_EQ(r.ReadUserBlock(), kEndOfData);

    const int32_t n = 141328;  // more than two pieces of the growing block
    Bytes big(4);
    // n is copied in host order, which is little-endian, so a stream with swap 0 reads it back as
    // 141328.
    std::memcpy(big.data(), &n, 4);
    for (int i = 0; i < n; ++i) big.push_back(static_cast<uint8_t>(i * 7));
    ProbeStream unsized(big);
    unsized.sizeKnown = false;
    RecordingObserver observer;
    PSrStream s(&unsized, nullptr, &observer, 0);
    EXPECT_EQ(s.ReadUserBlock(), kOk);
    EXPECT_EQ(observer.seen, Bytes(big.begin() + 4, big.end()));
}

TEST_F(SrStreamTest, NegativeUserBlockLengthReadsNothingAndIsAnEmptyBlockToTheObserver) {
    // These bytes form the little-endian word -2. Only that length word is consumed, leaving the
    // position at 4.
    ProbeStream lower(Bytes{0xFE, 0xFF, 0xFF, 0xFF, 1});
    RecordingObserver observer;
    PSrStream r(&lower, nullptr, &observer, 0);
    EXPECT_EQ(r.ReadUserBlock(), kOk);
    EXPECT_TRUE(observer.sawNull);
    EXPECT_EQ(observer.seenLength, 0);  // a host may size a copy by it
    EXPECT_EQ(lower.position, 4);
    void* data = nullptr;
    int32_t length = 5;
    // Taking after a negative length still gives a length of 0.
    r.TakeUserBlock(&data, &length);
    EXPECT_EQ(length, 0);
}

}  // namespace
