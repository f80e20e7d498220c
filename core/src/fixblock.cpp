#include "fixblock.h"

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
        } else if (!extents.Append(e)) {
            result = kAbsent;
        }
        previousEnd = EndOf(e);
    }
    if (result != kOk) extents.Free();
    Validate();
    return result;
}

int PFixedBlocks::NewChainId() {
    int32_t highest = lastChainId;
    for (int i = 0; i < extents.Count(); ++i) highest = Max(highest, extents[i].chain);
    if (highest == INT32_MAX) return 0;
    lastChainId = highest + 1;
    return lastChainId;
}

int PFixedBlocks::Add(int start, int length, int chain) {
    PMR_ASSERT(start > 0 && length > 0 && chain > 0);
    for (int i = 0; i < extents.Count(); ++i) {
        if (extents[i].chain == chain && EndOf(extents[i]) == start) {
            extents[i].length += length;
            Validate();
            return 1;
        }
    }
    if (!extents.Append(FBEntry{start, length, chain})) return 0;
    // Into start order: move the new extent down past every extent that starts after it.
    for (int i = extents.Count() - 1; i > 0 && extents[i - 1].start > start; --i) {
        PMR_ASSERT(extents[i - 1].chain != chain);  // a chain only grows forward
        const FBEntry above = extents[i - 1];
        extents[i - 1] = extents[i];
        extents[i] = above;
    }
    Validate();
    return 1;
}

int PFixedBlocks::FindByStart(int start) const {
    for (int i = 0; i < extents.Count(); ++i) {
        if (extents[i].start == start) return i;
    }
    return -1;
}

int PFixedBlocks::ChainStart(int chain) const {
    for (int i = 0; i < extents.Count(); ++i) {
        if (extents[i].chain == chain) return extents[i].start;
    }
    return -1;
}

void PFixedBlocks::RemoveChain(int start) {
    const int first = FindByStart(start);
    PMR_ASSERT(first >= 0);
    if (first < 0) return;
    const int32_t chain = extents[first].chain;
    KeepOnly([chain](const FBEntry& e) { return e.chain != chain; }, first);
    PMR_ASSERT(ChainStart(chain) == -1);
}

int PFixedBlocks::MapRun(int* position, int* length, int* cursor) const {
    PMR_ASSERT(*position >= 0 && *length > 0);
    int64_t pos = *position;
    int64_t len = *length;
    if (*cursor < 0) {
        for (int i = 0; i < extents.Count(); ++i) {
            const FBEntry& e = extents[i];
            if (e.start <= pos && pos < EndOf(e)) {
                pos = EndOf(e);
            } else if (pos < e.start && e.start < pos + len) {
                len = e.start - pos;
                break;
            }
        }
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
    if (other->extents.Count() > 0 && !extents.Grow(other->extents.Count() - 1)) return 0;
    for (int i = 0; i < other->extents.Count(); ++i) extents.Append(other->extents[i]);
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
