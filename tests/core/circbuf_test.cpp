/*
 * Tests PCircBuffer on one thread: its capacity, writes that wrap past the end, writes larger than
 * the free space, sizes at and beyond the limits, and reads after Close. Each TEST_P runs once
 * with the second constructor argument at 0 and once at 1. Write stores no more than GetFree
 * bytes, and Read returns the stored bytes in order. ReportCounter counts the reports raised by
 * bad calls, and ReportCounter::Expected(1) is compared as the count for one report. Buffers built
 * with 1 return what is left after Close, and buffers built with 0 report a read on an empty
 * buffer.
 */
#include "circbuf.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "i_eng.h"
#include "osal_imp.h"
#include "p_report_counter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Byte i is i*31+seed cut to 8 bits, so seed 1 gives 1, 32, 63, 94 and so on; different seeds make
// different pieces, so bytes out of order or from the wrong write show up.
Bytes Pattern(int n, int seed) {
    Bytes bytes(n);
    for (int i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed);
    return bytes;
}

// The test parameter is passed as the buffer's second constructor argument; SetUp installs the
// process OS layer before any buffer in the test is built.
class CircBufferTest : public ::testing::TestWithParam<int32_t> {
  protected:
    void SetUp() override { SetGlobalOsal(ProcessOsal()); }
    int32_t Shared() const { return GetParam(); }
};

TEST_P(CircBufferTest, TakesAWriteOfItsWholeSize) {
    PCircBuffer buffer(8192, Shared());
    const Bytes bytes = Pattern(8192, 1);
    EXPECT_EQ(buffer.GetSize(), 8192);
    EXPECT_EQ(buffer.GetFree(), 8192);
    EXPECT_EQ(buffer.Write(bytes.data(), 8192), 8192);
    EXPECT_EQ(buffer.GetFree(), 0);
    EXPECT_EQ(buffer.GetUsed(), 8192);
    Bytes out(8192);
    EXPECT_EQ(buffer.Read(out.data(), 8192), 8192);
    EXPECT_EQ(out, bytes);
    EXPECT_EQ(buffer.GetUsed(), 0);
}

TEST_P(CircBufferTest, WritesWrapAtTheEndAndReadBackInOrder) {
    PCircBuffer buffer(8192, Shared());
    const Bytes first = Pattern(5000, 3);
    const Bytes second = Pattern(5000, 7);
    EXPECT_EQ(buffer.Write(first.data(), 5000), 5000);
    Bytes out(7000);
    // After 5000 in and 3000 out, 2000 bytes stay stored and the write position sits at 5000,
    // leaving 6192 free, enough for the next 5000.
    EXPECT_EQ(buffer.Read(out.data(), 3000), 3000);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3000), Bytes(first.begin(), first.begin() + 3000));
    EXPECT_EQ(buffer.Write(second.data(), 5000), 5000);  // 3192 at the end, 1808 at the start
    // This read spans the wrap: first the 2000 left of the first write, then all 5000 of the
    // second, which is split between the end of the ring and offset 0.
    EXPECT_EQ(buffer.Read(out.data(), 7000), 7000);
    Bytes expected(first.begin() + 3000, first.end());
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(out, expected);
    EXPECT_EQ(buffer.GetFree(), 8192);
}

TEST_P(CircBufferTest, AWriteLargerThanTheFreeSpaceStoresOnlyTheFreeSpace) {
    PCircBuffer buffer(100, Shared());
    const Bytes bytes = Pattern(150, 5);
    ReportCounter reports;
    // Only the first 100 of the 150 bytes are stored, and the overflow raises exactly one report.
    EXPECT_EQ(buffer.Write(bytes.data(), 150), 100);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    Bytes out(100);
    EXPECT_EQ(buffer.Read(out.data(), 100), 100);
    EXPECT_EQ(out, Bytes(bytes.begin(), bytes.begin() + 100));
}

