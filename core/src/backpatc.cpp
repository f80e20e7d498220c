/*
 * Tracks, for each record index a load still awaits, two chains of waiting locations: one for the
 * object and one for its io helper. Indexes near the reader's position live in a ring window, and
 * base moves through it as records resolve in order. Indexes outside the window go to a hash of
 * their kind. Add threads a location onto its chain, Resolve walks the chains of an index and
 * writes the value, and Abandon nulls whatever is left.
 */
#include "backpatc.h"

#include <new>

namespace {

uint32_t Mix(int32_t index) { return static_cast<uint32_t>(index) * 0x9E3779B1u; }

// Below this width the window takes any index from its base on; beyond it, only while the
// indexes awaited in it fill a quarter of it.
constexpr int64_t kMinWindow = 4096;
// The ring never grows past this many cells, and an Add that would need more fails.
constexpr int64_t kMaxRing = int64_t{1} << 28;

// Each link holds the address of the next, so it is read before the link is overwritten; length
// stops the walk even where a location was registered twice.
void FillChain(void** link, int32_t length, void* value) {
    for (int32_t n = length; n > 0 && link != nullptr; --n) {
        void** next = static_cast<void**>(*link);
        *link = value;
        link = next;
    }
}

}  // namespace

// Uses linear probing and answers the slot holding index, or the first free slot of its run. A
// free slot is always met, since Append keeps at most half the slots in use.
int PBackpatch::Waiting::Slot(int32_t index) const {
    const int mask = slotCount - 1;
    int s = static_cast<int>(Mix(index) & static_cast<uint32_t>(mask));
    while (slots[s] != 0 && indexes[slots[s] - 1] != index) s = (s + 1) & mask;
    return s;
}

int PBackpatch::Waiting::Find(int32_t index) const {
    if (slotCount == 0) return -1;
    const int s = Slot(index);
    return slots[s] - 1;
}

// The new table is allocated before the old one is freed, so a failure leaves the hash as it was;
// every entry is then placed again under the new mask.
int PBackpatch::Waiting::Rehash(int newCount) {
    int32_t* fresh = new (std::nothrow) int32_t[newCount]();
    if (fresh == nullptr) return 0;
    delete[] slots;
    slots = fresh;
    slotCount = newCount;
    for (int entry = 0; entry < indexes.Count(); ++entry) slots[Slot(indexes[entry])] = entry + 1;
    return 1;
}

int PBackpatch::Waiting::Append(int32_t index, void** head) {
    const int n = indexes.Count();
    // At most half the slots in use keeps probe runs short.
    if (int64_t{n + 1} * 2 > slotCount) {
        // For example, 16 slots holding 8 entries: a ninth gives 18 > 16, and the table doubles to
        // 32.
        const int64_t want = slotCount == 0 ? 16 : int64_t{slotCount} * 2;
        if (want > (int64_t{1} << 30) || !Rehash(static_cast<int>(want))) return 0;
    }
    // Grow all three lists before changing any, so they keep one length.
    if (!GrowDoubling(indexes, n) || !GrowDoubling(heads, n) || !GrowDoubling(lengths, n)) {
        return 0;
    }
    // The location, nulled by Add, becomes both the head and the end of a chain of length 1.
    indexes.Append(index);
    heads.Append(head);
    lengths.Append(1);
    slots[Slot(index)] = n + 1;
    return 1;
}

void PBackpatch::Waiting::Push(int entry, void** location) {
    *location = heads[entry];
    heads[entry] = location;
    ++lengths[entry];
}

void PBackpatch::Waiting::Fill(int entry, void* value) const {
    FillChain(heads[entry], lengths[entry], value);
}

// Removes entry's slot from the hash, shifting later members of its probe run back into the
// gap so that every lookup still finds them.
void PBackpatch::Waiting::Unhash(int entry) {
    const int mask = slotCount - 1;
    int gap = Slot(indexes[entry]);
    slots[gap] = 0;
    for (int s = (gap + 1) & mask; slots[s] != 0; s = (s + 1) & mask) {
        const int home = static_cast<int>(Mix(indexes[slots[s] - 1]) & static_cast<uint32_t>(mask));
        // The member may move to the gap when its home does not lie in (gap, s].
        const bool homeBetween = gap <= s ? (gap < home && home <= s) : (gap < home || home <= s);
        if (!homeBetween) {
            slots[gap] = slots[s];
            slots[s] = 0;
            gap = s;
        }
    }
}

void PBackpatch::Waiting::Remove(int entry) {
    Unhash(entry);
    const int last = indexes.Count() - 1;
    if (entry != last) slots[Slot(indexes[last])] = entry + 1;
    indexes.RemoveAt(entry);
    heads.RemoveAt(entry);
    lengths.RemoveAt(entry);
}

