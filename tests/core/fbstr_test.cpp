/*
 * Tests PFixBlkStream, which reads and writes a lower stream laid out around the extents of a
 * PFixedBlocks map; each extent has a start, a length and a chain id. Without a map, bytes pass
 * straight through. With a map and no open chain the stream flows, stepping over every extent.
 * After OpenChain(1, start) it reads only that chain's extents, in order. After SetAllocation,
 * writes take free space and add extents to the map. StoreStream records each lower write as a
 * (position, length) run, so tests can check the exact runs. The stream is positioned before
 * SetMap, because with a map most seeks are refused. The last tests need the library started by
 * VekInitialize.
 */
#include "fbstr.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "fixblock.h"
#include "objio.h"
#include "p_engine.h"
#include "p_report_counter.h"
#include "p_store_stream.h"
#include "p_stream_contract.h"
#include "srstr.h"
#include "var_str.h"

namespace {

using Runs = std::vector<std::pair<int32_t, int32_t>>;
using Extent = PFixedBlocks::FBEntry;

void AddAll(PFixedBlocks* map, const std::vector<Extent>& extents) {
    // ASSERT inside a void helper returns only from the helper. Add returning 1 is the result
    // taken as success.
    for (const Extent& e : extents) ASSERT_EQ(map->Add(e.start, e.length, e.chain), 1);
}

// Copies the map's entries in index order, so they can be compared with an expected list.
std::vector<Extent> ExtentsOf(const PFixedBlocks& map) {
    std::vector<Extent> out;
    for (int i = 0; i < map.GetCount(); ++i) out.push_back(map.GetEntry(i));
    return out;
}

// A stream positioned at `from` (while no map is attached), then given the map.
struct Flowing {
    StoreStream store;
    PFixedBlocks map;
    // Declared after store and map, so both exist before the stream takes the store. It starts
    // with no map.
    PFixBlkStream stream{&store, nullptr};

