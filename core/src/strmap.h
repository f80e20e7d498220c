// PStrMap: the atom table in which an adb interns the names of named node properties. Each
// distinct text holds one reference-counted slot and is known outside the table by its atom, the
// negative slot number. Slot numbers survive a save and a load, so stored property keys stay
// valid; that is why the hash and the free-list rules below are fixed, not tunable.
#pragma once

#include <cstdint>

#include "pt_ary.h"

class PObjStream;
class PStr;

class PStrMap {
  public:
    static constexpr int32_t kBucketCount = 131;

    // newTable 1 makes slot 0 (an empty free list), the table of a new adb; 0 makes no slot at
    // all, a table only fit to be filled by Read.
    explicit PStrMap(int32_t newTable);
    ~PStrMap();
    PStrMap(const PStrMap&) = delete;
    PStrMap& operator=(const PStrMap&) = delete;

    // Interns text (not empty) if absent and counts one more reference. The atom (< 0), or 0
    // when the table cannot grow or the text's count is already INT32_MAX.
    int32_t AddRef(const PStr& text);
    // The atom of text, or 0 when it is not interned. Changes nothing.
    int32_t Find(const PStr& text) const;
    // *out receives the slot's text: empty for a free slot or an atom outside the table. False
    // when the copy failed (memory), and *out is then as it was.
    bool GetText(int32_t atom, PStr* out) const;
    // Counts one reference less: 0 when the count fell to 0 and the slot was freed, 100 while
    // the text is still referenced or the atom names no used slot.
    int32_t Release(int32_t atom);
    // Frees the text's slot whatever its count: 0, or 100 when the text is not interned.
    int32_t Remove(const PStr& text);

    // Writes the stored body; the first failing write's result, else 0.
    int32_t Write(PObjStream* stream) const;
    // Reads a stored body into a table made with newTable 0. The first failing read's result;
    // 100 for a body that contradicts the table's structure. On failure the table is left
    // without slots.
    int32_t Read(PObjStream* stream);

    // The bucket-selecting hash of the stored format: wrapping 32-bit arithmetic over at most
    // 16 sampled characters taken as signed bytes, then the magnitude.
    static uint32_t Hash(const char* text, int32_t length);

    int32_t SlotCount() const { return texts.Count(); }
    int32_t FreeCount() const { return freeCount; }
    // The reference count of a used slot; 0 for a free slot or an atom outside the table.
    int32_t RefCount(int32_t atom) const;

  private:
    int32_t Lookup(const char* text, int32_t length) const;
    int32_t SlotOf(int32_t atom) const;  // the used slot an atom names, or 0
    // Lists a used slot in its text's bucket: false when the bucket cannot grow.
    bool BucketAdd(int32_t slot);
    void BucketRemove(int32_t slot);
    int32_t AllocSlot();
    void FreeSlot(int32_t slot);
    // Takes a used slot out of its bucket, frees its text and puts it on the free list.
    void FreeText(int32_t slot);
    bool Grow(int32_t n);
    void ChainFree(int32_t first, int32_t end);
    bool IsFree(int32_t slot) const;
    PAry<int32_t>& BucketOf(const char* text) const;
    void FreeAll();
    int32_t ReadBody(PObjStream* stream);

    PAry<char*> texts;      // per slot an owned copy of the text, null for a free slot
    PAry<int32_t> counts;   // used slot: its count; free slot: the next free slot; [0]: the head
    int32_t freeCount = 0;  // slots growth put on the free list that no allocation took yet
    PAry<int32_t>* buckets = nullptr;  // kBucketCount lists of used slots
    int32_t bucketCount = kBucketCount;
};
