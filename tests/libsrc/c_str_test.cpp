#include "c_str.h"

#include <gtest/gtest.h>

#include <string>

#include "p_fake_osal.h"
#include "p_report_counter.h"

namespace {

class StrTest : public ::testing::Test {
  protected:
    void SetUp() override { osal.calls = 0; }
    FakeOsal& osal = InstallFakeOsal();
};

TEST_F(StrTest, EmptyFormsHaveNoBufferAndCompareEqual) {
    PStr byDefault;
    PStr fromNull(static_cast<const char*>(nullptr));
    PStr fromEmpty("");
    PStr fromNoBytes("abc", 0);
    EXPECT_EQ(osal.calls, 0);  // empty sources touch no characters
    for (const PStr* s : {&byDefault, &fromNull, &fromEmpty, &fromNoBytes}) {
        EXPECT_EQ(s->Text(), nullptr);
        EXPECT_EQ(s->Length(), 0);
        EXPECT_EQ(s->Capacity(), 0);
        EXPECT_EQ(*s == "", 1);
        EXPECT_EQ(*s != "", 0);
        EXPECT_EQ(*s == byDefault, 1);
        EXPECT_EQ(*s == fromEmpty, 1);
    }
}

TEST_F(StrTest, EmptiedBufferEqualsStringWithoutBuffer) {
    PStr kept("abc");
    kept = "";
    ASSERT_NE(kept.Text(), nullptr);
    EXPECT_EQ(kept == PStr(), 1);
    EXPECT_EQ(PStr() == kept, 1);
    EXPECT_EQ(kept == "x", 0);
    EXPECT_EQ(PStr() == PStr("x"), 0);
}

struct CapacityCase {
    int before;    // length of the text assigned first (0: none)
    int assigned;  // length of the text assigned then
    int capacity;  // capacity afterwards
    bool sameBuffer;
};

TEST_F(StrTest, AssignmentReusesABufferOnlyWhenTextAndTerminatorAreShorter) {
    const CapacityCase cases[] = {
        {0, 3, 14, false},    // a new buffer: length + 11
        {3, 11, 14, true},    // 12 < 14 fits
        {3, 12, 14, true},    // 13 < 14 fits
        {3, 13, 24, false},   // 14 == 14 does not fit
        {11, 2, 22, true},    // shorter texts reuse the buffer
        {245, 0, 256, true},  // emptying keeps a buffer of 256 bytes
        {246, 0, 0, false},   // and frees one of 257
    };
    for (const CapacityCase& c : cases) {
        PStr s;
        if (c.before > 0) s = std::string(c.before, 'a').c_str();
        const char* before = s.Text();
        const std::string text(c.assigned, 'b');
        s = text.c_str();
        EXPECT_EQ(s.Length(), c.assigned) << c.before << " then " << c.assigned;
        EXPECT_EQ(s.Capacity(), c.capacity) << c.before << " then " << c.assigned;
        EXPECT_EQ(s.Text() == before, c.sameBuffer) << c.before << " then " << c.assigned;
        if (c.capacity == 0) {
            EXPECT_EQ(s.Text(), nullptr);
        } else {
            EXPECT_EQ(std::string(s.Text()), text);
        }
    }
}

TEST_F(StrTest, CopiesOwnTheirBuffers) {
    PStr a("name");
    PStr b(a);
    PStr c;
    c = a;
    EXPECT_NE(a.Text(), b.Text());
    EXPECT_NE(a.Text(), c.Text());
    a = "other";
    EXPECT_EQ(b == "name", 1);
    EXPECT_EQ(c == "name", 1);
    EXPECT_EQ(b.Capacity(), 15);
}

TEST_F(StrTest, AssignmentFromItselfOrItsOwnTextKeepsTheText) {
    PStr s("abcdef");
    const char* buffer = s.Text();
    const PStr& same = s;  // through a reference, so that the compiler lets the test do it
    s = same;
    EXPECT_EQ(s.Text(), buffer);
    EXPECT_EQ(s == "abcdef", 1);
    s = s.Text() + 2;  // a text inside the buffer it is copied into
    EXPECT_EQ(s == "cdef", 1);
    EXPECT_EQ(s.Length(), 4);
    s = s.Text();
    EXPECT_EQ(s == "cdef", 1);
}

TEST_F(StrTest, EqualityComparesWholeTexts) {
    PStr s("abc");
    EXPECT_EQ(s == "abc", 1);
    EXPECT_EQ(s == "abd", 0);
    EXPECT_EQ(s == "ab", 0);
    EXPECT_EQ(s == "abcd", 0);
    EXPECT_EQ(s == "ABC", 0);
    EXPECT_EQ(s != "abd", 1);
    EXPECT_EQ(s == PStr("abc"), 1);
    EXPECT_EQ(s == PStr(), 0);
}

TEST_F(StrTest, ComparingWithNullIsReportedAndTreatedAsEmpty) {
    ReportCounter reports;
    EXPECT_EQ(PStr() == static_cast<const char*>(nullptr), 1);
    EXPECT_EQ(PStr("a") == static_cast<const char*>(nullptr), 0);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(2));
}

