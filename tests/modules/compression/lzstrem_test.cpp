/*
 * Tests PZLibStream. It either deflates what is written into the zlib format on a lower stream, or
 * inflates zlib data read from a lower stream. Helpers wrap Create and SetUnderlying in a
 * unique_ptr that calls Release. Data is compressed through an encoder in pieces, decompressed by
 * repeated Reads, and checked against zlib's own uncompress, compress2 and inflate. The lower
 * stream is a VectorStream with switches for read chunk size, failing or short writes, read errors
 * and how its end is reported, plus counters of reads, writes and the largest write. These let the
 * tests check how often the lower stream is touched. Releasing an encoder writes zlib's finishing
 * tail, so the lower stream holds a complete stream only after the encoder is gone.
 */
#include "lzstrem.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "p_base.h"
#include "p_report_counter.h"
#include "p_result.h"
#include "p_stream_contract.h"
#include "p_vector_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Text-like data with runs and some noise, so that deflate both matches and emits literals.
Bytes SampleData(size_t size, uint32_t seed = 7) {
    // The fixed seed makes the data repeatable, so a test can compare against a second call with
    // the same size and seed.
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // About one byte in four is random; the rest cycle through the 19-character phrase by
        // position.
        bytes[i] = (random() % 4 == 0) ? static_cast<uint8_t>(random())
                                       : static_cast<uint8_t>("node property link "[i % 19]);
    }
    return bytes;
}

// The deleter makes unique_ptr call Release instead of delete and lets it hold null.
struct StreamDeleter {
    void operator()(PZLibStream* s) const {
        if (s != nullptr) s->Release();
    }
};
using StreamPtr = std::unique_ptr<PZLibStream, StreamDeleter>;

StreamPtr MakeStream(bool compressing, PStream* lower, int level = -1) {
    // Level -1 is zlib's default compression level.
    StreamPtr stream(PZLibStream::Create(compressing, level));
    EXPECT_NE(stream, nullptr);
    // The guard turns a failed Create into a test failure and a null pointer instead of a crash
    // here.
    if (stream != nullptr) {
        EXPECT_EQ(stream->SetUnderlying(lower), kOk);
    }
    return stream;
}

// Compresses data through an encoder written in pieces of the given size; the encoder is
// released, so the lower stream holds a complete zlib stream.
Bytes Compress(const Bytes& data, size_t piece, int level = -1, int32_t* largestWrite = nullptr) {
    VectorStream lower;
    StreamPtr encoder = MakeStream(true, &lower, level);
    // The last piece is shorter. For example, 2049 bytes in pieces of 2048 are written as 2048
    // bytes, then 1.
    for (size_t at = 0; at < data.size(); at += piece) {
        const int32_t n = static_cast<int32_t>(std::min(piece, data.size() - at));
        int32_t put = -1;
        EXPECT_EQ(encoder->Write(data.data() + at, n, &put), kOk);
        EXPECT_EQ(put, n);
    }
    // Releasing the encoder here writes its finishing tail before lower.data is taken.
    encoder.reset();
    if (largestWrite != nullptr) *largestWrite = lower.largestWrite;
    return lower.data;
}

// zlib's own one-shot decompression of a complete stream.
bool Uncompress(const Bytes& compressed, size_t expectedSize, Bytes* out) {
    out->assign(expectedSize + 1, 0);  // one spare byte shows a stream that is too long
    uLongf size = out->size();
    // On entry, size is the buffer capacity; on return it is the number of bytes made.
    const int z = uncompress(out->data(), &size, compressed.data(), compressed.size());
    out->resize(size);
    // A stream one byte too long still gives Z_OK but leaves expectedSize + 1 bytes, which the
    // caller's comparison catches. A longer stream gives Z_BUF_ERROR.
    return z == Z_OK;
}