    // Seeks first and maps second, since once a map is attached an absolute seek is refused (see
    // the refused-seeks test below).
    explicit Flowing(const std::vector<Extent>& extents, int32_t from) {
        AddAll(&map, extents);
        stream.Seek(from, 0);
        stream.SetMap(&map);
    }
};

// One flowing write: the extents already in the map, where it starts, how many bytes, and the
// exact runs the store must see.
struct FlowCase {
    const char* name;
    std::vector<Extent> extents;
    int32_t from;
    int32_t count;
    Runs runs;
};

// Example "run meets an extent": 200 bytes from 10200, with an extent at 10240..10339. 40 bytes go
// before the extent, and the other 160 go from 10340. In "start inside adjacent extents", 10250
// lies in the first extent and the second follows it directly, so all 10 bytes land at 10390.
TEST(PFixBlkStream, FlowingWritesGoAroundEveryExtent) {
    const FlowCase cases[] = {
        {"run meets an extent", {{10240, 100, 1}}, 10200, 200, {{10200, 40}, {10340, 160}}},
        {"extent inside the run", {{10250, 10, 1}}, 10240, 30, {{10240, 10}, {10260, 20}}},
        {"start inside adjacent extents",
         {{10240, 100, 1}, {10340, 50, 2}},
         10250,
         10,
         {{10390, 10}}},
        {"two extents in the way",
         {{10250, 10, 1}, {10270, 10, 2}},
         10240,
         40,
         {{10240, 10}, {10260, 10}, {10280, 20}}},
        {"empty map", {}, 10240, 10, {{10240, 10}}},
        {"extent before the run", {{10240, 10, 1}}, 10300, 10, {{10300, 10}}},
    };
    for (const FlowCase& c : cases) {
        Flowing f(c.extents, c.from);
        const std::vector<uint8_t> data(c.count, 0xAB);
        // Extents are pre-filled with 0xEE and the data is 0xAB, so any byte written into an
        // extent is caught below.
        for (const Extent& e : c.extents) f.store.Fill(e.start, e.length, 0xEE);
        int32_t taken = -1;
        EXPECT_EQ(f.stream.Write(data.data(), c.count, &taken), kOk) << c.name;
        EXPECT_EQ(taken, c.count) << c.name;
        EXPECT_EQ(f.store.writes, c.runs) << c.name;
        // Tell counts bytes passed, not the store position: 10200 + 200 gives 10400 here, though
        // the store ended at 10500.
        EXPECT_EQ(f.stream.Tell(), c.from + c.count) << c.name;  // the logical position
        for (const Extent& e : c.extents) {
            for (int32_t p = e.start; p < e.start + e.length; ++p) {
                ASSERT_EQ(f.store.bytes[p], 0xEE) << c.name << " overwrote an extent at " << p;
            }
        }
        EXPECT_EQ(ExtentsOf(f.map), c.extents) << c.name << ": a flowing write allocates nothing";
    }
}

TEST(PFixBlkStream, FlowingReadTakesTheSameRunsAsTheWrite) {
    // The write covers 10240..10249, then 10260..10279, skipping the chain-1 extent at 10250.
    Flowing writer({{10250, 10, 1}}, 10240);
    std::vector<uint8_t> data(30);
    for (int i = 0; i < 30; ++i) data[i] = static_cast<uint8_t>(i);
    int32_t n = 0;
    ASSERT_EQ(writer.stream.Write(data.data(), 30, &n), kOk);

    // A second stream, set up the same way, must skip the same gap and give back the 30 bytes in
    // order.
    PFixBlkStream reader(&writer.store, nullptr);
    reader.Seek(10240, 0);
    reader.SetMap(&writer.map);
    std::vector<uint8_t> back(30);
    ASSERT_EQ(reader.Read(back.data(), 30, &n), kOk);
    EXPECT_EQ(n, 30);
    EXPECT_EQ(back, data);
}

// The life of a chain as the adb writes one: a stream without map moved to the first block
// position, then allocating, the value copied in 2048-byte pieces.
int WriteChain(StoreStream* store, PFixedBlocks* map, const std::vector<uint8_t>& value) {
    PFixBlkStream stream(store, nullptr);
    // SetAllocation(1, id) makes the writes claim free space as extents of the new chain. It comes
    // after the Seek and before SetMap, which is the order the adb uses.
    const int id = map->NewChainId();
    stream.Seek(kFirstBlockPosition, 0);
    stream.SetAllocation(1, id);
    stream.SetMap(map);
    for (size_t at = 0; at < value.size(); at += 2048) {
        // 5000 bytes make pieces of 2048, 2048 and 904.
        const int32_t piece = static_cast<int32_t>(std::min<size_t>(2048, value.size() - at));
        int32_t taken = 0;
        if (stream.Write(value.data() + at, piece, &taken) != kOk) return -1;
    }
    // Gives the start of the chain's first extent, or -1 if a piece failed to write.
    return map->ChainStart(id);
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    // Byte i is seed + 7i cut to 8 bits.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

// Opens the chain at start and reads piece-sized blocks until an answer other than kOk. That
// answer is left in *lastResult, and the bytes gathered before it are returned.
std::vector<uint8_t> ReadChain(PStream* store, PFixedBlocks* map, int32_t start, int32_t piece,
                               int32_t* lastResult) {
    PFixBlkStream stream(store, map);
    stream.OpenChain(1, start);
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(piece);
    for (;;) {
        int32_t got = 0;
        *lastResult = stream.Read(buf.data(), piece, &got);
        if (*lastResult != kOk) break;
        out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
    return out;
}

// Three pieces, written back to back, grow one extent 10240..15239 instead of making three; the
// store still sees three runs.
TEST(PFixBlkStream, ChainWrittenInPiecesIsOneExtent) {
    StoreStream store;
    PFixedBlocks map;
    const std::vector<uint8_t> value = Pattern(5000, 1);
    EXPECT_EQ(WriteChain(&store, &map, value), kFirstBlockPosition);
    EXPECT_EQ(ExtentsOf(map), (std::vector<Extent>{{10240, 5000, 1}}));
    EXPECT_EQ((Runs{{10240, 2048}, {12288, 2048}, {14336, 904}}), store.writes);
}

// Two 100-byte chains sit at 10240 and 10340. Removing the first leaves a 100-byte hole. The
// 250-byte third chain fills that hole, steps over chain 2, and puts its last 150 bytes at 10440.
// Both live chains must read back whole.
TEST(PFixBlkStream, NewChainFlowsAroundTheChainsBeforeIt) {
    StoreStream store;
    PFixedBlocks map;
    ASSERT_EQ(WriteChain(&store, &map, Pattern(100, 1)), 10240);
    ASSERT_EQ(WriteChain(&store, &map, Pattern(100, 2)), 10340);
    map.RemoveChain(10240);  // frees the first 100 bytes
    const std::vector<uint8_t> third = Pattern(250, 3);
    ASSERT_EQ(WriteChain(&store, &map, third), 10240);
    EXPECT_EQ(ExtentsOf(map),
              (std::vector<Extent>{{10240, 100, 3}, {10340, 100, 2}, {10440, 150, 3}}));
    int32_t last = 0;
    EXPECT_EQ(ReadChain(&store, &map, 10240, 64, &last), third);
    EXPECT_EQ(last, kEndOfData);
    EXPECT_EQ(ReadChain(&store, &map, 10340, 64, &last), Pattern(100, 2));
}

// Chain 1 has 100 bytes at 10240 and 50 at 10440, with chain 2 between them. A 400-byte read
// returns 150: the 1s, then the 3s, never the 2s. Tell is 150, counted within the chain. After
// that, a read of one byte gives kEndOfData with 0 moved, while a read of zero bytes still answers
// kOk.
TEST(PFixBlkStream, ReadingAChainStepsOverTheChainBetweenItsExtents) {
    StoreStream store;
    store.Fill(10240, 100, 1);
    store.Fill(10340, 100, 2);
    store.Fill(10440, 50, 3);
    PFixedBlocks map;
    AddAll(&map, {{10240, 100, 1}, {10340, 100, 2}, {10440, 50, 1}});
    PFixBlkStream stream(&store, &map);
    EXPECT_EQ(stream.OpenChain(1, 10240), 0);
    std::vector<uint8_t> buf(400, 0);
    int32_t got = 0;
    ASSERT_EQ(stream.Read(buf.data(), 400, &got), kOk);
    ASSERT_EQ(got, 150);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 100), std::vector<uint8_t>(100, 1));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 100, buf.begin() + 150),
              std::vector<uint8_t>(50, 3));
    EXPECT_EQ(stream.Tell(), 150);
    EXPECT_EQ(stream.Read(buf.data(), 1, &got), kEndOfData);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(stream.Read(buf.data(), 0, &got), kOk);
}

