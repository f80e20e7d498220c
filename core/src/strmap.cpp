/*
 * Interns texts. Each distinct text is copied once into a slot from 1 up, and callers hold it as
 * an atom, the negated slot, with a reference count. Slot 0 holds no text, and counts[0] heads a
 * free list threaded through the counts of free slots. A fixed array of buckets lists the used
 * slots by hash for Lookup. Write stores the texts, counts, free count and buckets, with runs of
 * empty buckets as negative words. Read rebuilds all of it and checks it, leaving the map empty if
 * the check fails.
 */
#include "strmap.h"

#include <cstring>
#include <memory>
#include <new>

#include "c_str.h"
#include "p_result.h"
#include "p_stream.h"

namespace {

// Marks kept per slot while a stored body is checked.
constexpr uint8_t kListedInBucket = 1;
// ReadBody uses the two bits to spot a slot listed twice in the buckets or met twice on the free
// list.
constexpr uint8_t kOnFreeList = 2;

// A string with no text counts as empty, so strlen and strcmp never see null.
const char* TextOf(const PStr& s) { return s.Text() != nullptr ? s.Text() : ""; }

// Whether the text's wrapped hash is the most negative int, whose bucket is the writer's choice.
bool HasNoMagnitude(const char* text) {
    // Hash answers 0x80000000 only when its wrapped value is INT32_MIN, whose negation as unsigned
    // is the same value.
    return PStrMap::Hash(text, static_cast<int32_t>(std::strlen(text))) == 0x80000000u;
}

}  // namespace

// newTable adds slot 0 with an empty free list. Without it the table has no slots, and AllocSlot
// refuses until a Read fills the table.
PStrMap::PStrMap(int32_t newTable) {
    buckets = new (std::nothrow) PAry<int32_t>[kBucketCount];
    PMR_ASSERT(buckets != nullptr);
    if (newTable != 0) {
        texts.Append(nullptr);
        counts.Append(0);
    }
}

// Slot 0 owns no text, so freeing starts at 1.
PStrMap::~PStrMap() {
    PMR_ASSERT(texts.Count() == 0 || texts[0] == nullptr);
    delete[] buckets;
    for (int32_t i = 1; i < texts.Count(); ++i) delete[] texts[i];
}

// At most 16 characters, taken as signed, are sampled step apart, and the multiplier counts down
// to 1. For "ab", h starts at 2, then (2+97)*2 = 198, then (198+98)*1 = 296. A 40-character text
// samples positions 0, 2, …, 30.
uint32_t PStrMap::Hash(const char* text, int32_t length) {
    const int16_t len = static_cast<int16_t>(length);
    uint32_t h = static_cast<uint32_t>(int32_t{len});
    int32_t n = len;
    int32_t step = 1;
    if (len > 16) {
        step = len / 16;
        n = 16;
    }
    for (int32_t pos = 0; n > 0; pos += step, --n) {
        const int32_t c = static_cast<signed char>(text[pos]);
        h = (h + static_cast<uint32_t>(c)) * static_cast<uint32_t>(n);
    }
    // The magnitude as unsigned, so that the most negative value has one too.
    return static_cast<int32_t>(h) < 0 ? 0u - h : h;
}

PAry<int32_t>& PStrMap::BucketOf(const char* text) const {
    return buckets[Hash(text, static_cast<int32_t>(std::strlen(text))) % kBucketCount];
}

// Slot 0 never holds a text, so 0 means not found. Out-of-range or freed slots are skipped.
int32_t PStrMap::Lookup(const char* text, int32_t length) const {
    if (buckets == nullptr) return 0;
    const PAry<int32_t>& bucket = buckets[Hash(text, length) % kBucketCount];
    for (int32_t i = 0; i < bucket.Count(); ++i) {
        const int32_t slot = bucket[i];
        PMR_ASSERT(slot >= 1 && slot < texts.Count());
        if (slot >= 1 && slot < texts.Count() && texts[slot] != nullptr &&
            std::strcmp(texts[slot], text) == 0) {
            return slot;
        }
    }
    return 0;
}

// Atom -3 names slot 3. Zero, positive atoms, INT32_MIN (which cannot be negated) and freed slots
// all give 0.
int32_t PStrMap::SlotOf(int32_t atom) const {
    if (atom >= 0 || atom == INT32_MIN) return 0;
    const int32_t slot = -atom;
    return slot < texts.Count() && texts[slot] != nullptr ? slot : 0;
}

