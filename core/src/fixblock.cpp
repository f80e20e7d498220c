#include "fixblock.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "p_result.h"
#include "p_stream.h"

namespace {

int64_t EndOf(const PFixedBlocks::FBEntry& e) { return int64_t{e.start} + e.length; }

}  // namespace

int PFixedBlocks::Write(PObjStream* stream) const {
    Validate();
    int result = stream->WriteInt(total);
    for (int b = 0; result == kOk && b < blocks.Count(); ++b) {
        for (int o = 0; result == kOk && o < blocks[b].block->count; ++o) {
            const FBEntry& e = blocks[b].block->slots[o].entry;
            result = stream->WriteLong(e.start);
            if (result == kOk) result = stream->WriteLong(e.length);
            if (result == kOk) result = stream->WriteLong(e.chain);
        }
    }
    return result;
}

int PFixedBlocks::Read(PObjStream* stream) {
    Clear();
    int32_t count = 0;
    int result = stream->ReadInt(&count);
    // The count is not trusted for sizing: extents are appended as they arrive, so a count the
    // data do not back ends at the end of the data.
    int64_t previousEnd = 0;
    for (int32_t i = 0; result == kOk && i < count; ++i) {
        FBEntry e{};
        result = stream->ReadLong(&e.start);
        if (result == kOk) result = stream->ReadLong(&e.length);
        if (result == kOk) result = stream->ReadLong(&e.chain);
        if (result != kOk) break;
        if (e.start <= 0 || e.length <= 0 || e.chain <= 0 || EndOf(e) > INT32_MAX ||
            e.start < previousEnd) {
            result = kBadMagic;
        } else if (!InsertAt(Place{blocks.Count(), 0}, Slot{e, 0, 0})) {
            result = kAbsent;
        }
        previousEnd = EndOf(e);
    }
    if (result != kOk) Clear();
    Relink();
    Validate();
    return result;
}

void PFixedBlocks::Clear() {
    for (int b = 0; b < blocks.Count(); ++b) delete blocks[b].block;
    blocks.Free();
    total = 0;
    highest = 0;
    highestStale = false;
    begun = 0;
}

namespace {

// Inserts v at index at of the array (0 <= at <= count). 1; 0 when it cannot grow.
template <typename T>
int InsertInto(PAry<T>& a, int at, const T& v) {
    if (!GrowDoubling(a, a.count)) return 0;
    if (at < a.count) {
        std::memmove(static_cast<void*>(&a.data[at + 1]), &a.data[at], sizeof(T) * (a.count - at));
    }
    a.data[at] = v;
    ++a.count;
    return 1;
}

template <typename T>
void RemoveFrom(PAry<T>& a, int at) {
    if (at + 1 < a.count) {
        std::memmove(static_cast<void*>(&a.data[at]), &a.data[at + 1],
                     sizeof(T) * (a.count - at - 1));
    }
    --a.count;
}

}  // namespace

PFixedBlocks::Place PFixedBlocks::Locate(int i) const {
    PMR_ASSERT(i >= 0 && i < total);
    // The last block whose first index is at or before i.
    int low = 0;
    int high = blocks.Count() - 1;
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        if (blocks[middle].first <= i) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return Place{low, i - blocks[low].first};
}

PFixedBlocks::Place PFixedBlocks::PlaceStartingFrom(int64_t start) const {
    // The last block whose first extent starts before start; the answer lies in it or is the
    // first of the next.
    int low = -1;
    int high = blocks.Count() - 1;
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        if (blocks[middle].lowStart < start) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    if (low < 0) return Place{0, 0};
    const Block* block = blocks[low].block;
    int a = 0;
    int z = block->count;
    while (a < z) {
        const int middle = a + (z - a) / 2;
        if (block->slots[middle].entry.start >= start) {
            z = middle;
        } else {
            a = middle + 1;
        }
    }
    return a < block->count ? Place{low, a} : Place{low + 1, 0};
}

PFixedBlocks::Place PFixedBlocks::FindPlace(int start) const {
    const Place p = PlaceStartingFrom(start);
    return p.block < blocks.Count() && SlotOf(p).entry.start == start ? p : Place{-1, 0};
}

