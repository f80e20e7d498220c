/*
 * Tests the stream classes: PMemStream over a fixed buffer, PLmtStream as a window of a lower
 * stream, CopyStream and PTmpStream over a temporary file. ExpectStreamContract runs shared checks
 * on streams built by factory functions such as FilledMemory. ProbeStream is a lower stream that
 * records its position, read sizes and releases, and can be made to refuse, fail or take little.
 * VarStrTest makes a FakeOsal the global OS layer. TmpStreamTest installs one too, but makes the
 * process's real layer global so that real files are made.
 */
#include "var_str.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "i_eng.h"
#include "osal_imp.h"
#include "p_fake_osal.h"
#include "p_probe_stream.h"
#include "p_report_counter.h"
#include "p_result.h"
#include "p_stream_contract.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Consecutive bytes, for example Sequence(4, 1) gives {1, 2, 3, 4}. The values wrap past 255
// because they are uint8_t.
Bytes Sequence(int n, int first = 0) {
    Bytes bytes(n);
    std::iota(bytes.begin(), bytes.end(), static_cast<uint8_t>(first));
    return bytes;
}

class VarStrTest : public ::testing::Test {
  protected:
    void SetUp() override { SetGlobalOsal(&osal); }
    FakeOsal& osal = InstallFakeOsal();
};

// Streams end through Release; tests hold them this way.
struct Releaser {
    // The unique_ptr's deleter calls Release instead of delete.
    void operator()(PStream* s) const { s->Release(); }
};
using Owned = std::unique_ptr<PStream, Releaser>;

PStream* FilledMemory(const Bytes& content) {
    PMemStream* s = new PMemStream(static_cast<int32_t>(content.size()));
    int32_t taken = 0;
    // An empty stream is left unwritten. The seek back lets the contract's reads start at byte 0.
    if (!content.empty()) s->Write(content.data(), static_cast<int32_t>(content.size()), &taken);
    s->Seek(0, 0);
    return s;
}

// A window over the middle of a larger memory stream: 7 bytes before, 5 after.
PStream* WindowOverMemory(const Bytes& content) {
    // The surrounding bytes, 200..206 before and 0xAA after, differ from test content, so a window
    // that reads past its ends shows it.
    Bytes around = Sequence(7, 200);
    around.insert(around.end(), content.begin(), content.end());
    around.insert(around.end(), 5, 0xAA);
    PStream* lower = FilledMemory(around);
    lower->Seek(7, 0);
    // Third argument 1: the window releases the memory stream when it is released itself.
    return new PLmtStream(lower, static_cast<int32_t>(content.size()), 1);
}

TEST_F(VarStrTest, MemoryStreamKeepsTheStreamContract) {
    ExpectStreamContract(
        {"memory", FilledMemory, nullptr, kOk, StreamContract::FromEnd::kBackward});
}

TEST_F(VarStrTest, WindowKeepsTheStreamContract) {
    ExpectStreamContract(
        {"window", WindowOverMemory, nullptr, kOk, StreamContract::FromEnd::kBackward});
}

TEST_F(VarStrTest, WindowOverWindowKeepsTheStreamContract) {
    auto make = [](const Bytes& content) -> PStream* {
        Bytes around = Sequence(3, 100);
        around.insert(around.end(), content.begin(), content.end());
        around.insert(around.end(), 4, 0xBB);
        PStream* outer = WindowOverMemory(around);
        // Positions the outer window at its byte 3, which is byte 10 of the memory below it, where
        // the inner window starts.
        outer->Seek(3, 0);
        return new PLmtStream(outer, static_cast<int32_t>(content.size()), 1);
    };
    ExpectStreamContract(
        {"window over window", make, nullptr, kOk, StreamContract::FromEnd::kBackward});
}

TEST_F(VarStrTest, MemoryStreamReadsFourAtATime) {
    Owned s(new PMemStream(10));
    const Bytes ten = Sequence(10, 1);
    int32_t taken = 0;
    EXPECT_EQ(s->Write(ten.data(), 10, &taken), kOk);
    EXPECT_EQ(taken, 10);
    EXPECT_EQ(s->Seek(0, 0), kOk);
    // Ten bytes read four at a time: 4, 4 and then the last 2.
    const Bytes expected[] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10}};
    for (const Bytes& piece : expected) {
        uint8_t buffer[4] = {};
        int32_t delivered = 0;
        EXPECT_EQ(s->Read(buffer, 4, &delivered), kOk);
        EXPECT_EQ(Bytes(buffer, buffer + delivered), piece);
    }
    uint8_t buffer[4];
    // Preset to a nonzero value to show that the read at the end sets it back to 0.
    int32_t delivered = 7;
    EXPECT_EQ(s->Read(buffer, 4, &delivered), kEndOfData);
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(s->Tell(), 10);
}

