#include "backpatc.h"

#include <new>

namespace {

uint32_t Mix(int32_t index) { return static_cast<uint32_t>(index) * 0x9E3779B1u; }

}  // namespace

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
        const int64_t want = slotCount == 0 ? 16 : int64_t{slotCount} * 2;
        if (want > (int64_t{1} << 30) || !Rehash(static_cast<int>(want))) return 0;
    }
    // Grow all three lists before changing any, so they keep one length.
    if (!GrowDoubling(indexes, n) || !GrowDoubling(heads, n) || !GrowDoubling(lengths, n)) {
        return 0;
    }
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
    void** link = heads[entry];
    for (int32_t n = lengths[entry]; n > 0 && link != nullptr; --n) {
        void** next = static_cast<void**>(*link);
        *link = value;
        link = next;
    }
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

PBackpatch::~PBackpatch() { PMR_ASSERT(GetPendingCount() == 0); }

int PBackpatch::Add(int index, int wantHelper, void** location) {
    PMR_ASSERT(location != nullptr);
    PMR_ASSERT(index >= 0);
    if (location == nullptr) return 0;
    Waiting& kind = wantHelper ? helpers : objects;
    const int entry = kind.Find(index);
    if (entry >= 0) {
        kind.Push(entry, location);
        return 1;
    }
    *location = nullptr;
    return kind.Append(index, location);
}

void PBackpatch::Resolve(int index, void* object, PIoHelper* helper) {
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
    const int awaited = objects.Count() + helpers.Count();
    for (int entry = 0; entry < objects.Count(); ++entry) objects.Fill(entry, nullptr);
    for (int entry = 0; entry < helpers.Count(); ++entry) helpers.Fill(entry, nullptr);
    objects.Free();
    helpers.Free();
    return awaited;
}