PFixedBlocks::Place PFixedBlocks::FirstEndingAfter(int64_t position) const {
    // The extents do not overlap, so their ends ascend as their starts do. The last block whose
    // first extent starts at or before the position holds the answer, or the next block's
    // first extent, which starts after it, is the answer.
    int low = -1;
    int high = blocks.Count() - 1;
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        if (blocks[middle].lowStart <= position) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    if (low < 0) return Place{0, 0};
    if (blocks[low].lastEnd <= position) return Place{low + 1, 0};
    const Block* block = blocks[low].block;
    int a = 0;
    int z = block->count;
    while (a < z) {
        const int middle = a + (z - a) / 2;
        if (EndOf(block->slots[middle].entry) > position) {
            z = middle;
        } else {
            a = middle + 1;
        }
    }
    return Place{low, a};
}

namespace {

// 1 when a gap lies between the two extents, which follow each other in the map.
int GapBetween(const PFixedBlocks::FBEntry& a, const PFixedBlocks::FBEntry& b) {
    return EndOf(a) < b.start ? 1 : 0;
}

}  // namespace

void PFixedBlocks::RefreshEnds(int b) {
    BlockInfo& info = blocks[b];
    const Block* block = info.block;
    info.lowStart = block->slots[0].entry.start;
    info.lastEnd = static_cast<int32_t>(EndOf(block->slots[block->count - 1].entry));
}

void PFixedBlocks::Refresh(int b) {
    RefreshEnds(b);
    const Block* block = blocks[b].block;
    int gaps = 0;
    for (int o = 0; o + 1 < block->count; ++o) {
        gaps += GapBetween(block->slots[o].entry, block->slots[o + 1].entry);
    }
    blocks[b].gaps = gaps;
    FindFirstGap(b, 0);
}

void PFixedBlocks::FindFirstGap(int b, int from) {
    BlockInfo& info = blocks[b];
    info.firstGap = -1;
    if (info.gaps == 0) return;
    const Block* block = info.block;
    for (int o = Max(from, 0); o + 1 < block->count; ++o) {
        if (GapBetween(block->slots[o].entry, block->slots[o + 1].entry)) {
            info.firstGap = o;
            return;
        }
    }
}

int PFixedBlocks::InsertAt(Place p, const Slot& slot) {
    if (blocks.Count() == 0) {
        Block* block = new (std::nothrow) Block;
        if (block == nullptr || !GrowDoubling(blocks, 0)) {
            delete block;
            return 0;
        }
        block->count = 1;
        block->slots[0] = slot;
        blocks.Append(BlockInfo{block, 0, 0, 0, 0, -1});
        Refresh(0);
        total = 1;
        return 1;
    }
    const bool atEnd = p.block == blocks.Count();
    if (atEnd) p = Place{p.block - 1, blocks[p.block - 1].block->count};
    if (blocks[p.block].block->count == kBlock) {
        // A full block gives its upper half to a new block after it; appended at the end of
        // the map, where extents come in order (a map read or copied), the new block starts
        // empty, so that the blocks of such a map are full.
        Block* upper = new (std::nothrow) Block;
        if (upper == nullptr || !GrowDoubling(blocks, blocks.Count())) {
            delete upper;
            return 0;
        }
        Block* lower = blocks[p.block].block;
        const int kHalf = atEnd ? kBlock : kBlock / 2;
        upper->count = kBlock - kHalf;
        if (upper->count > 0) {
            std::memcpy(static_cast<void*>(upper->slots), &lower->slots[kHalf],
                        sizeof(Slot) * upper->count);
        }
        lower->count = kHalf;
        InsertInto(blocks, p.block + 1, BlockInfo{upper, blocks[p.block].first + kHalf, 0, 0, 0, -1});
        Refresh(p.block);
        if (upper->count > 0) Refresh(p.block + 1);
        if (p.offset > kHalf || (atEnd && p.offset == kHalf)) {
            p = Place{p.block + 1, p.offset - kHalf};
        }
    }
    BlockInfo& info = blocks[p.block];
    Block* block = info.block;
    const int o = p.offset;
    const int n = block->count;
    // The gaps around the place: the one between its neighbours gives way to two.
    if (o > 0 && o < n) info.gaps -= GapBetween(block->slots[o - 1].entry, block->slots[o].entry);
    if (o > 0) info.gaps += GapBetween(block->slots[o - 1].entry, slot.entry);
    if (o < n) info.gaps += GapBetween(slot.entry, block->slots[o].entry);
    if (o < n) {
        std::memmove(static_cast<void*>(&block->slots[o + 1]), &block->slots[o],
                     sizeof(Slot) * (n - o));
    }
    block->slots[o] = slot;
    block->count = n + 1;
    RefreshEnds(p.block);
    // The gaps before the place stay; a walk from there costs what the move did.
    if (info.gaps == 0 || info.firstGap < 0 || info.firstGap >= o - 1) FindFirstGap(p.block, o - 1);
    for (int b = p.block + 1; b < blocks.Count(); ++b) ++blocks[b].first;
    ++total;
    return 1;
}