// Reads a decoder to its end in requests of the given size. Answers the first non-zero result,
// which is 212 for data that ended properly.
int32_t ReadAll(PZLibStream* decoder, int32_t request, Bytes* out) {
    Bytes piece(request);
    for (;;) {
        int32_t got = -1;
        const int32_t result = decoder->Read(piece.data(), request, &got);
        // The loop ends only on a result other than kOk. Every kOk Read is expected to deliver
        // from 1 to request bytes.
        if (result != kOk) return result;
        EXPECT_GT(got, 0);
        EXPECT_LE(got, request);
        out->insert(out->end(), piece.begin(), piece.begin() + got);
    }
}

int32_t Decompress(const Bytes& compressed, int32_t request, Bytes* out,
                   int32_t readChunk = INT32_MAX) {
    VectorStream lower;
    lower.data = compressed;
    // readChunk caps how many bytes the lower stream hands over per read; INT32_MAX leaves reads
    // uncapped.
    lower.readChunk = readChunk;
    StreamPtr decoder = MakeStream(false, &lower);
    return ReadAll(decoder.get(), request, out);
}

TEST(PZLibStream, RoundTripsInVariedPieceSizes) {
    // Sizes just below, at and above 2048 meet the 2048-byte bound on lower writes checked below.
    // Size 0 checks a stream made from no data.
    const size_t sizes[] = {0, 1, 2047, 2048, 2049, 100 * 1024 + 3};
    const size_t pieces[] = {1, 7, 2048, 5000, SIZE_MAX};
    for (size_t size : sizes) {
        const Bytes data = SampleData(size);
        for (size_t piece : pieces) {
            SCOPED_TRACE(testing::Message() << "size " << size << ", piece " << piece);
            int32_t largestWrite = 0;
            const Bytes compressed =
                Compress(data, std::min(piece, std::max<size_t>(size, 1)), -1, &largestWrite);
            // The encoder never hands its lower stream more than 2048 bytes in one write.
            EXPECT_LE(largestWrite, 2048);
            Bytes viaZlib;
            ASSERT_TRUE(Uncompress(compressed, size, &viaZlib));
            EXPECT_EQ(viaZlib, data);

            // The request is capped at 1 MiB so that a SIZE_MAX piece fits an int32_t and
            // ReadAll's buffer stays bounded.
            const int32_t request = static_cast<int32_t>(std::min<size_t>(piece, 1 << 20));
            Bytes viaStream;
            EXPECT_EQ(Decompress(compressed, request, &viaStream), kEndOfData);
            EXPECT_EQ(viaStream, data);
        }
    }
}

// A decoder reads like any other stream, but tells no position, cannot seek and leaves the
// count of a Read at the end untouched.
TEST(PZLibStream, DecoderKeepsTheStreamContract) {
    StreamContract contract;
    contract.name = "zlib decoder";
    // Each stream made here owns a new VectorStream. dispose finds it through GetUnderlying and
    // deletes it after the decoder is released.
    contract.make = [](const Bytes& content) -> PStream* {
        VectorStream* lower = new VectorStream;
        lower->data = Compress(content, 3);
        PZLibStream* decoder = PZLibStream::Create(false, -1);
        decoder->SetUnderlying(lower);
        return decoder;
    };
    contract.dispose = [](PStream* stream) {
        PStream* lower = stream->GetUnderlying();
        stream->Release();
        delete static_cast<VectorStream*>(lower);
    };
    contract.positioned = false;
    contract.countAtEnd = -1;
    ExpectStreamContract(contract);
}

TEST(PZLibStream, EveryLevelMakesAStreamThatZlibReads) {
    const Bytes data = SampleData(30000);
    for (int level : {-1, 1, 5, 9}) {
        Bytes out;
        ASSERT_TRUE(Uncompress(Compress(data, 3000, level), data.size(), &out)) << level;
        EXPECT_EQ(out, data) << level;
    }
}

TEST(PZLibStream, DecodesWhatZlibMadeFromALowerStreamOfTinyReads) {
    const Bytes data = SampleData(20000, 3);
    Bytes compressed(compressBound(data.size()));
    uLongf size = compressed.size();
    // The input here is made by zlib itself at level 9, not by the encoder; compressBound sizes
    // the buffer for any result.
    ASSERT_EQ(compress2(compressed.data(), &size, data.data(), data.size(), 9), Z_OK);
    compressed.resize(size);
    // A chunk of 1 feeds the decoder one compressed byte per lower read, so inflation must resume
    // across many partial inputs.
    for (int32_t chunk : {1, 13, 2048}) {
        Bytes out;
        EXPECT_EQ(Decompress(compressed, 4096, &out, chunk), kEndOfData) << chunk;
        EXPECT_EQ(out, data) << chunk;
    }
}