// Negating Lookup's 0 still gives 0 for a text that is absent.
int32_t PStrMap::Find(const PStr& text) const {
    PMR_ASSERT(text.Length() > 0);
    return -Lookup(TextOf(text), text.Length());
}

// A known text just gains a count. A new text is copied with its terminator, given a slot and
// filed in its bucket, and each failure undoes the earlier steps and answers 0.
int32_t PStrMap::AddRef(const PStr& text) {
    PMR_ASSERT(text.Length() > 0);
    if (text.Length() <= 0) return 0;
    int32_t slot = Lookup(text.Text(), text.Length());
    // Only a stored count can stand this high; one more reference would not be counted.
    if (slot != 0 && counts[slot] == INT32_MAX) return 0;
    if (slot == 0) {
        char* copy = new (std::nothrow) char[text.Length() + 1];
        if (copy == nullptr) return 0;
        std::memcpy(copy, text.Text(), text.Length() + 1);
        slot = AllocSlot();
        if (slot == 0) {
            delete[] copy;
            return 0;
        }
        texts[slot] = copy;
        // A text no bucket lists could never be found again.
        if (!BucketAdd(slot)) {
            texts[slot] = nullptr;
            delete[] copy;
            FreeSlot(slot);
            return 0;
        }
    }
    ++counts[slot];
    return -slot;
}

// An atom that names no text gives the empty text. The answer tells whether the assignment took.
bool PStrMap::GetText(int32_t atom, PStr* out) const {
    PMR_ASSERT(atom < 0 && atom != INT32_MIN && -atom < texts.Count());
    const int32_t slot = SlotOf(atom);
    const char* text = slot != 0 ? texts[slot] : "";
    *out = text;
    return (*out == text) != 0;
}

int32_t PStrMap::RefCount(int32_t atom) const {
    const int32_t slot = SlotOf(atom);
    return slot != 0 ? counts[slot] : 0;
}

// kAbsent while references remain or for an unknown atom; kOk once the last reference frees the
// slot.
int32_t PStrMap::Release(int32_t atom) {
    const int32_t slot = SlotOf(atom);
    PMR_ASSERT(slot != 0);
    if (slot == 0) return kAbsent;
    PMR_ASSERT(!IsFree(slot));
    if (--counts[slot] > 0) return kAbsent;
    FreeText(slot);
    return kOk;
}

int32_t PStrMap::Remove(const PStr& text) {
    const int32_t slot = Lookup(TextOf(text), text.Length());
    if (slot == 0) return kAbsent;
    PMR_ASSERT(counts[slot] == 0);
    FreeText(slot);
    return kOk;
}

// The bucket must be left before the text is deleted, because BucketRemove hashes the text to find
// it. The count is zeroed because the free list is threaded through the counts.
void PStrMap::FreeText(int32_t slot) {
    BucketRemove(slot);
    delete[] texts[slot];
    texts[slot] = nullptr;
    counts[slot] = 0;
    FreeSlot(slot);
}

bool PStrMap::BucketAdd(int32_t slot) {
    PAry<int32_t>& bucket = BucketOf(texts[slot]);
    PMR_ASSERT(static_cast<PSAry<int32_t>&>(bucket).Find(slot) < 0);
    return bucket.Append(slot) != 0;
}

void PStrMap::BucketRemove(int32_t slot) {
    PAry<int32_t>& bucket = BucketOf(texts[slot]);
    for (int32_t i = 0; i < bucket.Count(); ++i) {
        if (bucket[i] == slot) {
            bucket.RemoveAt(i);
            return;
        }
    }
}

// Pops the free list's head. When freeCount is 0 the table first grows to twice its slots, at
// least 10. From 1 slot, Grow(10) chains slots 1 to 9 with freeCount 9, and slot 1 comes out with
// counts[0] = 2.
int32_t PStrMap::AllocSlot() {
    PMR_ASSERT(texts.Count() > 0);
    if (texts.Count() == 0) return 0;
    if (freeCount == 0 && !Grow(static_cast<int32_t>(Min<int64_t>(
                              Max<int64_t>(int64_t{texts.Count()} * 2, 10), INT32_MAX)))) {
        return 0;
    }
    PMR_ASSERT(freeCount > 0);
    const int32_t slot = counts[0];
    PMR_ASSERT(slot > 0 && slot < texts.Count() && texts[slot] == nullptr);
    if (freeCount <= 0 || slot <= 0 || slot >= texts.Count()) return 0;
    counts[0] = counts[slot];
    counts[slot] = 0;
    --freeCount;
    return slot;
}