void PFixedBlocks::EraseAt(Place p) {
    BlockInfo& info = blocks[p.block];
    Block* block = info.block;
    const int o = p.offset;
    const int n = block->count;
    if (o > 0) info.gaps -= GapBetween(block->slots[o - 1].entry, block->slots[o].entry);
    if (o + 1 < n) info.gaps -= GapBetween(block->slots[o].entry, block->slots[o + 1].entry);
    if (o > 0 && o + 1 < n) {
        info.gaps += GapBetween(block->slots[o - 1].entry, block->slots[o + 1].entry);
    }
    if (o + 1 < n) {
        std::memmove(static_cast<void*>(&block->slots[o]), &block->slots[o + 1],
                     sizeof(Slot) * (n - o - 1));
    }
    block->count = n - 1;
    for (int b = p.block + 1; b < blocks.Count(); ++b) --blocks[b].first;
    --total;
    if (block->count == 0) {
        delete block;
        RemoveFrom(blocks, p.block);
        return;
    }
    RefreshEnds(p.block);
    if (info.gaps == 0 || info.firstGap < 0 || info.firstGap >= o - 1) FindFirstGap(p.block, o - 1);
    // A block gone small joins a neighbour when the two fit in half a block, so that the
    // blocks stay few.
    if (block->count >= kBlock / 4) return;
    int into = -1;
    if (p.block + 1 < blocks.Count() &&
        block->count + blocks[p.block + 1].block->count <= kBlock / 2) {
        into = p.block;
    } else if (p.block > 0 && blocks[p.block - 1].block->count + block->count <= kBlock / 2) {
        into = p.block - 1;
    }
    if (into < 0) return;
    Block* kept = blocks[into].block;
    Block* gone = blocks[into + 1].block;
    const int between = GapBetween(kept->slots[kept->count - 1].entry, gone->slots[0].entry);
    if (blocks[into].firstGap < 0) {
        blocks[into].firstGap = between != 0                   ? kept->count - 1
                                : blocks[into + 1].firstGap >= 0 ? kept->count + blocks[into + 1].firstGap
                                                                 : -1;
    }
    blocks[into].gaps += blocks[into + 1].gaps + between;
    std::memcpy(static_cast<void*>(&kept->slots[kept->count]), gone->slots,
                sizeof(Slot) * gone->count);
    kept->count += gone->count;
    delete gone;
    RemoveFrom(blocks, into + 1);
    RefreshEnds(into);
}

void PFixedBlocks::Filter(bool (*keep)(const FBEntry&, void*), void* context, int from) {
    if (from >= total) return;
    // Kept slots move down in place, block by block; the blocks left empty at the end go.
    const Place start = Locate(Max(from, 0));
    Place out = start;
    bool removed = false;
    for (int b = start.block; b < blocks.Count(); ++b) {
        Block* block = blocks[b].block;
        for (int o = b == start.block ? start.offset : 0; o < block->count; ++o) {
            if (!keep(block->slots[o].entry, context)) {
                removed = true;
                continue;
            }
            if (out.offset == blocks[out.block].block->count) out = Place{out.block + 1, 0};
            blocks[out.block].block->slots[out.offset++] = block->slots[o];
        }
    }
    if (!removed) return;
    // Each block before out's keeps its count; out's block ends at out; the rest go.
    blocks[out.block].block->count = out.offset;
    const int last = out.offset > 0 ? out.block : out.block - 1;
    for (int b = last + 1; b < blocks.Count(); ++b) delete blocks[b].block;
    blocks.count = last + 1;
    total = 0;
    for (int b = 0; b < blocks.Count(); ++b) {
        blocks[b].first = total;
        Refresh(b);
        total += blocks[b].block->count;
    }
    Relink();
}

namespace {

struct ChainRef {
    int32_t chain;
    int32_t index;
    void* slot;
};

}  // namespace