// The ring holds 7 bytes; each round writes up to 5 bytes, capped by free space, and reads 1 to 4
// bytes, capped by what is used. Round 3, for example, offers a 4-byte piece and reads up to 4.
// The bytes read, joined, must equal the stored prefixes, joined.
TEST_P(CircBufferTest, ManySmallPiecesCycleThroughTheRing) {
    PCircBuffer buffer(7, Shared());
    Bytes written, read;
    for (int round = 0; round < 50; ++round) {
        const Bytes piece = Pattern(1 + round % 7, round);
        const int32_t stored = buffer.Write(
            piece.data(), Min<int32_t>(Min<int32_t>(5, piece.size()), buffer.GetFree()));
        written.insert(written.end(), piece.begin(), piece.begin() + stored);
        uint8_t out[7];
        const int32_t got = buffer.Read(out, Min(buffer.GetUsed(), 1 + round % 4));
        read.insert(read.end(), out, out + got);
    }
    uint8_t rest[7];
    // Drains whatever the 50 rounds left behind, so the two byte lists can be compared whole.
    const int32_t got = buffer.Read(rest, buffer.GetUsed());
    read.insert(read.end(), rest, rest + got);
    EXPECT_EQ(read, written);
}

TEST_P(CircBufferTest, SmallestAndLargestSizesAreAllowed) {
    ReportCounter reports;
    PCircBuffer smallest(1, Shared());
    PCircBuffer largest(PCircBuffer::kMaxSize, Shared());
    EXPECT_EQ(reports.Count(), 0);
    EXPECT_EQ(smallest.GetSize(), 1);
    // A buffer of kMaxSize has 65535 free bytes, and neither extreme raises a report.
    EXPECT_EQ(largest.GetFree(), 65535);
    const uint8_t byte = 42;
    EXPECT_EQ(smallest.Write(&byte, 1), 1);
    uint8_t out = 0;
    EXPECT_EQ(smallest.Read(&out, 1), 1);
    EXPECT_EQ(out, 42);
}

TEST_P(CircBufferTest, SizesOutOfRangeAreReportedAndHoldNothing) {
    // 0, 65536 and -1 each raise one report and leave a buffer of size 0 with no free space; Close
    // is still called on it.
    for (int32_t size : {0, 65536, -1}) {
        ReportCounter reports;
        PCircBuffer buffer(size, Shared());
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
        EXPECT_EQ(buffer.GetSize(), 0);
        EXPECT_EQ(buffer.GetFree(), 0);
        buffer.Close();
    }
}

INSTANTIATE_TEST_SUITE_P(SharedAndNot, CircBufferTest, ::testing::Values(0, 1));

// Closed and empty, a read of 10 returns 0 straight away.
TEST(CircBufferShared, AReadOnAnEmptyClosedBufferReturnsAtOnce) {
    SetGlobalOsal(ProcessOsal());
    PCircBuffer buffer(64, 1);
    buffer.Close();
    uint8_t out[10];
    EXPECT_EQ(buffer.Read(out, 10), 0);
}

// 40 stored, then closed: a read asking for 100 gets the 40 and returns.
TEST(CircBufferShared, AReadReturnsWhatIsLeftOnceClosed) {
    SetGlobalOsal(ProcessOsal());
    PCircBuffer buffer(64, 1);
    const Bytes bytes = Pattern(40, 9);
    buffer.Write(bytes.data(), 40);
    buffer.Close();
    Bytes out(100);
    EXPECT_EQ(buffer.Read(out.data(), 100), 40);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 40), bytes);
}

// With 0, a read takes what is there in one pass (10 of the 20 asked). A read on an empty buffer
// returns 0 and raises one report.
TEST(CircBufferUnshared, AReadMakesOnePassAndAnEmptyReadIsReported) {
    SetGlobalOsal(ProcessOsal());
    PCircBuffer buffer(64, 0);
    const Bytes bytes = Pattern(10, 2);
    buffer.Write(bytes.data(), 10);
    Bytes out(20);
    EXPECT_EQ(buffer.Read(out.data(), 20), 10);
    ReportCounter reports;
    EXPECT_EQ(buffer.Read(out.data(), 20), 0);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
}

}  // namespace
