// LinearMap: a plain model of the fixed-block map, the linear walks its operations were first
// written as, over a vector: what the map's tests and its fuzz target check each answer against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fixblock.h"

struct LinearMap {
    using Extent = PFixedBlocks::FBEntry;

    // Kept sorted by start, since Add moves each new extent back into place; extents of different
    // chains may interleave.
    std::vector<Extent> extents;
    int32_t lastChainId = 0;
    int reports = 0;  // the debug reports the map makes for the same steps

    // Computed in 64 bits, so that a start and length near INT32_MAX do not overflow.
    static int64_t End(const Extent& e) { return int64_t{e.start} + e.length; }

    // Answers one above the highest of lastChainId and every extent's chain. For example, with
    // lastChainId 3 and chains 2 and 7, it answers 8. At INT32_MAX it answers 0 and leaves
    // lastChainId unchanged.
    int NewChainId() {
        int32_t highest = lastChainId;
        for (const Extent& e : extents) highest = std::max(highest, e.chain);
        if (highest == INT32_MAX) return 0;
        lastChainId = highest + 1;
        return lastChainId;
    }
    void Add(int start, int length, int chain) {
        for (Extent& e : extents) {
            // Extends the first same-chain extent that ends exactly at start. For example,
            // {10,5,1} plus Add(15,4,1) becomes {10,9,1}; its start is unchanged, so no reordering
            // is needed.
            if (e.chain == chain && End(e) == start) {
                e.length += length;
                return;
            }
        }
        extents.push_back({start, length, chain});
        // Moves the new extent back past every extent that starts later, with one report for each
        // same-chain extent it passes.
        for (size_t i = extents.size() - 1; i > 0 && extents[i - 1].start > start; --i) {
            if (extents[i - 1].chain == chain) ++reports;
            std::swap(extents[i - 1], extents[i]);
        }
    }
    int FindByStart(int start) const {
        for (size_t i = 0; i < extents.size(); ++i) {
            if (extents[i].start == start) return static_cast<int>(i);
        }
        return -1;
    }
    int ChainStart(int chain) const {
        for (const Extent& e : extents) {
            // Extents are sorted, so the first one found is the chain's lowest start.
            if (e.chain == chain) return e.start;
        }
        return -1;
    }
    bool IsChainStart(int start) const {
        const int i = FindByStart(start);
        return i >= 0 && ChainStart(extents[i].chain) == start;
    }
    void RemoveChain(int start) {
        const int first = FindByStart(start);
        if (first < 0) {
            ++reports;
            return;
        }
        const int32_t chain = extents[first].chain;
        // Keeps everything before the extent found, then drops every later extent of its chain.
        // Same-chain extents before it survive and cost a report.
        std::vector<Extent> kept(extents.begin(), extents.begin() + first);
        for (size_t i = first; i < extents.size(); ++i) {
            if (extents[i].chain != chain) kept.push_back(extents[i]);
        }
        extents = kept;
        if (ChainStart(chain) != -1) ++reports;
    }
    int MapRun(int* position, int* length, int* cursor) const {
        int64_t pos = *position;
        int64_t len = *length;
        const int n = static_cast<int>(extents.size());
        // A negative cursor looks for a free run. For example, with extents {0,10} and {20,5}, pos
        // 5 and len 30 skips to pos 10, then is cut at 20, giving len 10.
        if (*cursor < 0) {
            for (const Extent& e : extents) {
                if (e.start <= pos && pos < End(e)) {
                    pos = End(e);
                } else if (pos < e.start && e.start < pos + len) {
                    len = e.start - pos;
                    break;
                }
            }
            // Keeps pos+len within int32.
            len = std::min<int64_t>(len, int64_t{INT32_MAX} - pos);
            if (len <= 0) return 0;
            *position = static_cast<int>(pos);
            *length = static_cast<int>(len);
            return 1;
        }
        if (*cursor >= n) return 0;
        const int32_t chain = extents[*cursor].chain;
        // Otherwise it walks the cursor's chain from the cursor onward to the first extent ending
        // after pos. For example, with {10,5} and {30,5}, cursor 0, pos 16 and len 8 give pos 30,
        // len 5 and cursor 1.
        for (int i = *cursor; i < n; ++i) {
            const Extent& e = extents[i];
            if (e.chain != chain || End(e) <= pos) continue;
            pos = std::max<int64_t>(pos, e.start);
            *position = static_cast<int>(pos);
            *length = static_cast<int>(std::min<int64_t>(len, End(e) - pos));
            *cursor = i;
            return 1;
        }
        return 0;
    }
    // Whether the run overlaps no extent.
    bool Free(int start, int length) const {
        for (const Extent& e : extents) {
            // Two runs overlap when each starts before the other ends; runs that only touch end to
            // end do not count.
            if (e.start < int64_t{start} + length && start < End(e)) return false;
        }
        return true;
    }
};