void PFixedBlocks::Relink() {
    highest = 0;
    highestStale = false;
    begun = 0;
    PAry<ChainRef> refs;
    if (total > 0 && refs.Grow(total - 1)) {
        for (int b = 0; b < blocks.Count(); ++b) {
            for (int o = 0; o < blocks[b].block->count; ++o) {
                Slot& slot = blocks[b].block->slots[o];
                refs.Append(ChainRef{slot.entry.chain, refs.Count(), &slot});
            }
        }
        std::sort(refs.data, refs.data + refs.Count(), [](const ChainRef& x, const ChainRef& y) {
            return x.chain != y.chain ? x.chain < y.chain : x.index < y.index;
        });
        for (int k = 0; k < refs.Count();) {
            const int32_t head = static_cast<Slot*>(refs[k].slot)->entry.start;
            int end = k;
            while (end < refs.Count() && refs[end].chain == refs[k].chain) ++end;
            for (int j = k; j < end; ++j) {
                Slot* slot = static_cast<Slot*>(refs[j].slot);
                slot->head = head;
                slot->next = j + 1 < end ? static_cast<Slot*>(refs[j + 1].slot)->entry.start : 0;
            }
            highest = Max(highest, refs[k].chain);
            k = end;
        }
        return;
    }
    // Without memory for the sorting, by walks.
    for (int i = 0; i < total; ++i) {
        Slot& slot = SlotAt(i);
        const int32_t chain = slot.entry.chain;
        highest = Max(highest, chain);
        slot.head = slot.entry.start;
        for (int j = 0; j < i; ++j) {
            if (SlotAt(j).entry.chain == chain) {
                slot.head = SlotAt(j).entry.start;
                break;
            }
        }
        slot.next = 0;
        for (int j = i + 1; j < total; ++j) {
            if (SlotAt(j).entry.chain == chain) {
                slot.next = SlotAt(j).entry.start;
                break;
            }
        }
    }
}

int PFixedBlocks::NewChainId() {
    int32_t top = lastChainId;
    // An id given before that is not below the highest the map may hold is the answer's base
    // as it stands; otherwise the map's highest must be exact.
    if (highest > lastChainId) {
        if (highestStale) {
            highest = 0;
            for (int b = 0; b < blocks.Count(); ++b) {
                for (int o = 0; o < blocks[b].block->count; ++o) {
                    highest = Max(highest, blocks[b].block->slots[o].entry.chain);
                }
            }
            highestStale = false;
        }
        top = Max(top, highest);
    }
    if (top == INT32_MAX) return 0;
    lastChainId = top + 1;
    return lastChainId;
}

int PFixedBlocks::Add(int start, int length, int chain) {
    PMR_ASSERT(start > 0 && length > 0 && chain > 0);
    // The place in start order: after every extent that starts at or before start. Only the
    // extent before it can end at start, the runs of the map never overlapping.
    const Place at = PlaceStartingFrom(int64_t{start} + 1);
    const Place p = at.offset > 0 ? Place{at.block, at.offset - 1}
                    : at.block > 0 ? Place{at.block - 1, blocks[at.block - 1].block->count - 1}
                                   : Place{-1, 0};
    if (p.block >= 0) {
        Block* block = blocks[p.block].block;
        FBEntry& before = block->slots[p.offset].entry;
        if (before.chain == chain && EndOf(before) == start) {
            // A gap after it may close.
            const bool last = p.offset + 1 == block->count;
            if (!last) blocks[p.block].gaps -= GapBetween(before, block->slots[p.offset + 1].entry);
            before.length += length;
            if (!last) blocks[p.block].gaps += GapBetween(before, block->slots[p.offset + 1].entry);
            RefreshEnds(p.block);
            if (blocks[p.block].firstGap >= p.offset || blocks[p.block].gaps == 0) {
                FindFirstGap(p.block, p.offset);
            }
            Validate();
            return 1;
        }
    }
#if PMR_CHECKS
    for (int i = IndexOf(at); i < total; ++i) {
        PMR_ASSERT(SlotAt(i).entry.chain != chain);  // a chain only grows forward
    }
#endif
    Slot slot{FBEntry{start, length, chain}, start, 0};
    // Where the run stands in its chain: the first extent of a chain new to the map, the next
    // one of the chain being written, or else found by a walk.
    const bool fresh = chain > highest;
    const bool onward = !fresh && chain == begun && start > begunTail;
    int32_t previous = 0;  // the chain's extent before the run (a walk found), 0: none
    if (onward) {
        slot.head = begunStart;
    } else if (!fresh) {
        for (int b = 0; b < blocks.Count(); ++b) {
            for (int o = 0; o < blocks[b].block->count; ++o) {
                const Slot& other = blocks[b].block->slots[o];
                if (other.entry.chain != chain) continue;
                if (other.entry.start < start) {
                    if (previous == 0) slot.head = other.head;
                    previous = other.entry.start;
                } else if (slot.next == 0) {
                    slot.next = other.entry.start;
                }
            }
        }
    }
    if (!InsertAt(at, slot)) return 0;
    if (fresh) {
        highest = chain;
        begun = chain;
        begunStart = start;
        begunTail = start;
    } else if (onward) {
        SlotOf(FindPlace(begunTail)).next = start;
        begunTail = start;
    } else {
        if (previous != 0) {
            SlotOf(FindPlace(previous)).next = start;
        } else {
            // The chain's first extent now: every later one names it.
            for (int b = 0; b < blocks.Count(); ++b) {
                for (int o = 0; o < blocks[b].block->count; ++o) {
                    Slot& other = blocks[b].block->slots[o];
                    if (other.entry.chain == chain) other.head = start;
                }
            }
        }
        if (chain == begun) begun = 0;
    }
    Validate();
    return 1;
}