TEST(PZLibStream, EncoderWithNothingWrittenMakesAnEmptyZlibStream) {
    VectorStream lower;
    MakeStream(true, &lower).reset();
    // Even with nothing written, the released encoder leaves a header and trailer behind.
    ASSERT_FALSE(lower.data.empty());
    Bytes out;
    ASSERT_TRUE(Uncompress(lower.data, 0, &out));
    EXPECT_TRUE(out.empty());

    // Rewinding lets the decoder read from the start of what the encoder wrote.
    lower.position = 0;
    StreamPtr decoder = MakeStream(false, &lower);
    uint8_t byte = 0;
    int32_t got = -1;
    EXPECT_EQ(decoder->Read(&byte, 1, &got), kEndOfData);
    EXPECT_EQ(got, -1);
}

TEST(PZLibStream, WriteOfNothingReachesNoLowerStream) {
    VectorStream lower;
    StreamPtr encoder = MakeStream(true, &lower);
    int32_t put = -1;
    EXPECT_EQ(encoder->Write("x", 0, &put), kOk);
    EXPECT_EQ(put, 0);
    // A zero-byte Write succeeds with count 0 and makes no lower write.
    EXPECT_EQ(lower.writes, 0);
}

TEST(PZLibStream, ReadOfNothingTouchesNeitherZlibNorTheLowerStream) {
    VectorStream lower;
    lower.data = Compress(SampleData(100), 100);
    StreamPtr decoder = MakeStream(false, &lower);
    uint8_t byte = 0;
    int32_t got = -1;
    // A zero-byte Read answers kOk with count 0 without reading the lower stream. The same holds
    // after the end, as checked below.
    EXPECT_EQ(decoder->Read(&byte, 0, &got), kOk);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(lower.reads, 0);

    Bytes out;
    EXPECT_EQ(ReadAll(decoder.get(), 1000, &out), kEndOfData);
    EXPECT_EQ(out, SampleData(100));
    const int readsAtEnd = lower.reads;
    got = -1;
    EXPECT_EQ(decoder->Read(&byte, 0, &got), kOk);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(lower.reads, readsAtEnd);
}

TEST(PZLibStream, ReadThatMeetsTheEndIsShortThenEveryReadAnswersEndOfData) {
    const Bytes data = SampleData(3000);
    VectorStream lower;
    lower.data = Compress(data, 3000);
    StreamPtr decoder = MakeStream(false, &lower);
    // The 0xEE fill shows that no byte past the 3000 delivered is written.
    Bytes out(5000, 0xEE);
    int32_t got = -1;
    ASSERT_EQ(decoder->Read(out.data(), 2000, &got), kOk);
    EXPECT_EQ(got, 2000);
    ASSERT_EQ(decoder->Read(out.data() + 2000, 3000, &got), kOk);
    // A request that runs past the end answers kOk with a short count of 1000. kEndOfData comes
    // only on the next Read.
    EXPECT_EQ(got, 1000);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    EXPECT_EQ(out[3000], 0xEE);
    const int readsAtEnd = lower.reads;
    for (int i = 0; i < 2; ++i) {
        got = -1;
        EXPECT_EQ(decoder->Read(out.data(), 10, &got), kEndOfData);
        EXPECT_EQ(got, -1);
    }
    // Once the end has been reached, further Reads do not touch the lower stream.
    EXPECT_EQ(lower.reads, readsAtEnd);
}

