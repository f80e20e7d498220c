#include "fixblock.h"

#include <cstring>

#include "p_result.h"
#include "p_stream.h"

namespace {

int64_t EndOf(const PFixedBlocks::FBEntry& e) { return int64_t{e.start} + e.length; }

}  // namespace

int PFixedBlocks::Write(PObjStream* stream) const {
    Validate();
    int result = stream->WriteInt(extents.Count());
    for (int i = 0; result == kOk && i < extents.Count(); ++i) {
        const FBEntry& e = extents[i];
        result = stream->WriteLong(e.start);
        if (result == kOk) result = stream->WriteLong(e.length);
        if (result == kOk) result = stream->WriteLong(e.chain);
    }
    return result;
}

int PFixedBlocks::Read(PObjStream* stream) {
    extents.Free();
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
        } else if (!AppendDoubling(extents, e)) {
            result = kAbsent;
        }
        previousEnd = EndOf(e);
    }
    if (result != kOk) extents.Free();
    Recount();
    Validate();
    return result;
}

void PFixedBlocks::Recount() {
    highest = 0;
    for (int i = 0; i < extents.Count(); ++i) highest = Max(highest, extents[i].chain);
    highestStale = false;
    begun = 0;
}

int PFixedBlocks::NewChainId() {
    int32_t top = lastChainId;
    // An id given before that is not below the highest the map may hold is the answer's base
    // as it stands; otherwise the map's highest must be exact.
    if (highest > lastChainId) {
        if (highestStale) Recount();
        top = Max(top, highest);
    }
    if (top == INT32_MAX) return 0;
    lastChainId = top + 1;
    return lastChainId;
}

int PFixedBlocks::FirstEndingAfter(int64_t position, int from) const {
    // The extents do not overlap, so their ends ascend as their starts do.
    int low = from;
    int high = extents.Count();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (EndOf(extents[middle]) > position) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

int PFixedBlocks::FirstStartingFrom(int64_t start) const {
    int low = 0;
    int high = extents.Count();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (extents[middle].start >= start) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

int PFixedBlocks::Add(int start, int length, int chain) {
    PMR_ASSERT(start > 0 && length > 0 && chain > 0);
    // The place in start order: after every extent that starts at or before start. Only the
    // extent before it can end at start, the runs of the map never overlapping.
    const int at = FirstStartingFrom(int64_t{start} + 1);
    if (at > 0 && extents[at - 1].chain == chain && EndOf(extents[at - 1]) == start) {
        extents[at - 1].length += length;
        Validate();
        return 1;
    }
    const int n = extents.Count();
    if (!GrowDoubling(extents, n) && !extents.Grow(n)) return 0;
#if PMR_CHECKS
    for (int i = at; i < n; ++i) PMR_ASSERT(extents[i].chain != chain);  // a chain only grows forward
#endif
    if (at < n) {
        std::memmove(static_cast<void*>(&extents.data[at + 1]), &extents.data[at],
                     sizeof(FBEntry) * (n - at));
    }
    extents.data[at] = FBEntry{start, length, chain};
    extents.count = n + 1;
    if (chain > highest) {
        // No extent of the chain was in the map: this is its first.
        highest = chain;
        begun = chain;
        begunStart = start;
    } else if (chain == begun && start < begunStart) {
        begunStart = start;
    }
    Validate();
    return 1;
}

int PFixedBlocks::FindByStart(int start) const {
    const int i = FirstStartingFrom(start);
    return i < extents.Count() && extents[i].start == start ? i : -1;
}

int PFixedBlocks::ChainStart(int chain) const {
    if (chain == begun && begun != 0) return begunStart;
    for (int i = 0; i < extents.Count(); ++i) {
        if (extents[i].chain == chain) return extents[i].start;
    }
    return -1;
}

bool PFixedBlocks::IsChainStart(int start) const {
    const int i = FindByStart(start);
    if (i < 0) return false;
    const int32_t chain = extents[i].chain;
    if (chain == begun) return start == begunStart;
    for (int j = i - 1; j >= 0; --j) {
        if (extents[j].chain == chain) return false;
    }
    return true;
}

void PFixedBlocks::RemoveChain(int start) {
    const int first = FindByStart(start);
    PMR_ASSERT(first >= 0);
    if (first < 0) return;
    const int32_t chain = extents[first].chain;
    if (chain == begun && start == begunStart) begun = 0;
    if (chain == highest) highestStale = true;
    // The extents between the chain's move down, a stretch at a time.
    const int n = extents.Count();
    int kept = first;
    for (int i = first + 1; i < n;) {
        int j = i;
        while (j < n && extents[j].chain != chain) ++j;
        if (j > i && kept != i) {
            std::memmove(static_cast<void*>(&extents.data[kept]), &extents.data[i],
                         sizeof(FBEntry) * (j - i));
        }
        kept += j - i;
        i = j + 1;
    }
    extents.count = kept;
    PMR_ASSERT(ChainStart(chain) == -1);
}

int PFixedBlocks::MapRun(int* position, int* length, int* cursor, int* flow) const {
    PMR_ASSERT(*position >= 0 && *length > 0);
    int64_t pos = *position;
    int64_t len = *length;
    if (*cursor < 0) {
        const int n = extents.Count();
        // The first extent that ends after the position: every one before it lies before the
        // run and changes nothing. From the flow's index when it is the place or a few
        // extents short of it, else by binary search.
        int i = flow != nullptr ? Max(0, Min(*flow, n)) : 0;
        if (i > 0 && EndOf(extents[i - 1]) > pos) {
            i = FirstEndingAfter(pos, 0);
        } else {
            for (int step = 0; i < n && EndOf(extents[i]) <= pos; ++step, ++i) {
                if (step == 4) {
                    i = FirstEndingAfter(pos, i);
                    break;
                }
            }
        }
        for (; i < n; ++i) {
            const FBEntry& e = extents[i];
            if (e.start <= pos && pos < EndOf(e)) {
                pos = EndOf(e);
            } else {
                // The first extent past the position: the run ends where it begins. No later
                // one begins sooner.
                if (e.start < pos + len) len = e.start - pos;
                break;
            }
        }
        if (flow != nullptr) *flow = i;
        len = Min<int64_t>(len, int64_t{INT32_MAX} - pos);
        if (len <= 0) return 0;
        *position = static_cast<int>(pos);
        *length = static_cast<int>(len);
        return 1;
    }
    if (*cursor >= extents.Count()) return 0;
    const int32_t chain = extents[*cursor].chain;
    for (int i = *cursor; i < extents.Count(); ++i) {
        const FBEntry& e = extents[i];
        if (e.chain != chain || EndOf(e) <= pos) continue;
        pos = Max<int64_t>(pos, e.start);
        *position = static_cast<int>(pos);
        *length = static_cast<int>(Min<int64_t>(len, EndOf(e) - pos));
        *cursor = i;
        return 1;
    }
    return 0;
}

int PFixedBlocks::CopyFrom(const PFixedBlocks* other) {
    extents.Free();
    if (other->extents.Count() > 0 && !extents.Grow(other->extents.Count() - 1)) {
        Recount();
        return 0;
    }
    for (int i = 0; i < other->extents.Count(); ++i) extents.Append(other->extents[i]);
    Recount();
    return 1;
}

int PFixedBlocks::Validate() const {
#if PMR_CHECKS
    for (int i = 1; i < extents.Count(); ++i) {
        PMR_ASSERT(extents[i - 1].start < extents[i].start);
        PMR_ASSERT(EndOf(extents[i - 1]) <= extents[i].start);
    }
#endif
    return extents.Count();
}