int PFixedBlocks::FindByStart(int start) const {
    const Place p = FindPlace(start);
    return p.block >= 0 ? IndexOf(p) : -1;
}

int PFixedBlocks::ChainStart(int chain) const {
    if (chain == begun && begun != 0) return begunStart;
    for (int b = 0; b < blocks.Count(); ++b) {
        for (int o = 0; o < blocks[b].block->count; ++o) {
            if (blocks[b].block->slots[o].entry.chain == chain) return blocks[b].block->slots[o].entry.start;
        }
    }
    return -1;
}

bool PFixedBlocks::IsChainStart(int start) const {
    const Place p = FindPlace(start);
    return p.block >= 0 && SlotOf(p).head == start;
}

int PFixedBlocks::ChainNext(int i) const {
    const int32_t next = SlotAt(i).next;
    return next != 0 ? FindByStart(next) : -1;
}

void PFixedBlocks::RemoveChain(int start) {
    const Place first = FindPlace(start);
    PMR_ASSERT(first.block >= 0);
    if (first.block < 0) return;
    const Slot removed = SlotOf(first);
    const int32_t chain = removed.entry.chain;
    if (chain == highest) highestStale = true;
    if (removed.head != start) {
        // The chain's extents before this one stay, the one just before it now its last.
        Place p = FindPlace(removed.head);
        while (p.block >= 0 && SlotOf(p).next != start && SlotOf(p).next != 0) {
            p = FindPlace(SlotOf(p).next);
        }
        if (p.block >= 0 && SlotOf(p).next == start) {
            SlotOf(p).next = 0;
            if (chain == begun) begunTail = SlotOf(p).entry.start;
        }
    } else if (chain == begun) {
        begun = 0;
    }
    EraseAt(first);
    for (int32_t next = removed.next; next != 0;) {
        const Place p = FindPlace(next);
        if (p.block < 0) break;
        next = SlotOf(p).next;
        EraseAt(p);
    }
    Validate();
    PMR_ASSERT(ChainStart(chain) == -1);
}