// What zlib's own inflate makes of a possibly damaged or cut stream, fed whole: its final code
// (Z_STREAM_END, Z_BUF_ERROR when the input ran out first, or an error) and every byte it made.
int ReferenceInflate(const Bytes& compressed, Bytes* out) {
    // Zero-initialising the z_stream leaves zalloc, zfree and opaque null, so zlib uses its
    // default allocator.
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    // The input is copied because next_in takes a non-const pointer.
    Bytes input = compressed;
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(input.size());
    out->clear();
    uint8_t piece[4096];
    int code;
    do {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        // The loop runs while inflate answers Z_OK. It stops on Z_STREAM_END for a complete
        // stream, on Z_BUF_ERROR when the input ran out with no progress, or on an error such as
        // Z_DATA_ERROR. Every pass keeps the bytes it produced.
        code = inflate(&z, Z_PARTIAL_FLUSH);
        out->insert(out->end(), piece, piece + (sizeof piece - z.avail_out));
    } while (code == Z_OK);
    inflateEnd(&z);
    return code;
}

// A compressed body that ends before zlib's end delivers every byte inflated, then the end of
// data, as a plain body cut short would; the lower stream is not read again.
TEST(PZLibStream, CutShortDataDeliversWhatWasInflatedThenEnds) {
    const Bytes data = SampleData(10000);
    const Bytes compressed = Compress(data, 10000);
    // The cuts are: nothing at all, inside the two-byte zlib header, in the middle of the deflate
    // data, exactly before the four-byte Adler-32 trailer, and inside that trailer.
    const size_t cuts[] = {
        0, 1, 2, compressed.size() / 2, compressed.size() - 4, compressed.size() - 1};
    for (size_t cut : cuts) {
        for (bool endAsEmptyRead : {false, true}) {
            SCOPED_TRACE(testing::Message() << "cut " << cut << ", empty read " << endAsEmptyRead);
            VectorStream lower;
            lower.data.assign(compressed.begin(), compressed.begin() + cut);
            // With endAsEmptyRead, the lower stream shows its end as a read of zero bytes, and the
            // decoder must end the same way in both cases.
            lower.endAsEmptyRead = endAsEmptyRead;
            StreamPtr decoder = MakeStream(false, &lower);
            Bytes out;
            EXPECT_EQ(ReadAll(decoder.get(), 4096, &out), kEndOfData);
            Bytes expected;
            ReferenceInflate(Bytes(compressed.begin(), compressed.begin() + cut), &expected);
            EXPECT_EQ(out, expected);
            // A cut in the checksum trailer still leaves every byte inflated.
            EXPECT_LE(out.size(), data.size());
            EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
            const int readsAfterEnd = lower.reads;
            uint8_t byte;
            int32_t got = -1;
            EXPECT_EQ(decoder->Read(&byte, 1, &got), kEndOfData);
            EXPECT_EQ(got, -1);
            EXPECT_EQ(lower.reads, readsAfterEnd);
        }
    }
}

TEST(PZLibStream, DamagedDataAnswersAbsent) {
    const Bytes data = SampleData(10000);
    const Bytes compressed = Compress(data, 10000);
    // The header, the deflate data and the checksum trailer.
    const size_t spots[] = {0, 1, 2, compressed.size() / 2, compressed.size() - 1};
    for (size_t spot : spots) {
        Bytes damaged = compressed;
        damaged[spot] ^= 0x55;
        Bytes out;
        EXPECT_EQ(Decompress(damaged, 4096, &out), kAbsent) << spot;
    }
}

