// PFixedBlocks: the map of the fixed-block extents in an adb's store. Each stream-valued
// property kept in the store lives in a chain: the extents with one chain id, at positions 10240
// and beyond, in ascending order. The map's extents stand in strictly ascending order of start
// and never overlap; extents of one chain never touch (a run that continues one is merged in).
#pragma once

#include <cstdint>

#include "pt_ary.h"

class PObjStream;

// Where the chains of a store begin; the object file lies before it.
constexpr int32_t kFirstBlockPosition = 10240;

class PFixedBlocks {
  public:
    struct FBEntry {
        int32_t start;   // position in the store, above 0
        int32_t length;  // bytes, above 0
        int32_t chain;   // chain id, above 0
        bool operator==(const FBEntry&) const = default;
    };

    PFixedBlocks() = default;
    PFixedBlocks(const PFixedBlocks&) = delete;
    PFixedBlocks& operator=(const PFixedBlocks&) = delete;

    // Writes the stored form: Int count, then Long start, length and chain id per extent in map
    // order. Answers the first non-zero write result, else 0.
    int Write(PObjStream* stream) const;

    // Replaces the extents with the stored form read from the stream. Every extent is checked
    // as it is read (start, length and chain id above 0, start + length within 32 bits, above
    // the previous extent's end); a map that breaks that answers 201. On any failure the map is
    // left empty. Answers 0, the first read error, 201, or 100 when memory fails.
    int Read(PObjStream* stream);

    // A chain id above every chain id in the map and every id it gave before (1 for a fresh
    // empty map); 0 when no such id fits 32 bits.
    int NewChainId();

    int GetCount() const { return extents.Count(); }
    const FBEntry& GetEntry(int i) const { return extents[i]; }

    // Records the run [start, start + length) of chain: it extends the extent of that chain
    // that ends at start, or becomes a new extent in start order. All three must be above 0.
    // 1 when recorded; 0 when memory fails (nothing changes).
    int Add(int start, int length, int chain);

    // The index of the extent that starts at start, or -1.
    int FindByStart(int start) const;

    // The start of the first extent of chain, or -1.
    int ChainStart(int chain) const;

    // Removes the chain whose extent starts at start: that extent and every later one of its
    // chain. Nothing changes when no extent starts there.
    void RemoveChain(int start);

    // Fits the run [*position, *position + *length) to the map. With *cursor -1 it flows around
    // every extent: the position moves past the extents it stands in and the length shrinks to
    // end where the next extent begins; answers 1 (0 only when no byte fits below 2^31). With
    // *cursor at an extent it follows that extent's chain: the run becomes the part of the
    // chain's next extent (from the cursor on) that ends after the position, the cursor moves
    // to that extent and the answer is 1; 0 when the chain has no more bytes. Position and
    // length must be above 0 (the position 0 or more).
    int MapRun(int* position, int* length, int* cursor) const;

    // Keeps the extents that keep accepts, in map order, from extent `from` on; those before
    // stay.
    template <typename Keep>
    void KeepOnly(Keep keep, int from = 0) {
        int kept = from;
        for (int i = from; i < extents.Count(); ++i) {
            if (keep(extents[i])) extents[kept++] = extents[i];
        }
        extents.count = kept;
    }

    // Makes this map's extents a copy of the other's, index for index. 1; 0 when memory fails
    // (the map is then empty).
    int CopyFrom(const PFixedBlocks* other);

    // The count; debug builds report extents out of order or overlapping.
    int Validate() const;

  private:
    int32_t lastChainId = 0;
    PAry<FBEntry> extents;
};
