// The shared ring buffer as the pipe between one producer thread and one consumer thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "circbuf.h"
#include "i_eng.h"
#include "osal_imp.h"

namespace {

// FNV-1a over a run of bytes, continued from h.
uint64_t Checksum(uint64_t h, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}
constexpr uint64_t kChecksumStart = 14695981039346656037ull;

struct Received {
    uint64_t checksum = kChecksumStart;
    int64_t total = 0;
};

// Reads random-sized pieces until a read comes back short, which only the end of data does.
Received Consume(PCircBuffer* buffer, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> sizes(1, 12000);
    std::vector<uint8_t> piece(12000);
    Received got;
    for (;;) {
        const int32_t want = sizes(random);
        const int32_t n = buffer->Read(piece.data(), want);
        got.checksum = Checksum(got.checksum, piece.data(), n);
        got.total += n;
        if (n < want) return got;
    }
}

TEST(CircBufferThreads, BytesPushedInRandomPiecesArriveWholeAndInOrder) {
    SetGlobalOsal(ProcessOsal());
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        PCircBuffer buffer(8192, 1);
        std::future<Received> consumer =
            std::async(std::launch::async, Consume, &buffer, seed * 7919);

        std::mt19937 random(seed);
        std::uniform_int_distribution<int32_t> sizes(1, 9000);
        std::uniform_int_distribution<int> byte(0, 255);
        std::vector<uint8_t> piece(9000);
        uint64_t sent = kChecksumStart;
        int64_t total = 0;
        const int64_t kTotal = 3 << 20;
        while (total < kTotal) {
            const int32_t n = sizes(random);
            for (int32_t i = 0; i < n; ++i) piece[i] = static_cast<uint8_t>(byte(random));
            // The producer never blocks: it offers at most the free space and tries again.
            int32_t offset = 0;
            while (offset < n) {
                const int32_t room = buffer.GetFree();
                if (room == 0) {
                    std::this_thread::yield();
                    continue;
                }
                offset += buffer.Write(piece.data() + offset, std::min(room, n - offset));
            }
            sent = Checksum(sent, piece.data(), n);
            total += n;
        }
        buffer.Close();
        const Received got = consumer.get();
        EXPECT_EQ(got.total, total);
        EXPECT_EQ(got.checksum, sent);
    }
}

// The reader asks for 100 bytes on an empty buffer; the producer writes some (or none) and
// closes: the reader wakes with what was written.
TEST(CircBufferThreads, CloseWakesAReaderWaitingOnAnEmptyBuffer) {
    SetGlobalOsal(ProcessOsal());
    for (int32_t written : {40, 0}) {
        for (int round = 0; round < 200; ++round) {
            PCircBuffer buffer(8192, 1);
            std::promise<void> reading;
            std::future<int32_t> reader = std::async(std::launch::async, [&] {
                uint8_t out[100];
                reading.set_value();
                return buffer.Read(out, 100);
            });
            reading.get_future().wait();
            const uint8_t bytes[40] = {};
            EXPECT_EQ(buffer.Write(bytes, written), written);
            buffer.Close();
            EXPECT_EQ(reader.get(), written);
        }
    }
}

// A reader that needs 50 bytes and takes up to 100: it waits past the first 40, and then takes
// what has come without waiting for the rest of the 100.
TEST(CircBufferThreads, ReadAtLeastWaitsOnlyForWhatItNeeds) {
    SetGlobalOsal(ProcessOsal());
    for (int round = 0; round < 200; ++round) {
        PCircBuffer buffer(8192, 1);
        const uint8_t bytes[60] = {};
        EXPECT_EQ(buffer.Write(bytes, 40), 40);
        std::future<int32_t> reader = std::async(std::launch::async, [&] {
            uint8_t out[100];
            return buffer.ReadAtLeast(out, 50, 100);
        });
        EXPECT_EQ(buffer.Write(bytes, 20), 20);
        EXPECT_EQ(reader.get(), 60);
        EXPECT_EQ(buffer.GetUsed(), 0);
    }
}

}  // namespace