// Flipped, cut and inserted bytes in varied read sizes: the decoder answers what zlib's own
// inflate makes of the same bytes: 100 for damage it finds, the data written for a stream it
// checked to its end, and what it inflated, then 212, for one that ends too early.
TEST(PZLibStream, RandomlyDamagedDataNeverReadsAsOtherData) {
    const Bytes data = SampleData(6000, 5);
    const Bytes compressed = Compress(data, 6000);
    std::mt19937 random(99);
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = compressed;
        const size_t at = random() % damaged.size();
        // Rounds cycle through flipping, deleting and inserting one byte.
        switch (round % 3) {
            case 0:
                // Adding 1 keeps the xor value non-zero, so the byte always changes.
                damaged[at] ^= static_cast<uint8_t>(1 + random() % 255);
                break;
            case 1:
                damaged.erase(damaged.begin() + at);
                break;
            default:
                damaged.insert(damaged.begin() + at, static_cast<uint8_t>(random()));
                break;
        }
        Bytes out;
        // The request size (1 to 3000) and the lower chunk size (1 to 2048) are random, so the
        // result must not depend on how reads are split.
        const int32_t request = static_cast<int32_t>(1 + random() % 3000);
        const int32_t result = Decompress(damaged, request, &out, 1 + random() % 2048);
        Bytes reference;
        const int code = ReferenceInflate(damaged, &reference);
        if (code == Z_STREAM_END) {
            // zlib checked the whole stream: it is the data written.
            EXPECT_EQ(result, kEndOfData) << "round " << round;
            EXPECT_EQ(out, data) << "round " << round;
        } else if (code == Z_BUF_ERROR) {
            // Cut short: every byte inflated, then the end.
            EXPECT_EQ(result, kEndOfData) << "round " << round;
            EXPECT_EQ(out, reference) << "round " << round;
        } else {
            EXPECT_EQ(result, kAbsent) << "round " << round;
        }
    }
}

TEST(PZLibStream, BytesAfterTheZlibStreamAreNotRead) {
    const Bytes data = SampleData(500);
    Bytes compressed = Compress(data, 500);
    // Three bytes follow zlib's end. The decoder stops there and answers kEndOfData with only the
    // written data.
    compressed.insert(compressed.end(), {1, 2, 3});
    Bytes out;
    EXPECT_EQ(Decompress(compressed, 100, &out), kEndOfData);
    EXPECT_EQ(out, data);
}

TEST(PZLibStream, LowerReadErrorPassesOn) {
    // Whatever the lower read answers, even kWriteFailed or kAbsent, reaches the caller unchanged.
    for (int32_t error : {kReadFailed, kWriteFailed, kAbsent}) {
        VectorStream lower;
        lower.data = Compress(SampleData(9000), 9000);
        // With chunks of 1000, the first small Read leaves compressed data unread, so the second
        // Read must go back to the lower stream and meets the error.
        lower.readChunk = 1000;
        StreamPtr decoder = MakeStream(false, &lower);
        Bytes out(9000);
        int32_t got = -1;
        ASSERT_EQ(decoder->Read(out.data(), 10, &got), kOk);
        lower.readError = error;
        lower.readErrorsLeft = 1;
        got = -1;
        EXPECT_EQ(decoder->Read(out.data(), 8990, &got), error);
        // A failed Read leaves the count untouched.
        EXPECT_EQ(got, -1);
    }
}

TEST(PZLibStream, LowerWriteErrorPassesOnAndSpendsTheEncoder) {
    const Bytes data = SampleData(50000);
    for (int32_t error : {kWriteFailed, kReadFailed}) {
        VectorStream lower;
        // failingWrite 0 makes the first lower write fail with writeError. With 50000 bytes, Write
        // itself must pass output down.
        lower.failingWrite = 0;
        lower.writeError = error;
        StreamPtr encoder = MakeStream(true, &lower);
        int32_t put = -1;
        EXPECT_EQ(encoder->Write(data.data(), 50000, &put), error);
        EXPECT_EQ(put, -1);
        const int writes = lower.writes;
        // Once a lower write has failed, the encoder is spent. Later Writes answer kWriteFailed,
        // whatever the first error was, and make no lower write.
        EXPECT_EQ(encoder->Write(data.data(), 10, &put), kWriteFailed);
        EXPECT_EQ(put, -1);
        encoder.reset();  // no finishing tail either
        EXPECT_EQ(lower.writes, writes);
    }
}

TEST(PZLibStream, LowerStreamTakingFewerBytesFailsTheWrite) {
    const Bytes data = SampleData(50000);
    VectorStream lower;
    lower.failingWrite = 0;
    // writeShortBy 1 makes the lower stream take one byte fewer than asked. The encoder treats
    // that as kWriteFailed and writes nothing more.
    lower.writeShortBy = 1;
    StreamPtr encoder = MakeStream(true, &lower);
    int32_t put = -1;
    EXPECT_EQ(encoder->Write(data.data(), 50000, &put), kWriteFailed);
    EXPECT_EQ(put, -1);
    const int writes = lower.writes;
    encoder.reset();
    EXPECT_EQ(lower.writes, writes);
}

