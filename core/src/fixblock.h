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
    ~PFixedBlocks() { Clear(); }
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

    int GetCount() const { return total; }
    // Extent i in map order, found by binary search over the map's blocks.
    const FBEntry& GetEntry(int i) const { return SlotAt(i).entry; }

    // Records the run [start, start + length) of chain: it extends the extent of that chain
    // that ends at start, or becomes a new extent in start order. All three must be above 0,
    // and the run must not overlap an extent. 1 when recorded; 0 when memory fails (nothing
    // changes). The place is found by binary search (the only extent that can end at start is
    // the one before the place). A new chain's first run and a run after the last extent of
    // the chain that Add last began take logarithmic time; a run of any other chain (which a
    // value's writing never makes) walks the map.
    int Add(int start, int length, int chain);

    // The index of the extent that starts at start, or -1. Binary search.
    int FindByStart(int start) const;

    // The start of the first extent of chain, or -1. Constant time for the chain that Add last
    // began while it lasts (the chain a value is being written into); a walk otherwise.
    int ChainStart(int chain) const;

    // Whether an extent starts at start and is the first of its chain: the start of a chain.
    // Binary search.
    bool IsChainStart(int start) const;

    // The index of the next extent of extent i's chain in map order, or -1. Binary search.
    int ChainNext(int i) const;

    // Removes the chain whose extent starts at start: that extent and every later one of its
    // chain. Nothing changes when no extent starts there. Logarithmic time for each extent
    // removed (and, from an extent that is not the chain's first, for each one before it).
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
    // next by a reader or writer that moves forward: any value gives the same answer, and what
    // MapRun leaves there (the place of the first extent past the run) spares the next run the
    // binary search. Touching extents are passed a block of them at a time.
    int MapRun(int* position, int* length, int* cursor, int* flow = nullptr) const;

    // Keeps the extents that keep accepts, in map order, from extent `from` on; those before
    // stay. Linear, as is what it does.
    template <typename Keep>
    void KeepOnly(Keep keep, int from = 0) {
        Filter([](const FBEntry& e, void* k) { return (*static_cast<Keep*>(k))(e); }, &keep,
               from);
    }

    // Makes this map's extents a copy of the other's, index for index. 1; 0 when memory fails
    // (the map is then empty).
    int CopyFrom(const PFixedBlocks* other);

    // The count; debug builds report extents out of order or overlapping.
    int Validate() const;

  private:
    // An extent and its place in its chain, named by starts, which stay as extents move: the
    // start of the chain's first extent, and that of its next one (0: none).
    struct Slot {
        FBEntry entry;
        int32_t head;
        int32_t next;
    };
    // The extents lie in blocks of up to kBlock in map order, so that an extent comes or goes
    // by moving at most one block's slots and a number per block.
    static constexpr int kBlock = 256;
    struct Block {
        int32_t count;
        Slot slots[kBlock];
    };
    struct Place {
        int block;
        int offset;
    };

    // What a block's neighbours and searches need of it without reaching into it: the index of
    // its first extent, the start of its first and the end of its last, how many of its
    // extents a gap follows inside it (0: they all touch) and the offset of the first of them
    // (-1: none).
    struct BlockInfo {
        Block* block;
        int32_t first;
        int32_t lowStart;
        int32_t lastEnd;
        int32_t gaps;
        int32_t firstGap;
    };

    // The place of extent i (0 <= i < count).
    Place Locate(int i) const;
    const Slot& SlotAt(int i) const {
        const Place p = Locate(i);
        return blocks[p.block].block->slots[p.offset];
    }
    Slot& SlotAt(int i) {
        const Place p = Locate(i);
        return blocks[p.block].block->slots[p.offset];
    }
    int IndexOf(Place p) const {
        return p.block < blocks.Count() ? blocks[p.block].first + p.offset : total;
    }
    const Slot& SlotOf(Place p) const { return blocks[p.block].block->slots[p.offset]; }
    Slot& SlotOf(Place p) { return blocks[p.block].block->slots[p.offset]; }
    // The place of the first extent that starts at or after start ({block count, 0}: none).
    Place PlaceStartingFrom(int64_t start) const;
    // The place of the extent that starts at start, or {-1, 0}.
    Place FindPlace(int start) const;
    // The place of the first extent that ends after position ({block count, 0} for none).
    Place FirstEndingAfter(int64_t position) const;
    // Puts the slot before the extent at p, or appends it (p {block count, 0}). 1; 0 when memory
    // fails.
    int InsertAt(Place p, const Slot& slot);
    void EraseAt(Place p);
    // Block b's info from all its extents, or only the ends.
    void Refresh(int b);
    void RefreshEnds(int b);
    // Block b's first gap, known to lie at or after offset `from` when it has one.
    void FindFirstGap(int b, int from);
    void Filter(bool (*keep)(const FBEntry&, void*), void* context, int from);
    // After the extents were replaced or filtered: each one's chain links, the highest chain
    // id, and no chain known.
    void Relink();
    void Clear();

    int32_t lastChainId = 0;
    PAry<BlockInfo> blocks;
    int32_t total = 0;
    // No chain id in the map lies above it; it is the highest there (0 for none) unless stale.
    int32_t highest = 0;
    bool highestStale = false;
    // The chain that Add last began (0: none known), the start of its first extent and that of
    // its last.
    int32_t begun = 0;
    int32_t begunStart = 0;
    int32_t begunTail = 0;
};
