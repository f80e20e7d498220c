// The stored form of PStr: a 16-bit length, then the characters without terminator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c_str.h"
#include "p_fake_osal.h"
#include "p_probe_stream.h"
#include "p_report_counter.h"
#include "p_result.h"
#include "srstr.h"

namespace {

using Bytes = std::vector<uint8_t>;

class StrStoredTest : public ::testing::Test {
  protected:
    // Writes s through a PSrStream onto a ProbeStream and returns the bytes it took. With swap 0
    // the length's low byte comes first, and with swap 1 its high byte comes first, as the cases
    // below show.
    Bytes Stored(const PStr& s, int32_t swap) {
        ProbeStream out;
        PSrStream w(&out, nullptr, nullptr, 0);
        w.SetSwap(swap);
        EXPECT_EQ(s.Write(&w), kOk);
        return out.bytes;
    }
    // Reads a string from bytes; *consumed receives how many bytes the read took.
    int32_t ReadBack(const Bytes& bytes, int32_t swap, PStr* s, int32_t* consumed = nullptr) {
        ProbeStream in(bytes);
        PSrStream r(&in, nullptr, nullptr, 0);
        r.SetSwap(swap);
        const int32_t rc = s->Read(&r);
        if (consumed != nullptr) *consumed = in.position;
        return rc;
    }
    // InstallFakeOsal runs as each fixture is made, before the test body.
    FakeOsal& osal = InstallFakeOsal();
};

TEST_F(StrStoredTest, StoredFormIsTheLengthAndTheCharactersInEitherOrder) {
    struct Case {
        const char* text;
        Bytes plain;
        Bytes swapped;
    };
    const Case cases[] = {
        {"abc", {3, 0, 'a', 'b', 'c'}, {0, 3, 'a', 'b', 'c'}},
        {"", {0, 0}, {0, 0}},
        {nullptr, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        for (int32_t swap : {0, 1}) {
            SCOPED_TRACE(testing::Message() << (c.text ? c.text : "null") << " swap " << swap);
            const PStr s(c.text);
            const Bytes stored = Stored(s, swap);
            EXPECT_EQ(stored, swap == 0 ? c.plain : c.swapped);
            PStr back;
            EXPECT_EQ(ReadBack(stored, swap, &back), kOk);
            EXPECT_EQ(back == s, 1);
            EXPECT_EQ(back.Length(), s.Length());
        }
    }
}

TEST_F(StrStoredTest, AReadStringGetsTenSpareBytes) {
    PStr back;
    EXPECT_EQ(ReadBack({3, 0, 'x', 'y', 'z'}, 0, &back), kOk);
    // Three characters get a capacity of 13, ten more than the length.
    EXPECT_EQ(back.Capacity(), 13);
    EXPECT_STREQ(back.Text(), "xyz");
}

TEST_F(StrStoredTest, ALengthOfZeroOrBelowGivesTheEmptyStringAndReadsNoMore) {
    // Read as a signed 16-bit length, 0xFFFF is -1 and 0x8000 is -32768. Like 0, they give the
    // empty string and leave the 'a' unread, so only the two length bytes are consumed.
    for (const Bytes& stored : {Bytes{0, 0, 'a'}, Bytes{0xFF, 0xFF, 'a'}, Bytes{0, 0x80, 'a'}}) {
        PStr back;
        int32_t consumed = 0;
        EXPECT_EQ(ReadBack(stored, 0, &back, &consumed), kOk);
        EXPECT_EQ(back.Text(), nullptr);
        EXPECT_EQ(back.Length(), 0);
        EXPECT_EQ(consumed, 2);
    }
}

TEST_F(StrStoredTest, ALengthBeyondWhatAStringHoldsIsRefused) {
    for (int32_t length : {PStr::kMaxLength + 1, INT16_MAX}) {
        // The length is stored low byte first, so INT16_MAX, which is 32767, gives the bytes 0xFF
        // and 0x7F.
        Bytes stored = {static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)};
        stored.resize(2 + length, 'q');
        PStr back;
        EXPECT_EQ(ReadBack(stored, 0, &back), kAbsent);
        EXPECT_EQ(back.Text(), nullptr);
        EXPECT_EQ(back.Length(), 0);
    }
    // kMaxLength itself is the longest length that is accepted.
    Bytes longest = {static_cast<uint8_t>(PStr::kMaxLength & 0xFF),
                     static_cast<uint8_t>(PStr::kMaxLength >> 8)};
    longest.resize(2 + PStr::kMaxLength, 'q');
    PStr back;
    EXPECT_EQ(ReadBack(longest, 0, &back), kOk);
    EXPECT_EQ(back.Length(), PStr::kMaxLength);
}

TEST_F(StrStoredTest, CharactersCutShortAnswer212AndLeaveTheStringEmpty) {
    const Bytes stored = {5, 0, 'a', 'b', 'c', 'd', 'e'};
    // Every prefix of the 7-byte record must fail with kEndOfData, from none of it up to the
    // length with only four of its five characters.
    for (size_t length = 0; length < stored.size(); ++length) {
        PStr back;
        EXPECT_EQ(ReadBack(Bytes(stored.begin(), stored.begin() + length), 0, &back), kEndOfData);
        EXPECT_EQ(back.Text(), nullptr);
        EXPECT_EQ(back.Length(), 0);
    }
}

TEST_F(StrStoredTest, AZeroByteAmongTheCharactersEndsTheText) {
    PStr back;
    ReportCounter reports;
    // The stored length says four, but the text ends at the zero byte, so two characters remain
    // and nothing is reported.
    EXPECT_EQ(ReadBack({4, 0, 'a', 'b', 0, 'd'}, 0, &back), kOk);
    EXPECT_EQ(reports.Count(), 0);
    EXPECT_EQ(back.Length(), 2);
    EXPECT_EQ(back == "ab", 1);
}

TEST_F(StrStoredTest, ReadingIntoAStringWithABufferIsReportedAndFreesIt) {
    PStr s("previous");
    ReportCounter reports;
    // Reading over a string that already holds text replaces it with the read text, and the number
    // of reports must match ReportCounter::Expected(1) for this build.
    EXPECT_EQ(ReadBack({1, 0, 'n'}, 0, &s), kOk);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    EXPECT_EQ(s == "n", 1);
}

}  // namespace