TEST(PZLibStream, LowerStreamTakingFewerBytesStopsTheFinishingTail) {
    const Bytes data = SampleData(100000, 11);  // leaves much output for the tail
    VectorStream lower;
    StreamPtr encoder = MakeStream(true, &lower);
    int32_t put = -1;
    ASSERT_EQ(encoder->Write(data.data(), 100000, &put), kOk);
    // Pointing failingWrite at the next write index makes the first tail write come up short. The
    // encoder then stops its tail, and the partial stream does not inflate.
    lower.failingWrite = lower.writes;
    lower.writeShortBy = 1;
    encoder.reset();
    EXPECT_EQ(lower.writes, lower.failingWrite + 1);
    Bytes out;
    EXPECT_FALSE(Uncompress(lower.data, data.size(), &out));
}

TEST(PZLibStream, WrongDirectionAnswersNotImplemented) {
    ReportCounter reports;
    VectorStream lower;
    lower.data = Compress(SampleData(10), 10);
    StreamPtr encoder = MakeStream(true, &lower);
    StreamPtr decoder = MakeStream(false, &lower);
    uint8_t bytes[4] = {};
    int32_t count = -1;
    // Reading an encoder or writing a decoder answers kNotImplemented, leaves the count alone and
    // makes one report each.
    EXPECT_EQ(encoder->Read(bytes, 4, &count), kNotImplemented);
    EXPECT_EQ(decoder->Write(bytes, 4, &count), kNotImplemented);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(lower.reads, 0);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(2));
}

TEST(PZLibStream, WithoutALowerStreamNothingHappens) {
    ReportCounter reports;
    StreamPtr encoder(PZLibStream::Create(true, 9));
    StreamPtr decoder(PZLibStream::Create(false, -1));
    uint8_t bytes[4] = {};
    int32_t count = -1;
    EXPECT_EQ(encoder->Write(bytes, 4, &count), kAbsent);
    EXPECT_EQ(decoder->Read(bytes, 4, &count), kAbsent);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(encoder->GetSource(), nullptr);
    EXPECT_EQ(encoder->Flush(), kAbsent);
    encoder.reset();  // no tail and no crash
    // Four reports are expected from the calls made without a lower stream.
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(4));
}

TEST(PZLibStream, FixedAnswers) {
    VectorStream lower;
    for (bool compressing : {true, false}) {
        StreamPtr stream = MakeStream(compressing, &lower, 9);
        // The fields start at 7 so that the checks prove GetInfo sets each one.
        PStreamInfo info = {7, 7, 7};
        EXPECT_EQ(stream->GetInfo(&info), kOk);
        EXPECT_EQ(info.writable, compressing ? 1 : 0);
        EXPECT_EQ(info.seekable, 0);
        EXPECT_EQ(info.size, -1);
        // Neither direction is positioned: Seek answers kAbsent for any origin and Tell answers
        // -1.
        EXPECT_EQ(stream->Seek(0, 0), kAbsent);
        EXPECT_EQ(stream->Seek(5, 2), kAbsent);
        EXPECT_EQ(stream->Tell(), -1);
        int32_t kind[2] = {};
        EXPECT_EQ(stream->GetModuleKind(kind), kOk);
        EXPECT_EQ(kind[0], 7);
        EXPECT_EQ(kind[1], 1);
        EXPECT_EQ(stream->GetUnderlying(), &lower);
        // GetSource and Flush pass through to the lower stream, so Flush answers the lower
        // stream's result.
        EXPECT_EQ(stream->GetSource(), lower.GetSource());
        lower.flushResult = kWriteFailed;
        EXPECT_EQ(stream->Flush(), kWriteFailed);
        lower.flushResult = kOk;
    }
    EXPECT_TRUE(lower.data.size() > 0);  // the encoder's tail
}

}  // namespace