// 10250 is inside an extent but is not the start of one. OpenChain raises one report, leaves the
// store at 7, and the stream goes on flowing from its own position 0.
TEST(PFixBlkStream, OpenChainOfAStartNoExtentHasOpensNoChain) {
    StoreStream store;
    PFixedBlocks map;
    AddAll(&map, {{10240, 100, 1}});
    PFixBlkStream stream(&store, &map);
    store.position = 7;
    ReportCounter reports;
    EXPECT_EQ(stream.OpenChain(1, 10250), 0);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    EXPECT_EQ(store.position, 7) << "the store was moved";
    int32_t taken = 0;
    const uint8_t byte = 9;
    ASSERT_EQ(stream.Write(&byte, 1, &taken), kOk);  // still flowing from position 0
    EXPECT_EQ(store.writes, (Runs{{0, 1}}));
}

// With no map, origin 0 is absolute and origin 2 is relative to the current position: from 6,
// Seek(-3, 2) gives 3. The 3 bytes left are read, and the next read gives kEndOfData.
TEST(PFixBlkStream, WithoutAMapBytesPassStraightThrough) {
    StoreStream store;
    PFixBlkStream stream(&store, nullptr);
    int32_t n = 0;
    ASSERT_EQ(stream.Write("abcdef", 6, &n), kOk);
    EXPECT_EQ(store.writes, (Runs{{0, 6}}));
    EXPECT_EQ(stream.Tell(), 6);
    EXPECT_EQ(stream.Seek(2, 0), kOk);
    char buf[8] = {};
    ASSERT_EQ(stream.Read(buf, 8, &n), kOk);
    EXPECT_EQ(n, 4);
    EXPECT_STREQ(buf, "cdef");
    EXPECT_EQ(stream.Seek(-3, 2), kOk);
    EXPECT_EQ(stream.Tell(), 3);
    EXPECT_EQ(stream.Read(buf, 8, &n), kOk);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(stream.Read(buf, 8, &n), kEndOfData);
    EXPECT_EQ(stream.GetUnderlying(), &store);
}