void PBackpatch::Waiting::Free() {
    indexes.Free();
    heads.Free();
    lengths.Free();
    delete[] slots;
    slots = nullptr;
    slotCount = 0;
}

PBackpatch::~PBackpatch() {
    PMR_ASSERT(GetPendingCount() == 0);
    delete[] ring;
}

int PBackpatch::GrowWindow(int64_t need) {
    // Doubles from the current size (at least 16) until need fits: 16 cells and a need of 40 give
    // 64.
    int64_t size = Max<int64_t>(ringSize, 16);
    while (size < need) size *= 2;
    if (size > kMaxRing) return 0;
    Chains* fresh = new (std::nothrow) Chains[size]();
    if (fresh == nullptr) return 0;
    const int64_t mask = size - 1;
    // Each live index moves to its cell under the new mask; since span never exceeds the ring
    // size, no two live indexes share a cell.
    for (int64_t index = base; index < int64_t{base} + span; ++index) {
        fresh[index & mask] = ring[index & (ringSize - 1)];
    }
    delete[] ring;
    ring = fresh;
    ringSize = static_cast<int32_t>(size);
    return 1;
}

int PBackpatch::Add(int index, int wantHelper, void** location) {
    PMR_ASSERT(location != nullptr);
    PMR_ASSERT(index >= 0);
    if (location == nullptr) return 0;
    const int kind = wantHelper ? 1 : 0;
    const int64_t offset = int64_t{index} - base;
    // The window widens with what it awaits: 2000 awaited indexes give 4 * 2001 = 8004, while 1023
    // or fewer keep it at 4096.
    const int64_t width = Max<int64_t>(kMinWindow, 4 * (int64_t{awaited[0]} + awaited[1] + 1));
    if (offset >= 0 && offset < width) {
        if (offset >= ringSize && !GrowWindow(offset + 1)) {
            *location = nullptr;
            return 0;
        }
        // Here offset is below ringSize, so among the window's indexes this cell belongs to index
        // alone.
        Chains& chains = ring[index & (ringSize - 1)];
        // The first location of this kind makes the index awaited.
        if (chains.lengths[kind] == 0) ++awaited[kind];
        *location = chains.heads[kind];  // null for the first location
        chains.heads[kind] = location;
        ++chains.lengths[kind];
        span = static_cast<int32_t>(Max<int64_t>(span, offset + 1));
        return 1;
    }
    // The index lies below base or too far beyond it. Since the window may later cover an index
    // that already waits here, one index can hold chains in both places.
    Waiting& far = kind == 1 ? helpers : objects;
    const int entry = far.Find(index);
    if (entry >= 0) {
        far.Push(entry, location);
        return 1;
    }
    *location = nullptr;
    return far.Append(index, location);
}

void PBackpatch::Resolve(int index, void* object, PIoHelper* helper) {
    const int64_t offset = int64_t{index} - base;
    if (offset >= 0 && offset < span) {
        Chains& chains = ring[index & (ringSize - 1)];
        void* const values[2] = {object, helper};
        for (int kind = 0; kind < 2; ++kind) {
            if (chains.lengths[kind] == 0) continue;
            FillChain(chains.heads[kind], chains.lengths[kind], values[kind]);
            chains.heads[kind] = nullptr;
            chains.lengths[kind] = 0;
            --awaited[kind];
        }
    }
    // Only a resolve at base moves the window, and the cap keeps base from overflowing.
    if (offset == 0 && base < INT32_MAX) {
        ++base;
        if (span > 0) --span;
    }
    // The same index may also wait in a hash, where it was placed while it lay outside the window.
    int entry = objects.Find(index);
    if (entry >= 0) {
        objects.Fill(entry, object);
        objects.Remove(entry);
    }
    entry = helpers.Find(index);
    if (entry >= 0) {
        helpers.Fill(entry, helper);
        helpers.Remove(entry);
    }
}

int PBackpatch::Abandon() {
    // Counted before the chains are cleared. The base is kept, so later offsets are measured from
    // the same position.
    const int awaitedCount = awaited[0] + awaited[1] + objects.Count() + helpers.Count();
    for (int64_t index = base; index < int64_t{base} + span; ++index) {
        const Chains& chains = ring[index & (ringSize - 1)];
        for (int kind = 0; kind < 2; ++kind) {
            FillChain(chains.heads[kind], chains.lengths[kind], nullptr);
        }
    }
    delete[] ring;
    ring = nullptr;
    ringSize = 0;
    span = 0;
    awaited[0] = awaited[1] = 0;
    for (int entry = 0; entry < objects.Count(); ++entry) objects.Fill(entry, nullptr);
    for (int entry = 0; entry < helpers.Count(); ++entry) helpers.Fill(entry, nullptr);
    objects.Free();
    helpers.Free();
    return awaitedCount;
}