int PFixedBlocks::MapRun(int* position, int* length, int* cursor, int* flow) const {
    PMR_ASSERT(*position >= 0 && *length > 0);
    int64_t pos = *position;
    int64_t len = *length;
    if (*cursor < 0) {
        // The place of the first extent that ends after the position: every one before it lies
        // before the run and changes nothing. Where the flow stood, when that is the place or
        // the one before it; else by binary search.
        const int count = blocks.Count();
        Place p{-1, 0};
        if (flow != nullptr && *flow >= 0) {
            Place guess{*flow / kBlock, *flow % kBlock};
            for (int step = 0; step < 2 && p.block < 0 && guess.block <= count; ++step) {
                if (guess.block == count && guess.offset > 0) break;
                if (guess.block < count && guess.offset >= blocks[guess.block].block->count) {
                    guess = Place{guess.block + 1, 0};
                    continue;
                }
                const bool afterPrevious =
                    guess.offset > 0
                        ? EndOf(blocks[guess.block].block->slots[guess.offset - 1].entry) <= pos
                        : guess.block == 0 || blocks[guess.block - 1].lastEnd <= pos;
                const bool endsAfter =
                    guess.block == count ||
                    EndOf(blocks[guess.block].block->slots[guess.offset].entry) > pos;
                if (afterPrevious && endsAfter) {
                    p = guess;
                } else if (guess.block < count) {
                    ++guess.offset;
                } else {
                    break;
                }
            }
        }
        if (p.block < 0) p = FirstEndingAfter(pos);
        // Past the extents that hold the position: adjacent ones all, a block's run of touching
        // extents and whole blocks of them at a time.
        while (p.block < count) {
            const BlockInfo& info = blocks[p.block];
            const FBEntry& e = info.block->slots[p.offset].entry;
            if (!(e.start <= pos && pos < EndOf(e))) {
                // The first extent past the position: the run ends where it begins. No later
                // one begins sooner.
                if (e.start < pos + len) len = e.start - pos;
                break;
            }
            if (info.gaps > 0 && p.offset <= info.firstGap) {
                // Touching extents up to the block's first gap.
                pos = EndOf(info.block->slots[info.firstGap].entry);
                p.offset = info.firstGap + 1;
            } else if (info.gaps == 0) {
                pos = info.lastEnd;
                int b = p.block + 1;
                while (b < count && blocks[b].lowStart == pos && blocks[b].gaps == 0) {
                    pos = blocks[b].lastEnd;
                    ++b;
                }
                p = Place{b, 0};
            } else {
                pos = EndOf(e);
                if (++p.offset == info.block->count) p = Place{p.block + 1, 0};
            }
        }
        if (flow != nullptr) *flow = p.block * kBlock + p.offset;
        len = Min<int64_t>(len, int64_t{INT32_MAX} - pos);
        if (len <= 0) return 0;
        *position = static_cast<int>(pos);
        *length = static_cast<int>(len);
        return 1;
    }
    if (*cursor >= total) return 0;
    // Along the chain's links from the cursor on; the extents between belong to other chains.
    for (int i = *cursor; i >= 0; i = ChainNext(i)) {
        const FBEntry& e = SlotAt(i).entry;
        if (EndOf(e) <= pos) continue;
        pos = Max<int64_t>(pos, e.start);
        *position = static_cast<int>(pos);
        *length = static_cast<int>(Min<int64_t>(len, EndOf(e) - pos));
        *cursor = i;
        return 1;
    }
    return 0;
}

int PFixedBlocks::CopyFrom(const PFixedBlocks* other) {
    Clear();
    for (int b = 0; b < other->blocks.Count(); ++b) {
        for (int o = 0; o < other->blocks[b].block->count; ++o) {
            if (!InsertAt(Place{blocks.Count(), 0}, other->blocks[b].block->slots[o])) {
                Clear();
                return 0;
            }
        }
    }
    // The links are the other map's, whose extents these are; so are the highest id it holds
    // and whether that is exact. No chain is known as begun here.
    highest = other->highest;
    highestStale = other->highestStale;
    begun = 0;
    return 1;
}

int PFixedBlocks::Validate() const {
#if PMR_CHECKS
    int seen = 0;
    const FBEntry* previous = nullptr;
    for (int b = 0; b < blocks.Count(); ++b) {
        PMR_ASSERT(blocks[b].block->count > 0 && blocks[b].block->count <= kBlock);
        const BlockInfo& info = blocks[b];
        PMR_ASSERT(info.first == seen && info.lowStart == info.block->slots[0].entry.start);
        PMR_ASSERT(info.lastEnd == EndOf(info.block->slots[info.block->count - 1].entry));
        int gaps = 0;
        for (int o = 0; o + 1 < info.block->count; ++o) {
            gaps += GapBetween(info.block->slots[o].entry, info.block->slots[o + 1].entry);
        }
        PMR_ASSERT(info.gaps == gaps);
        int firstGap = -1;
        for (int o = 0; o + 1 < info.block->count && firstGap < 0; ++o) {
            if (GapBetween(info.block->slots[o].entry, info.block->slots[o + 1].entry)) firstGap = o;
        }
        PMR_ASSERT(info.firstGap == firstGap);
        for (int o = 0; o < blocks[b].block->count; ++o) {
            const FBEntry& e = blocks[b].block->slots[o].entry;
            if (previous != nullptr) {
                PMR_ASSERT(previous->start < e.start);
                PMR_ASSERT(EndOf(*previous) <= e.start);
            }
            previous = &e;
        }
        seen += blocks[b].block->count;
    }
    PMR_ASSERT(seen == total);
#endif
    return total;
}