// Pushes onto the head, so the next allocation reuses this slot. freeCount is not raised here, so
// it never exceeds the list's length; that is the bound ReadBody checks.
void PStrMap::FreeSlot(int32_t slot) {
    PMR_ASSERT(slot >= 1 && slot < texts.Count() && counts[slot] == 0 && texts[slot] == nullptr);
    PMR_ASSERT(!IsFree(slot));
    counts[slot] = counts[0];
    counts[0] = slot;
}

// Sizes round up to a multiple of 10: n 11 gives 20, n 10 gives 10.
bool PStrMap::Grow(int32_t n) {
    PMR_ASSERT(n > 0 && texts.Count() > 0);
    const int32_t oldCount = texts.Count();
    if (oldCount > n) return true;
    const int64_t newSize = (int64_t{n} - 1) / 10 * 10 + 10;
    if (newSize > INT32_MAX) return false;
    const int32_t size = static_cast<int32_t>(newSize);
    if (!texts.Grow(size - 1) || !counts.Grow(size - 1)) return false;
    for (int32_t i = oldCount; i < size; ++i) {
        texts.SetAt(i, nullptr);
        counts.SetAt(i, 0);
    }
    ChainFree(oldCount, size);
    return true;
}

// Links first to end-1 in ascending order ahead of the existing list.
void PStrMap::ChainFree(int32_t first, int32_t end) {
    PMR_ASSERT(first > 0 && end > 0 && first < end && end <= texts.Count());
    for (int32_t i = first; i < end - 1; ++i) counts[i] = i + 1;
    counts[end - 1] = counts[0];
    counts[0] = first;
    freeCount += end - first;
}

bool PStrMap::IsFree(int32_t slot) const {
    // Bounded by the slot count, so even a looping list ends.
    int32_t at = counts.Count() > 0 ? counts[0] : 0;
    for (int32_t steps = 0; at > 0 && at < counts.Count() && steps < counts.Count(); ++steps) {
        if (at == slot) return true;
        at = counts[at];
    }
    return false;
}

// The layout is: Int n; for each slot a Short length and the bytes without terminator; every
// count, including the free-list links; freeCount; bucketCount. Then each non-empty bucket is an
// Int size with Long slots, and each run of k empty buckets is -k. For example, buckets 0 and 1
// empty and bucket 2 holding slots 4 and 7 give -2, 2, 4, 7.
int32_t PStrMap::Write(PObjStream* stream) const {
    PMR_ASSERT(texts.Count() == counts.Count());
    const int32_t n = texts.Count();
    int32_t r = stream->WriteInt(n);
    for (int32_t i = 0; r == kOk && i < n; ++i) {
        const int32_t length =
            texts[i] != nullptr ? static_cast<int32_t>(std::strlen(texts[i])) : 0;
        r = stream->WriteShort(static_cast<int16_t>(length));
        if (r == kOk && length > 0) r = stream->WriteBytes(texts[i], length);
    }
    for (int32_t i = 0; r == kOk && i < n; ++i) r = stream->WriteInt(counts[i]);
    if (r == kOk) r = stream->WriteInt(freeCount);
    if (r == kOk) r = stream->WriteInt(bucketCount);
    int32_t emptyRun = 0;
    for (int32_t b = 0; r == kOk && b < kBucketCount; ++b) {
        const PAry<int32_t>& bucket = buckets[b];
        if (bucket.Count() == 0) {
            ++emptyRun;
            continue;
        }
        if (emptyRun > 0) r = stream->WriteInt(-emptyRun);
        emptyRun = 0;
        if (r == kOk) r = stream->WriteInt(bucket.Count());
        for (int32_t i = 0; r == kOk && i < bucket.Count(); ++i) r = stream->WriteLong(bucket[i]);
    }
    if (r == kOk && emptyRun > 0) r = stream->WriteInt(-emptyRun);
    return r;
}

// Leaves no slot 0 but keeps the bucket array.
void PStrMap::FreeAll() {
    for (int32_t i = 0; i < texts.Count(); ++i) delete[] texts[i];
    texts.Free();
    counts.Free();
    freeCount = 0;
    bucketCount = kBucketCount;
    if (buckets != nullptr) {
        for (int32_t b = 0; b < kBucketCount; ++b) buckets[b].Free();
    }
}

// On failure the table is left with no slots, not half loaded.
int32_t PStrMap::Read(PObjStream* stream) {
    PMR_ASSERT(texts.Count() == 0);
    FreeAll();
    if (buckets == nullptr) return kAbsent;
    const int32_t r = ReadBody(stream);
    if (r != kOk) FreeAll();
    return r;
}