// Refused seeks answer kAbsent and move neither the stream nor the store. Without a map, that
// covers a target before 0, origin 3, and origin 1, which also raises a report. With a map, it
// also covers an absolute seek and a backward relative one.
TEST(PFixBlkStream, SeeksThatMeanNothingAreRefusedAndMoveNothing) {
    StoreStream store;
    store.Fill(0, 100, 0);
    PFixedBlocks map;
    AddAll(&map, {{50, 10, 1}});
    PFixBlkStream stream(&store, nullptr);
    ASSERT_EQ(stream.Seek(40, 0), kOk);
    EXPECT_EQ(stream.Seek(-41, 2), kAbsent);  // before the start
    EXPECT_EQ(stream.Seek(0, 3), kAbsent);
    {
        ReportCounter reports;
        EXPECT_EQ(stream.Seek(0, 1), kAbsent);  // from the end: no meaning in a flow
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    }
    stream.SetMap(&map);
    EXPECT_EQ(stream.Seek(5, 0), kAbsent);
    EXPECT_EQ(stream.Seek(-1, 2), kAbsent);
    EXPECT_EQ(stream.Tell(), 40);
    EXPECT_EQ(store.position, 40);
}

// A skip of 25 must land where a 25-byte read does. Flowing from 10230, 10 bytes pass before the
// adjacent extents at 10240..10299, and 15 after them, so the next byte is at 10315 and holds 75.
// In the chain, 20 bytes come from 10240..10259 and 5 from 10280, so the next byte is at 10285 and
// holds 45. The chain holds 40 bytes in all.
TEST(PFixBlkStream, ForwardSeekWithAMapSkipsAsAReadWould) {
    for (const bool inChain : {false, true}) {
        StoreStream store;
        for (int i = 0; i < 200; ++i) store.Fill(10240 + i, 1, static_cast<uint8_t>(i));
        PFixedBlocks map;
        AddAll(&map, {{10240, 20, 1}, {10260, 20, 2}, {10280, 20, 1}});
        PFixBlkStream skipper(&store, nullptr);
        PFixBlkStream reader(&store, nullptr);
        for (PFixBlkStream* s : {&skipper, &reader}) {
            if (inChain) {
                s->SetMap(&map);
                s->OpenChain(1, 10240);
            } else {
                s->Seek(10230, 0);
                s->SetMap(&map);
            }
        }
        uint8_t skipped[25];
        int32_t n = 0;
        ASSERT_EQ(reader.Read(skipped, 25, &n), kOk);
        ASSERT_EQ(skipper.Seek(25, 2), kOk);
        EXPECT_EQ(skipper.Tell(), reader.Tell());
        uint8_t a = 0, b = 0;
        ASSERT_EQ(reader.Read(&a, 1, &n), kOk);
        ASSERT_EQ(skipper.Read(&b, 1, &n), kOk);
        EXPECT_EQ(a, b) << (inChain ? "chain" : "flow");
        EXPECT_EQ(b, inChain ? 45 : 75) << (inChain ? "chain" : "flow");
        if (inChain) {
            // Past the chain's end the skip stops there, as a read would.
            EXPECT_EQ(skipper.Seek(1000, 2), kOk);
            EXPECT_EQ(skipper.Tell(), 40);
            EXPECT_EQ(skipper.Seek(1, 2), kEndOfData);
            EXPECT_EQ(skipper.Tell(), 40);
        }
    }
}

// OpenChain(0, 0) goes back to flowing after the chain. The two skips add up to 4,000,000,000
// bytes, and Tell reports the low 32 bits of that count.
TEST(PFixBlkStream, BytesPassedBeyondTwoGigabytesKeepTheLowBitsOfTheCount) {
    // Each skip flows nearly 2^31 bytes; reopening a chain moves back, so the count goes on.
    StoreStream store;
    PFixedBlocks map;
    AddAll(&map, {{10240, 20, 1}});
    PFixBlkStream stream(&store, &map);
    constexpr int32_t kSkip = 2000000000;
    ASSERT_EQ(stream.Seek(kSkip, 2), kOk);
    stream.OpenChain(1, 10240);
    stream.OpenChain(0, 0);
    ASSERT_EQ(stream.Seek(kSkip, 2), kOk);
    EXPECT_EQ(stream.Tell(), static_cast<int32_t>(uint32_t{2} * kSkip));
}

