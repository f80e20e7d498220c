/*
 * Runs one fixed sequence of read and seek checks on any stream kind that a StreamContract
 * describes. Each case builds a fresh Subject from the contract's make, so no case sees another
 * case's position. The Subject ends its stream through dispose, or Release, when the case's block
 * closes. Subject::Read wraps one PStream::Read and keeps only the delivered bytes, so results
 * compare directly against byte vectors. The read cases run for every kind, the seek cases only
 * for positioned kinds, and the from-end case only when the kind defines origin 1.
 */
#include "p_stream_contract.h"

#include <gtest/gtest.h>

#include <memory>

#include "p_report_counter.h"
#include "p_result.h"

namespace {

// Ten distinct bytes, so that every position reads back a different value.
std::vector<uint8_t> Content(int n = 10) {
    std::vector<uint8_t> bytes(n);
    for (int i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    return bytes;
}

struct Subject {
    Subject(const StreamContract& c, const std::vector<uint8_t>& content) : contract(c) {
        stream = c.make(content);
    }
    ~Subject() {
        // A make that answered null leaves nothing to end.
        if (stream == nullptr) return;
        if (contract.dispose) {
            contract.dispose(stream);
        } else {
            stream->Release();
        }
    }
    // The answer, the delivered count and the bytes of one Read of count bytes.
    struct Got {
        int32_t rc;
        int32_t delivered;
        std::vector<uint8_t> bytes;
    };
    Got Read(int32_t count) {
        // The buffer holds at least one byte so that a zero-length read still passes a valid
        // pointer, and 0xEE marks bytes the stream did not write.
        std::vector<uint8_t> buffer(count > 0 ? count : 1, 0xEE);
        // The delivered count starts at -1, so a stream that leaves the count untouched shows -1,
        // which countAtEnd can expect.
        Got got{0, -1, {}};
        got.rc = stream->Read(buffer.data(), count, &got.delivered);
        // Only the delivered prefix is kept, and a zero or negative count yields no bytes.
        if (got.delivered > 0) buffer.resize(got.delivered);
        got.bytes = got.delivered > 0 ? buffer : std::vector<uint8_t>{};
        return got;
    }
    // The byte at the position, read with a one-byte Read.
    int ByteHere() {
        const Got got = Read(1);
        // -1 stands for no byte, from a failed or empty read; no content byte (1 to 10) can equal
        // it.
        return got.rc == kOk && got.delivered == 1 ? got.bytes[0] : -1;
    }
    const StreamContract& contract;
    PStream* stream = nullptr;
};

using Bytes = std::vector<uint8_t>;

}  // namespace

void ExpectStreamContract(const StreamContract& contract) {
    SCOPED_TRACE(contract.name);
    const Bytes ten = Content();
    {
        SCOPED_TRACE("reading to the end, then past it");
        Subject s(contract, ten);
        ASSERT_NE(s.stream, nullptr);
        const auto all = s.Read(10);
        EXPECT_EQ(all.rc, kOk);
        EXPECT_EQ(all.bytes, ten);
        const auto past = s.Read(1);
        EXPECT_EQ(past.rc, kEndOfData);
        EXPECT_EQ(past.delivered, contract.countAtEnd);
        if (contract.positioned) {
            EXPECT_EQ(s.stream->Tell(), 10);
        }
    }
    {
        SCOPED_TRACE("a read larger than what is left is short, not an error");
        Subject s(contract, ten);
        const auto got = s.Read(32);
        EXPECT_EQ(got.rc, kOk);
        EXPECT_EQ(got.bytes, ten);
        EXPECT_EQ(s.Read(32).rc, kEndOfData);
    }
    {
        SCOPED_TRACE("reads in pieces give the bytes in order");
        Subject s(contract, ten);
        EXPECT_EQ(s.Read(4).bytes, Bytes({1, 2, 3, 4}));
        EXPECT_EQ(s.Read(4).bytes, Bytes({5, 6, 7, 8}));
        EXPECT_EQ(s.Read(4).bytes, Bytes({9, 10}));
        EXPECT_EQ(s.Read(4).rc, kEndOfData);
    }
    {
        SCOPED_TRACE("an empty stream is at its end at once");
        Subject s(contract, {});
        ASSERT_NE(s.stream, nullptr);
        const auto got = s.Read(4);
        EXPECT_EQ(got.rc, kEndOfData);
        EXPECT_EQ(got.delivered, contract.countAtEnd);
    }
    {
        SCOPED_TRACE("a zero-length read delivers nothing, moves nothing and succeeds");
        Subject s(contract, ten);
        ReportCounter reports;  // some kinds report the request as the caller's error
        const auto got = s.Read(0);
        EXPECT_EQ(got.rc, kOk);
        EXPECT_EQ(got.delivered, 0);
        if (contract.positioned) {
            EXPECT_EQ(s.stream->Tell(), 0);
        }
        // The byte still read at position 0 shows that the zero-length read consumed nothing.
        EXPECT_EQ(s.ByteHere(), 1);
    }
    // Kinds that cannot tell a position or seek stop here.
    if (!contract.positioned) return;
    {
        SCOPED_TRACE("seeking from the start");
        Subject s(contract, ten);
        EXPECT_EQ(s.stream->Seek(3, 0), contract.seekSuccess);
        EXPECT_EQ(s.stream->Tell(), 3);
        EXPECT_EQ(s.ByteHere(), 4);
        // Seeking exactly to the end (10) succeeds, and the next read then finds end of data.
        EXPECT_EQ(s.stream->Seek(10, 0), contract.seekSuccess);
        EXPECT_EQ(s.Read(1).rc, kEndOfData);
        EXPECT_EQ(s.stream->Seek(0, 0), contract.seekSuccess);
        EXPECT_EQ(s.Read(10).bytes, ten);
    }
    {
        SCOPED_TRACE("seeking from the current position, forwards and back");
        Subject s(contract, ten);
        EXPECT_EQ(s.stream->Seek(3, 0), contract.seekSuccess);
        // Origin 2 is relative to the current position: 3 + 2 gives 5, whose byte is 6.
        EXPECT_EQ(s.stream->Seek(2, 2), contract.seekSuccess);
        EXPECT_EQ(s.stream->Tell(), 5);
        EXPECT_EQ(s.ByteHere(), 6);
        // ByteHere moved the position to 6, so -6 returns it to 0.
        EXPECT_EQ(s.stream->Seek(-6, 2), contract.seekSuccess);
        EXPECT_EQ(s.stream->Tell(), 0);
        EXPECT_EQ(s.ByteHere(), 1);
    }
    if (contract.fromEnd != StreamContract::FromEnd::kUnsupported) {
        SCOPED_TRACE("seeking from the end");
        Subject s(contract, ten);
        // Both meanings land at 7 on ten bytes, kBackward as 10 - 3 and kForward as 10 + (-3), and
        // byte 8 is there.
        const int32_t offset = contract.fromEnd == StreamContract::FromEnd::kBackward ? 3 : -3;
        EXPECT_EQ(s.stream->Seek(offset, 1), contract.seekSuccess);
        EXPECT_EQ(s.stream->Tell(), 7);
        EXPECT_EQ(s.ByteHere(), 8);
    }
}