TEST_F(StrTest, ConcatenationJoinsAndLeavesTheLeftOperand) {
    const PStr left("ab");
    const PStr empty;
    struct Case {
        const PStr& a;
        const char* b;
        const char* expected;
    };
    const Case cases[] = {
        {left, "cd", "abcd"}, {left, nullptr, "ab"}, {left, "", "ab"},
        {empty, "cd", "cd"},  {empty, nullptr, ""},
    };
    for (const Case& c : cases) {
        PStr joined = c.a + c.b;
        EXPECT_EQ(joined == c.expected, 1) << c.expected;
        PStr joinedStr = c.a + PStr(c.b);
        EXPECT_EQ(joinedStr == c.expected, 1) << c.expected;
        const int n = static_cast<int>(std::string(c.expected).size());
        EXPECT_EQ(joined.Length(), n);
        EXPECT_EQ(joined.Capacity(), n == 0 ? 0 : n + 11) << c.expected;
    }
    EXPECT_EQ(left == "ab", 1);
    EXPECT_EQ(left.Capacity(), 13);
}

TEST_F(StrTest, ByteConstructorCopiesAndTerminates) {
    const char bytes[] = {'x', 'y', 'z', 'w'};
    PStr s(bytes, 3);
    EXPECT_EQ(s.Length(), 3);
    EXPECT_EQ(s.Capacity(), 13);
    EXPECT_EQ(s == "xyz", 1);
    EXPECT_EQ(PStr(bytes, -1).Text(), nullptr);
}

// A zero byte among the given bytes breaks the constructor's rule, reported even when the bytes
// are not taken; one that is taken breaks the string's invariant as well.
TEST_F(StrTest, ByteConstructorReportsNullBytesAndZeroBytes) {
    std::string tooLong(PStr::kMaxLength + 1, 'l');
    tooLong[7] = '\0';
    struct Case {
        const char* bytes;
        int n;
        int reports;
        bool empty;  // no buffer, length 0
    };
    const Case cases[] = {
        {nullptr, 4, 1, true},
        {"abc", 3, 0, false},
        {"a\0b", 3, 2, false},
        {"ab\0", 3, 2, false},  // the last byte given
        {"ab\0", 2, 0, false},  // the terminator after the given bytes is not among them
        {tooLong.data(), PStr::kMaxLength + 1, 2, true},  // too long as well: refused
    };
    for (const Case& c : cases) {
        ReportCounter reports;
        PStr s(c.bytes, c.n);
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(c.reports)) << c.n;
        EXPECT_EQ(s.Text() == nullptr && s.Length() == 0, c.empty) << c.n;
    }
}

// Texts longer than the 16-bit fields take are refused, each reported as the caller's fault;
// nothing wraps, nothing overruns.
TEST_F(StrTest, TextsBeyondTheLongestAreRefusedReportedAndTheStringStaysAsItWas) {
    const std::string longest(PStr::kMaxLength, 'l');
    const std::string tooLong(PStr::kMaxLength + 1, 't');
    const std::string wrapping(70000, 'w');
    ReportCounter reports;

    PStr s(longest.c_str());
    EXPECT_EQ(s.Length(), PStr::kMaxLength);
    EXPECT_EQ(s.Capacity(), INT16_MAX);
    PStr fits = PStr("a") + std::string(PStr::kMaxLength - 1, 'b').c_str();
    EXPECT_EQ(fits.Length(), PStr::kMaxLength);
    EXPECT_EQ(reports.Count(), 0);

    PStr kept("kept");
    for (const std::string* text : {&tooLong, &wrapping}) {
        reports.Reset();
        kept = text->c_str();
        EXPECT_EQ(kept == "kept", 1);
        EXPECT_EQ(kept.Length(), 4);
        EXPECT_EQ(PStr(text->c_str()).Text(), nullptr);
        EXPECT_EQ(PStr(text->data(), static_cast<int>(text->size())).Text(), nullptr);
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(3)) << text->size();
    }

    reports.Reset();
    PStr joined = s + "x";
    EXPECT_EQ(joined.Length(), PStr::kMaxLength);
    EXPECT_EQ(joined == s, 1);
    PStr half(std::string(PStr::kMaxLength / 2 + 1, 'h').c_str());
    PStr doubled = half + half;
    EXPECT_EQ(doubled == half, 1);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(2));
}

}  // namespace
