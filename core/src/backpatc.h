// PBackpatch: the references of a load that wait for records not yet read. Locations that wait
// for one record form a chain through themselves: the table keeps the most recent location as
// the head, and each waiting location holds the address of the one registered before it (the
// first holds null), so waiting costs no memory beyond one entry per awaited record.
#pragma once

#include <cstdint>

#include "pt_ary.h"

class PIoHelper;

class PBackpatch {
  public:
    PBackpatch() = default;
    // Debug builds report an object reference still pending.
    ~PBackpatch();
    PBackpatch(const PBackpatch&) = delete;
    PBackpatch& operator=(const PBackpatch&) = delete;

    // Registers location as waiting for the record at index (0 or more): for its io helper
    // when wantHelper is 1, for the object it stands for otherwise. The location must not be
    // null and must not already wait; until Resolve or Abandon it holds a chain link, not a
    // pointer. 1 when registered; 0 when the table could not grow (the location is then null).
    int Add(int index, int wantHelper, void** location);

    // Fills every location waiting for index: those that want the object with object, those
    // that want the io helper with helper; the index is then no longer awaited.
    void Resolve(int index, void* object, PIoHelper* helper);

    // Sets every location still waiting to null and empties the table. Answers the number of
    // indexes, of both kinds, that were still awaited.
    int Abandon();

    // The number of indexes awaited by locations that want the object.
    int GetPendingCount() const { return awaited[0] + objects.Count(); }

  private:
    // The chains of one awaited index, by kind: 0 the object, 1 the io helper. A chain's length
    // bounds every walk, so a location registered twice cannot make a walk loop.
    struct Chains {
        void** heads[2];
        int32_t lengths[2];
    };

    // The locations of one kind, by awaited index, in a hash: the indexes that lie outside the
    // window (below its base, or far beyond what waits in it, which only a damaged file names).
    class Waiting {
      public:
        Waiting() = default;
        ~Waiting() { Free(); }
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;
        int Count() const { return indexes.Count(); }
        int Find(int32_t index) const;
        int Append(int32_t index, void** head);
        void Push(int entry, void** location);
        void Fill(int entry, void* value) const;
        void Remove(int entry);
        void Free();

      private:
        int Slot(int32_t index) const;
        int Rehash(int slotCount);
        void Unhash(int entry);

        PSAry<int32_t> indexes;
        PAry<void**> heads;
        PAry<int32_t> lengths;
        int32_t* slots = nullptr;  // entry + 1 per slot, 0 for a free slot
        int32_t slotCount = 0;     // 0 or a power of two
    };

    // Makes the window's ring hold at least `need` indexes from base on. 1, or 0 when it cannot.
    int GrowWindow(int64_t need);

    // The window: the indexes from base to base + span - 1, found by record number in a ring
    // (index & (ringSize - 1)). A reader resolves its records in order, so base follows the
    // record count, and the window spans the records that were queued when the writer wrote
    // the current one. Its width stays proportional to the indexes awaited in it.
    Chains* ring = nullptr;
    int32_t ringSize = 0;  // 0 or a power of two
    int32_t base = 0;
    int32_t span = 0;
    int32_t awaited[2] = {0, 0};  // indexes awaited in the window, by kind

    Waiting objects;
    Waiting helpers;
};