// The write runs from 10240, around the extent at 10250. The store fails one write, so only 10
// bytes are taken and Tell stops at 10250. Only the 10 bytes that were written are recorded as an
// extent of chain 2. A read error on the chain then returns kReadFailed with 0 moved.
TEST(PFixBlkStream, LowerStreamErrorStopsTheRunsAndKeepsWhatMoved) {
    StoreStream store;
    store.failingWrite = 1;
    PFixedBlocks map;
    AddAll(&map, {{10250, 10, 1}});
    PFixBlkStream stream(&store, nullptr);
    stream.Seek(10240, 0);
    stream.SetAllocation(1, 2);
    stream.SetMap(&map);
    const std::vector<uint8_t> data(30, 5);
    int32_t taken = -1;
    EXPECT_EQ(stream.Write(data.data(), 30, &taken), kWriteFailed);
    EXPECT_EQ(taken, 10);
    EXPECT_EQ(stream.Tell(), 10250);
    EXPECT_EQ(ExtentsOf(map), (std::vector<Extent>{{10240, 10, 2}, {10250, 10, 1}}));

    store.readError = kReadFailed;
    PFixBlkStream chain(&store, &map);
    chain.OpenChain(1, 10240);
    uint8_t buf[4];
    EXPECT_EQ(chain.Read(buf, 4, &taken), kReadFailed);
    EXPECT_EQ(taken, 0);
}

// GetInfo reports the store's 12 bytes, and SetUnderlying swaps the lower stream. Release on a
// heap stream destroys the wrapper, and the store keeps its 12 bytes.
TEST(PFixBlkStream, ForwardsInfoSourceAndFlushToTheLowerStream) {
    StoreStream store;
    store.Fill(0, 12, 0);
    PFixBlkStream stream(&store, nullptr);
    PStreamInfo info{};
    EXPECT_EQ(stream.GetInfo(&info), kOk);
    EXPECT_EQ(info.size, 12);
    EXPECT_EQ(stream.GetSource(), nullptr);
    EXPECT_EQ(stream.Flush(), kOk);
    StoreStream other;
    EXPECT_EQ(stream.SetUnderlying(&other), kOk);
    EXPECT_EQ(stream.GetUnderlying(), &other);
    PFixBlkStream* heap = new PFixBlkStream(&store, nullptr);
    heap->Release();  // destroys the stream only
    EXPECT_EQ(store.bytes.size(), 12u);
}

// Memory and temporary-file streams need the library started (they work through the OS layer).
class FixBlkOverLibraryStreams : public ::testing::Test {
  protected:
    // version is passed by pointer along with the engine; TearDown finalises the same engine.
    void SetUp() override {
        int version = kInterfaceVersion;
        ASSERT_EQ(VekInitialize(&engine, &version), kOk);
    }
    void TearDown() override { VekFinalize(engine); }
    PEngine* engine = nullptr;
};

TEST_F(FixBlkOverLibraryStreams, WithoutAMapItKeepsTheStreamContract) {
    // Fills a memory stream with the content and rewinds it before wrapping it, so the contract
    // starts reading at byte 0.
    auto make = [](const std::vector<uint8_t>& content) -> PStream* {
        PMemStream* memory = new PMemStream(static_cast<int32_t>(content.size()));
        int32_t taken = 0;
        if (!content.empty()) {
            memory->Write(content.data(), static_cast<int32_t>(content.size()), &taken);
        }
        memory->Seek(0, 0);
        return new PFixBlkStream(memory, nullptr);
    };
    auto dispose = [](PStream* stream) {
        // The lower stream is fetched before Release, because the wrapper is gone afterwards.
        PStream* lower = stream->GetUnderlying();
        stream->Release();
        lower->Release();
    };
    // Seeking from the end has no meaning for a stream that may be laid out around blocks.
    ExpectStreamContract(
        {"fixed-block stream", make, dispose, kOk, StreamContract::FromEnd::kUnsupported});
}