struct SeekCase {
    int32_t from;
    int32_t offset;
    int32_t origin;
    int32_t to;
};

TEST_F(VarStrTest, MemoryStreamSeeksAreClampedAndOrigin1CountsBack) {
    // Origin 0 counts from the start, 1 back from the end (3 gives 10 - 3 = 7) and 2 from the
    // current place (4 - 2 = 2). Results are clamped to 0..10, so 7 + 50 gives 10 and 10 - 11
    // gives 0. Each seek still answers kOk.
    const SeekCase cases[] = {
        {0, 3, 1, 7},  {0, -5, 0, 0},  {7, 50, 2, 10},        {4, -2, 2, 2}, {4, 0, 1, 10},
        {4, 11, 1, 0}, {4, 10, 0, 10}, {4, INT32_MAX, 2, 10}, {4, 5, 9, 5},  // any other origin
                                                                             // counts back from the
                                                                             // end, like 1
    };
    Owned s(new PMemStream(10));
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " " << c.offset << " " << c.origin);
        // Each case starts from an absolute seek to its own starting point.
        s->Seek(c.from, 0);
        EXPECT_EQ(s->Seek(c.offset, c.origin), kOk);
        EXPECT_EQ(s->Tell(), c.to);
    }
}

TEST_F(VarStrTest, MemoryStreamNeverGrows) {
    Owned s(new PMemStream(10));
    const Bytes twelve = Sequence(12);
    int32_t taken = 0;
    EXPECT_EQ(s->Write(twelve.data(), 12, &taken), kOk);
    // Writing stops at the buffer's end but still answers kOk. The second write, already at
    // position 10, takes nothing.
    EXPECT_EQ(taken, 10);
    EXPECT_EQ(s->Write(twelve.data(), 12, &taken), kOk);
    EXPECT_EQ(taken, 0);
    PStreamInfo info{};
    EXPECT_EQ(s->GetInfo(&info), kOk);
    EXPECT_EQ(info.writable, 1);
    EXPECT_EQ(info.seekable, 1);
    EXPECT_EQ(info.size, 10);
}

TEST_F(VarStrTest, EmptyMemoryStreamIsValidAndNegativeSizeIsRefused) {
    Owned empty(new PMemStream(0));
    PStreamInfo info{};
    EXPECT_EQ(empty->GetInfo(&info), kOk);
    EXPECT_EQ(info.size, 0);

    ReportCounter reports;
    // A negative size is reported once, then treated as 0, so writes take nothing.
    Owned negative(new PMemStream(-4));
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    EXPECT_EQ(negative->GetInfo(&info), kOk);
    EXPECT_EQ(info.size, 0);
    uint8_t byte = 1;
    int32_t taken = 5;
    EXPECT_EQ(negative->Write(&byte, 1, &taken), kOk);
    EXPECT_EQ(taken, 0);
}

TEST_F(VarStrTest, LeafStreamsRefuseALowerStream) {
    Owned memory(new PMemStream(4));
    Owned lower(new PMemStream(4));
    // A memory stream has no lower stream to set or hand back.
    EXPECT_EQ(memory->SetUnderlying(lower.get()), kAbsent);
    EXPECT_EQ(memory->GetUnderlying(), nullptr);
    EXPECT_EQ(memory->GetSource(), nullptr);
}