// Reads in stored order and checks what the writer guarantees, so that no later operation can
// index outside the table, follow a looping free list or compare a freed text.
int32_t PStrMap::ReadBody(PObjStream* stream) {
    int32_t r = kOk;
    int32_t n = 0;
    if ((r = stream->ReadInt(&n)) != kOk) return r;
    if (n < 1) return kAbsent;  // slot 0 always exists
    int32_t usedCount = 0;
    for (int32_t i = 0; i < n; ++i) {
        int16_t length = 0;
        if ((r = stream->ReadShort(&length)) != kOk) return r;
        // A text longer than a string takes was never interned, and no string could give it back.
        if (length < 0 || length > PStr::kMaxLength || (i == 0 && length != 0)) return kAbsent;
        char* text = nullptr;
        if (length > 0) {
            text = new (std::nothrow) char[length + 1];
            if (text == nullptr) return kAbsent;
            if ((r = stream->ReadBytes(text, length)) != kOk ||
                std::memchr(text, 0, length) != nullptr) {
                delete[] text;
                return r != kOk ? r : kAbsent;
            }
            text[length] = 0;
            ++usedCount;
        }
        // A failure frees only the text not yet stored; the texts already stored are freed by
        // Read's FreeAll.
        if (!GrowDoubling(texts, i) || !texts.SetAt(i, text)) {
            delete[] text;
            return kAbsent;
        }
    }
    if (!counts.Grow(n - 1)) return kAbsent;
    for (int32_t i = 0; i < n; ++i) {
        int32_t count = 0;
        if ((r = stream->ReadInt(&count)) != kOk) return r;
        counts.SetAt(i, count);
        // A used slot needs at least one reference. Counts of empty slots are free-list links,
        // checked below.
        if (i > 0 && texts[i] != nullptr && count < 1) return kAbsent;
    }
    if ((r = stream->ReadInt(&freeCount)) != kOk) return r;
    if ((r = stream->ReadInt(&bucketCount)) != kOk) return r;
    // Slots are filed by hash modulo the bucket count, so a different count would misplace them.
    if (bucketCount != kBucketCount) return kAbsent;

    std::unique_ptr<uint8_t[]> marks(new (std::nothrow) uint8_t[n]());
    if (marks == nullptr) return kAbsent;
    int32_t listed = 0;
    for (int32_t b = 0; b < kBucketCount;) {
        int32_t m = 0;
        if ((r = stream->ReadInt(&m)) != kOk) return r;
        if (m < 0) {
            // A run may not pass the last bucket; the 64-bit negation also handles INT32_MIN.
            if (-int64_t{m} > kBucketCount - b) return kAbsent;
            b += -m;
            continue;
        }
        PMR_ASSERT(m != 0);  // never written; read as one empty bucket
        // A size larger than the used texts still unlisted fails before any slot is read.
        if (m > usedCount - listed) return kAbsent;
        for (int32_t k = 0; k < m; ++k) {
            int32_t slot = 0;
            if ((r = stream->ReadLong(&slot)) != kOk) return r;
            // Each listed slot must hold a text and be listed once.
            if (slot < 1 || slot >= n || texts[slot] == nullptr ||
                (marks[slot] & kListedInBucket) != 0) {
                return kAbsent;
            }
            // Writers may file the one hash that has no magnitude in any bucket; it is kept in
            // ours, where lookups search.
            PAry<int32_t>& home = BucketOf(texts[slot]);
            if (&home != &buckets[b] && !HasNoMagnitude(texts[slot])) return kAbsent;
            marks[slot] |= kListedInBucket;
            if (!home.Append(slot)) return kAbsent;
        }
        listed += m;
        ++b;
    }
    // Combined with the duplicate check, this means each used text is listed exactly once.
    if (listed != usedCount) return kAbsent;

    // The free list: free slots only, each once, ending at 0, and at least as long as the number
    // of slots that allocation may still take from it.
    int32_t length = 0;
    // A looping list fails on its second visit to a slot, so the walk takes at most n steps.
    for (int32_t at = counts[0]; at != 0; at = counts[at], ++length) {
        if (at < 1 || at >= n || texts[at] != nullptr || (marks[at] & kOnFreeList) != 0) {
            return kAbsent;
        }
        marks[at] |= kOnFreeList;
    }
    // freeCount needs only to be a lower bound on the list's length, not equal to it.
    return freeCount >= 0 && freeCount <= length ? kOk : kAbsent;
}
