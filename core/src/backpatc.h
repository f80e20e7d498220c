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
    int GetPendingCount() const { return objects.Count(); }

  private:
    // The locations of one kind, by awaited index. Entry i holds an index, its chain head and
    // the chain's length (which bounds every walk, so a location registered twice cannot make
    // a walk loop); a hash of the indexes finds an entry without a scan, since a load may await
    // many records at once (an adb root record refers to all its root nodes before any is read).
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

    Waiting objects;
    Waiting helpers;
};