TEST_F(FixBlkOverLibraryStreams, StoreRoundTripOfSeveralChainsThroughATemporaryFile) {
    PTmpStream* store = new PTmpStream();
    PFixedBlocks map;
    // Chains as an adb writes them, one deleted and its space taken by a longer one.
    struct Chain {
        std::vector<uint8_t> bytes;
        int32_t start;
    };
    std::vector<Chain> chains;
    // Written back to back, the chains start at 10240, 15240, 15340 and 18340. Removing the
    // 100-byte one leaves a hole at 15240.
    for (const size_t size : {5000u, 100u, 3000u, 1u}) {
        chains.push_back({Pattern(size, static_cast<uint8_t>(size)), 0});
    }
    for (Chain& c : chains) {
        PFixBlkStream writer(store, nullptr);
        const int id = map.NewChainId();
        writer.Seek(kFirstBlockPosition, 0);
        writer.SetAllocation(1, id);
        writer.SetMap(&map);
        for (size_t at = 0; at < c.bytes.size(); at += 2048) {
            const int32_t piece = static_cast<int32_t>(std::min<size_t>(2048, c.bytes.size() - at));
            int32_t taken = 0;
            ASSERT_EQ(writer.Write(c.bytes.data() + at, piece, &taken), kOk);
            ASSERT_EQ(taken, piece);
        }
        c.start = map.ChainStart(id);
    }
    map.RemoveChain(chains[1].start);
    chains.erase(chains.begin() + 1);
    chains.push_back({Pattern(7000, 9), 0});
    {
        Chain& c = chains.back();
        PFixBlkStream writer(store, nullptr);
        const int id = map.NewChainId();
        writer.Seek(kFirstBlockPosition, 0);
        writer.SetAllocation(1, id);
        writer.SetMap(&map);
        int32_t taken = 0;
        ASSERT_EQ(writer.Write(c.bytes.data(), 7000, &taken), kOk);
        c.start = map.ChainStart(id);
        // The 7000-byte chain takes the 100-byte hole at 15240 first, then flows past the chains
        // after it for the rest.
        EXPECT_EQ(c.start, kFirstBlockPosition + 5000) << "the freed space is taken first";
    }

    // The object file at the store's start: header, then the map and the words after it laid
    // out around the blocks, far enough to pass all of them.
    constexpr int32_t kWords = 8000;
    {
        store->Seek(0, 0);
        PFixBlkStream lower(store, nullptr);
        PObjectIO context;
        PSrStream typed(&lower, &context, nullptr, 0);
        // The header is written before SetMap, so it goes straight to the start of the store. The
        // map and the words after it are laid out around the extents.
        ASSERT_EQ(context.WriteHeader(&typed, kObjectFileVersion, 0), kOk);
        lower.SetMap(&map);
        ASSERT_EQ(map.Write(&typed), kOk);
        for (int32_t i = 0; i < kWords; ++i) ASSERT_EQ(typed.WriteLong(i), kOk);
    }

    // Read back from position 0: the header, the map as a load reads it, every chain.
    store->Seek(0, 0);
    PFixBlkStream lower(store, nullptr);
    PObjectIO context;
    PSrStream typed(&lower, &context, nullptr, 0);
    int version = 0, flags = 0;
    // Reading mirrors the writing: the header straight through, then an empty map attached and
    // filled by back.Read. The words that follow are then read around the extents just loaded.
    ASSERT_EQ(context.ReadHeader(&typed, kObjectFileVersion, &version, &flags), kOk);
    PFixedBlocks back;
    lower.SetMap(&back);
    ASSERT_EQ(back.Read(&typed), kOk);
    EXPECT_EQ(ExtentsOf(back), ExtentsOf(map));
    for (int32_t i = 0; i < kWords; ++i) {
        int32_t word = -1;
        ASSERT_EQ(typed.ReadLong(&word), kOk);
        ASSERT_EQ(word, i);
    }
    for (const Chain& c : chains) {
        int32_t last = 0;
        // Each chain is read through the map that was loaded, not the one that was written, so the
        // saved map must locate every byte.
        EXPECT_EQ(ReadChain(store, &back, c.start, 1000, &last), c.bytes) << c.start;
        EXPECT_EQ(last, kEndOfData);
    }
    store->Release();
}

}  // namespace
