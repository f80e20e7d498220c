// PFixBlkStream: a PStream filter over an adb's store (or a host's stream) that, depending on how
// it is set up, passes bytes straight through, lays them out around every extent of a
// fixed-block map, writes a new chain while recording it in the map, or reads one chain back.
// It owns neither its lower stream nor its map.
#pragma once

#include <cstdint>

#include "genutl.h"
#include "p_stream.h"

class PFixedBlocks;

class PFixBlkStream final : public PStream {
  public:
    // lower must not be null; map may be (pass-through). Both positions start at 0.
    PFixBlkStream(PStream* lower, PFixedBlocks* map);
    // A stream on a save's or load's stack is destroyed here, one on the heap by Release.
    ~PFixBlkStream() = default;
    PFixBlkStream(const PFixBlkStream&) = delete;
    PFixBlkStream& operator=(const PFixBlkStream&) = delete;

    // Attaches a map (reads and writes then flow around its extents) or detaches it (null).
    void SetMap(PFixedBlocks* map) { this->map = map; }
    PFixedBlocks* GetMap() const { return map; }

    // allocating 1: every run written is recorded in the map as an extent of chainId.
    void SetAllocation(int allocating, int chainId);
    int GetAllocating() const { return allocating; }

    // read 1: reads follow the chain whose extent starts at start; the lower stream is moved
    // there. A map must be attached; when no extent starts there no chain is opened and
    // nothing moves. Any other read value returns reads to flowing around every extent.
    // Answers the physical position before the call.
    int OpenChain(int read, int start);

    // Forwarded to the lower stream.
    PSource* GetSource() override;
    int32_t GetInfo(PStreamInfo* info) override;
    int32_t Flush() override;
    // The stream given (not null) becomes the lower stream; answers 0.
    int32_t SetUnderlying(PStream* lower) override;
    PStream* GetUnderlying() override;
    // Without a map: the lower stream seeks with the same arguments (its answer ignored) and
    // origin 0 sets both positions, origin 2 moves both; answers 0. Origin 1 and a position
    // outside 0..2^31-1 are refused with 100 and change nothing. With a map: a forward
    // relative seek moves through the flow as a read of that many bytes would (answers 0, or
    // 212 when a chain ended first); any other seek answers 100 and changes nothing.
    int32_t Seek(int32_t offset, int32_t origin) override;
    // Without a map the lower stream's position, with a map the count of bytes passed through
    // (its low 32 bits: reads along chains and skips can pass more than 2^31 bytes in all).
    int32_t Tell() override;
    // Destroys this stream; the lower stream and the map stay.
    void Release() override;

    // Without a map: the lower stream's Read. With a map: the runs the map gives (around every
    // extent, or along the open chain) are read one by one; 212 when no byte was left, the
    // lower stream's error, else 0 with the count delivered.
    int32_t Read(void* buffer, int32_t count, int32_t* delivered) override;
    // Without a map: the lower stream's Write. With a map: written in runs around every extent
    // (recorded in the map when allocating); the lower stream's error, else 0 with the count
    // taken.
    int32_t Write(const void* buffer, int32_t count, int32_t* taken) override;

    // Read and Write for a stream right above that knows this one: without a map they forward
    // straight to the lower stream, inline, so that every word of a file without blocks costs
    // one call less.
    int32_t ReadThrough(void* buffer, int32_t count, int32_t* delivered) {
        if (map != nullptr) return Read(buffer, count, delivered);
        *delivered = 0;
        const int32_t result = lower->Read(buffer, count, delivered);
        Passed(*delivered);
        return result;
    }
    int32_t WriteThrough(const void* buffer, int32_t count, int32_t* taken) {
        if (map != nullptr) return Write(buffer, count, taken);
        *taken = 0;
        const int32_t result = lower->Write(buffer, count, taken);
        Passed(*taken);
        return result;
    }

  private:
    // Both positions advance by what passed straight through.
    void Passed(int32_t count) {
        physical += count;
        logical = Advanced(logical, count);
    }

    // Moves count bytes through the map's flow (cursor -1) or along the chain at *cursor: for
    // each run, the lower stream is moved there and transfer(offset, run, &done) moves the run's
    // bytes. Stops at the first error, at a run done short, or when no run is left (212 when
    // nothing moved). *moved receives the bytes done; the positions advance by them.
    template <typename Transfer>
    int32_t Flow(int32_t count, int* runCursor, int32_t* moved, Transfer transfer);

    int32_t logical = 0;
    int32_t physical = 0;
    PStream* lower;
    PFixedBlocks* map;
    int32_t allocating = 0;
    int32_t chainId = 0;
    int32_t cursor = -1;
    // Where the map's flow stood at the last run (PFixedBlocks::MapRun): a stream that moves
    // forward finds each run next to the last one.
    int32_t flow = 0;
};