TEST_F(VarStrTest, WindowShowsLimitBytesFromWhereTheLowerStreamStood) {
    ProbeStream lower(Sequence(200));
    lower.Seek(100, 0);
    // The window begins where the lower stream stands, byte 100, yet its own Tell counts from 0.
    // Third argument 0: the lower stream is not released with it.
    Owned window(new PLmtStream(&lower, 5, 0));
    PStreamInfo info{};
    EXPECT_EQ(window->GetInfo(&info), kOk);
    EXPECT_EQ(info.size, 5);
    Bytes got;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(window->Tell(), i);
        uint8_t byte = 0;
        int32_t delivered = 0;
        EXPECT_EQ(window->Read(&byte, 1, &delivered), kOk);
        got.push_back(byte);
    }
    EXPECT_EQ(got, Sequence(5, 100));
    EXPECT_EQ(window->Tell(), 5);
    uint8_t byte;
    int32_t delivered = 0;
    EXPECT_EQ(window->Read(&byte, 1, &delivered), kEndOfData);
    EXPECT_EQ(window->GetUnderlying(), &lower);
    window.reset();
    EXPECT_EQ(lower.releases, 0);  // not owned
}

TEST_F(VarStrTest, WindowReportsASmallerLowerSizeAndReleasesAnOwnedLower) {
    ProbeStream* lower = new ProbeStream(Sequence(3));
    PStream* window = new PLmtStream(lower, 50, 1);
    PStreamInfo info{};
    EXPECT_EQ(window->GetInfo(&info), kOk);
    // The size is the smaller of the limit 50 and the lower stream's 3 bytes.
    EXPECT_EQ(info.size, 3);
    window->Release();
    EXPECT_EQ(lower->releases, 1);
    // Release only counted, so the test frees the probe itself.
    delete lower;
}

TEST_F(VarStrTest, WindowSeekPositionsTheLowerStream) {
    ProbeStream lower(Sequence(50));
    lower.Seek(20, 0);
    Owned window(new PLmtStream(&lower, 10, 0));
    EXPECT_EQ(window->Seek(4, 0), kOk);
    // Window position 4 maps to 20 + 4 in the lower stream.
    EXPECT_EQ(lower.position, 24);
    EXPECT_EQ(window->Seek(3, 1), kOk);  // 3 before the window's end
    EXPECT_EQ(window->Tell(), 7);
    EXPECT_EQ(lower.position, 27);
    // 7 + 40 is clamped to the window's end 10, which is lower position 30.
    EXPECT_EQ(window->Seek(40, 2), kOk);
    EXPECT_EQ(window->Tell(), 10);
    EXPECT_EQ(lower.position, 30);
}

