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
    // empty map); 0 when no such id fits 32 bits. Constant time: the highest id in the map is
    // kept as extents come, and walked for only after the chain that held it went and no id
    // given since lies above it.
    int NewChainId();

    int GetCount() const { return extents.Count(); }
    const FBEntry& GetEntry(int i) const { return extents[i]; }

    // Records the run [start, start + length) of chain: it extends the extent of that chain
    // that ends at start, or becomes a new extent in start order. All three must be above 0,
    // and the run must not overlap an extent. 1 when recorded; 0 when memory fails (nothing
    // changes). The place is found by binary search (the only extent that can end at start is
    // the one before the place); the extents after it move up by one.
    int Add(int start, int length, int chain);

    // The index of the extent that starts at start, or -1. Binary search.
    int FindByStart(int start) const;

    // The start of the first extent of chain, or -1. Constant time for the chain that Add last
    // began while it lasts (the chain a value is being written into); a walk otherwise.
    int ChainStart(int chain) const;

    // Whether an extent starts at start and is the first of its chain: the start of a chain.
    // Binary search, then a walk back over the extents before it for one of its chain, done
    // in constant time for the chain that Add last began.
    bool IsChainStart(int start) const;

    // Removes the chain whose extent starts at start: that extent and every later one of its
    // chain. Nothing changes when no extent starts there. The extents from there on are walked
    // once and move down.
    void RemoveChain(int start);

    // Fits the run [*position, *position + *length) to the map. With *cursor -1 it flows around
    // every extent: the position moves past the extents it stands in and the length shrinks to
    // end where the next extent begins; answers 1 (0 only when no byte fits below 2^31). With
    // *cursor at an extent it follows that extent's chain: the run becomes the part of the
    // chain's next extent (from the cursor on) that ends after the position, the cursor moves
    // to that extent and the answer is 1; 0 when the chain has no more bytes. Position and
    // length must be above 0 (the position 0 or more).
    //
    // *flow, when given, is where a flow (cursor -1) starts looking, carried from one run to the
    // next by a reader or writer that moves forward: any value gives the same answer, and the
    // index of the first extent that ends after the run's start (which MapRun leaves there)
    // makes it cost constant time. Without it, or far from the place, a binary search.
    int MapRun(int* position, int* length, int* cursor, int* flow = nullptr) const;

    // Keeps the extents that keep accepts, in map order, from extent `from` on; those before
    // stay.
    template <typename Keep>
    void KeepOnly(Keep keep, int from = 0) {
        int kept = from;
        for (int i = from; i < extents.Count(); ++i) {
            if (keep(extents[i])) extents[kept++] = extents[i];
        }
        if (kept < extents.Count()) Removed();
        extents.count = kept;
    }

    // Makes this map's extents a copy of the other's, index for index. 1; 0 when memory fails
    // (the map is then empty).
    int CopyFrom(const PFixedBlocks* other);

    // The count; debug builds report extents out of order or overlapping.
    int Validate() const;

  private:
    // The index of the first extent that ends after position, from index `from` on (every
    // extent before `from` ends at or before it).
    int FirstEndingAfter(int64_t position, int from) const;
    // The index of the first extent that starts at or after start.
    int FirstStartingFrom(int64_t start) const;
    // After extents went: the highest chain id may have gone with them, and so may the chain
    // whose start is known.
    void Removed() {
        highestStale = true;
        begun = 0;
    }
    // After the extents were replaced: the highest chain id among them, and no chain known.
    void Recount();

    int32_t lastChainId = 0;
    PAry<FBEntry> extents;
    // No chain id in the map lies above it; it is the highest there (0 for none) unless stale.
    int32_t highest = 0;
    bool highestStale = false;
    // The chain that Add last began (0: none known) and the start of its first extent, while
    // that extent stays.
    int32_t begun = 0;
    int32_t begunStart = 0;
};