// After four bytes read, a seek back to the window's start: it stands where its lower stream
// does, so the count of bytes taken from the lower stream stays true.
TEST_F(VarStrTest, WindowSeekThatTheLowerStreamRefusesMovesNeither) {
    struct Case {
        const char* what;
        bool seekable;
        bool tells;
        int32_t stay;    // the answer to a seek to where the window stands
        int32_t answer;  // to the seek back
        int32_t tell;    // the window's, after it
    };
    // A seekable lower stream returns to byte 20, so the next byte read is 20. When seeks are
    // refused, the window stays at 4 and reads 24. A lower stream that cannot tell still answers
    // kOk to a seek that needs no move.
    const Case cases[] = {
        {"seekable", true, true, kOk, kOk, 0},
        {"refusing seeks", false, true, kAbsent, kAbsent, 4},
        {"a filter that cannot tell", false, false, kOk, kAbsent, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProbeStream lower(Sequence(50));
        lower.Seek(20, 0);
        lower.seekable = c.seekable;
        lower.tells = c.tells;
        Owned window(new PLmtStream(&lower, 10, 0));
        uint8_t bytes[4];
        int32_t delivered = 0;
        ASSERT_EQ(window->Read(bytes, 4, &delivered), kOk);
        EXPECT_EQ(window->Seek(4, 0), c.stay);
        EXPECT_EQ(window->Seek(0, 0), c.answer);
        EXPECT_EQ(window->Tell(), c.tell);
        uint8_t next = 0;
        ASSERT_EQ(window->Read(&next, 1, &delivered), kOk);
        EXPECT_EQ(next, 20 + c.tell);
        PStreamInfo info{};
        // The window reports its limit of 10 whether or not the lower stream knows its size.
        lower.sizeKnown = c.tells;
        EXPECT_EQ(window->GetInfo(&info), kOk);
        EXPECT_EQ(info.size, 10);
    }
}

TEST_F(VarStrTest, WindowWriteBeyondTheLimitTakesWhatFitsAndFails) {
    ProbeStream lower;
    Owned window(new PLmtStream(&lower, 4, 0));
    const Bytes six = Sequence(6, 1);
    int32_t taken = 0;
    // Only the 4 bytes within the limit are written, and the call fails. The full window then
    // takes nothing and fails, while a zero-length write succeeds.
    EXPECT_EQ(window->Write(six.data(), 6, &taken), kWriteFailed);
    EXPECT_EQ(taken, 4);
    EXPECT_EQ(lower.bytes, Sequence(4, 1));
    EXPECT_EQ(window->Write(six.data(), 1, &taken), kWriteFailed);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(window->Write(six.data(), 0, &taken), kOk);
}

TEST_F(VarStrTest, WindowPassesOnALowerStreamThatTakesTooLittle) {
    ProbeStream lower;
    lower.capacity = 2;
    Owned window(new PLmtStream(&lower, 10, 0));
    const Bytes four = Sequence(4);
    int32_t taken = 0;
    // The lower stream's short take of 2 comes through as a failure, and the window still advances
    // by the 2 bytes.
    EXPECT_EQ(window->Write(four.data(), 4, &taken), kWriteFailed);
    EXPECT_EQ(taken, 2);
    EXPECT_EQ(window->Tell(), 2);
}

TEST_F(VarStrTest, WindowReadFailingAfterSomeBytesAdvancesByThem) {
    ProbeStream lower(Sequence(20));
    // Makes the lower stream fail after delivering 3 bytes.
    lower.readError = kReadFailed;
    lower.failAfter = 3;
    Owned window(new PLmtStream(&lower, 10, 0));
    uint8_t buffer[8];
    int32_t delivered = 0;
    EXPECT_EQ(window->Read(buffer, 8, &delivered), kReadFailed);
    EXPECT_EQ(delivered, 3);
    EXPECT_EQ(window->Tell(), 3);
    // A failure with nothing delivered is reported as the end of the window's data.
    lower.failAfter = 0;
    EXPECT_EQ(window->Read(buffer, 8, &delivered), kEndOfData);
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(window->Tell(), 3);
}

TEST_F(VarStrTest, CopyStreamMovesPiecesOf1024) {
    ProbeStream source(Sequence(4000));
    ProbeStream destination;
    EXPECT_EQ(CopyStream(&destination, &source, 3000), kOk);
    // 3000 bytes in reads of at most 1024: 1024 + 1024 + 952.
    EXPECT_EQ(source.readSizes, (std::vector<int32_t>{1024, 1024, 952}));
    EXPECT_EQ(destination.bytes, Bytes(source.bytes.begin(), source.bytes.begin() + 3000));
}

TEST_F(VarStrTest, CopyStreamToNowhereSkipsAndPassesOnTheEnd) {
    ProbeStream source(Sequence(500));
    // Without a destination the bytes are read and dropped. The source's 500 bytes fall short of
    // 3000, so the copy ends with kEndOfData at position 500.
    EXPECT_EQ(CopyStream(nullptr, &source, 3000), kEndOfData);
    EXPECT_EQ(source.position, 500);

    ProbeStream longer(Sequence(600));
    EXPECT_EQ(CopyStream(nullptr, &longer, 100), kOk);
    EXPECT_EQ(longer.position, 100);
}

TEST_F(VarStrTest, CopyStreamIntoAStreamTooSmallFails) {
    ProbeStream source(Sequence(100));
    Owned small(new PMemStream(40));
    // The 40-byte memory stream is full before 100 bytes are copied.
    EXPECT_EQ(CopyStream(small.get(), &source, 100), kWriteFailed);
}

TEST_F(VarStrTest, CopyStreamWritesAgainAfterAShortTake) {
    ProbeStream source(Sequence(100));
    ProbeStream destination;
    // Each write takes at most 7 bytes, and CopyStream writes again until all 100 have arrived.
    destination.maxPerWrite = 7;
    EXPECT_EQ(CopyStream(&destination, &source, 100), kOk);
    EXPECT_EQ(destination.bytes, source.bytes);
}

struct CopyFailure {
    int32_t readError;
    int32_t writeError;
    int32_t expected;
};

TEST_F(VarStrTest, CopyStreamStopsAtTheFirstError) {
    // The first error from either side is answered unchanged, including kNotImplemented.
    const CopyFailure cases[] = {
        {kReadFailed, kOk, kReadFailed},
        {kOk, kWriteFailed, kWriteFailed},
        {kOk, kNotImplemented, kNotImplemented},
    };
    for (const CopyFailure& c : cases) {
        ProbeStream source(Sequence(100));
        source.readError = c.readError;
        ProbeStream destination;
        destination.writeError = c.writeError;
        EXPECT_EQ(CopyStream(&destination, &source, 100), c.expected);
    }
}

// A source that answers 0 without delivering: the copy stops with 100 instead of spinning.
TEST_F(VarStrTest, CopyStreamFromADrySourceAnswers100) {
    ProbeStream source(Sequence(4));
    source.dryAtEnd = true;
    EXPECT_EQ(CopyStream(nullptr, &source, 10), kAbsent);
}

TEST_F(VarStrTest, TemporaryStreamWithoutFileFailsEveryOperation) {
    // FakeOsal is global here, so the stream gets no file.
    ReportCounter reports;  // the OS layer here makes no files
    Owned s(new PTmpStream());
    uint8_t byte = 0;
    int32_t count = 9;
    PStreamInfo info{};
    EXPECT_EQ(s->GetInfo(&info), kAbsent);
    EXPECT_EQ(s->Read(&byte, 1, &count), kReadFailed);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(s->Write(&byte, 1, &count), kWriteFailed);
    EXPECT_EQ(count, 0);
    // Seek here answers 0, not kOk; the temporary stream answers 1 for a successful seek, as
    // TmpStreamTest shows.
    EXPECT_EQ(s->Seek(0, 0), 0);
    EXPECT_EQ(s->Flush(), kAbsent);
    EXPECT_EQ(s->Tell(), 0);
    EXPECT_EQ(s->SetUnderlying(nullptr), kAbsent);
}

// Temporary-file streams over the real OS layer.
class TmpStreamTest : public ::testing::Test {
  protected:
    void SetUp() override { SetGlobalOsal(ProcessOsal()); }
    // SetUp then replaces it as the global layer with the process's own.
    FakeOsal& osal = InstallFakeOsal();  // strings only
};

PStream* FilledTemporary(const Bytes& content) {
    PTmpStream* s = new PTmpStream();
    int32_t taken = 0;
    if (!content.empty()) s->Write(content.data(), static_cast<int32_t>(content.size()), &taken);
    s->Seek(0, 0);
    return s;
}

TEST_F(TmpStreamTest, TemporaryStreamKeepsTheStreamContract) {
    // 1 is the answer a successful seek gives. Seeking back from the end is outside this stream's
    // contract.
    ExpectStreamContract(
        {"temporary file", FilledTemporary, nullptr, 1, StreamContract::FromEnd::kUnsupported});
}

TEST_F(TmpStreamTest, TemporaryStreamHoldsWhatIsWrittenAndReportsItsSize) {
    Owned s(FilledTemporary(Sequence(3000)));
    PStreamInfo info{};
    EXPECT_EQ(s->GetInfo(&info), kOk);
    EXPECT_EQ(info.writable, 1);
    EXPECT_EQ(info.seekable, 1);
    EXPECT_EQ(info.size, 3000);
    Owned copy(new PMemStream(3000));
    EXPECT_EQ(CopyStream(copy.get(), s.get(), 3000), kOk);
    EXPECT_EQ(s->Tell(), 3000);
    // A temporary stream refuses a lower stream, as a memory stream does.
    EXPECT_EQ(s->SetUnderlying(copy.get()), kAbsent);
    EXPECT_EQ(s->GetUnderlying(), nullptr);
    EXPECT_EQ(s->Flush(), kOk);
}

TEST_F(TmpStreamTest, AFailedSeekAnswers0AndKeepsThePosition) {
    Owned s(FilledTemporary(Sequence(10)));
    EXPECT_EQ(s->Seek(4, 0), 1);
    // From position 4, -9 would give -5, so the seek is refused with 0 and the position stays at
    // 4.
    EXPECT_EQ(s->Seek(-9, 2), 0);
    EXPECT_EQ(s->Tell(), 4);
    ReportCounter reports;
    EXPECT_EQ(s->Seek(2, 1), 0);  // from the end is outside the contract
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    EXPECT_EQ(s->Tell(), 4);
}

}  // namespace
