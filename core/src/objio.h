// PObjectIO: the object-file context of one save or one load. It writes and reads the file's
// header, and runs the object passes: a save numbers objects as they are first referenced and
// writes their records breadth-first from the roots; a load makes each record's object through
// the module that the record names and restores references, back-patching those that name a
// record still to come.
//
// The file: header (always little-endian), then a body in the order the byte-order rules give:
// filter words (typed files), user block, fixed-block map, pass 0, pass 1. A pass is its first
// id, object records, and the end record. A record is the marker, its PIoInfo (Int kind, Long
// subkind, Long type) and the body its io helper writes; records carry consecutive ids from the
// pass's first id on, counted across both passes. A reference is the Long id, 0 for none.
#pragma once

#include <cstdint>

#include "backpatc.h"
#include "p_stream.h"
#include "pt_ary.h"

class PModule;
class PWriteHook;

constexpr int32_t kObjectFileMagic = 0x69A57FDA;
constexpr int32_t kRecordMarker = 0x3AD3D238;
// The version this library writes and the highest it reads.
constexpr int32_t kObjectFileVersion = 6;

// Bits of the header's flags word.
constexpr int32_t kFlagBigEndianBody = 0x1;      // the saver asked for a big-endian body
constexpr int32_t kFlagTypedFile = 0x2;          // filter words follow; the rest is filtered
constexpr int32_t kFlagBigEndianHost = 0x10000;  // written on a big-endian host

// The byte order of a file a host writes: the flags word to store for the save's flags (which
// leave bits 1 and 16 to the saves), and the typed stream's swap flag for the header and for
// the body.
struct PWriteOrder {
    int32_t flags;
    int32_t headerSwap;
    int32_t bodySwap;
};
PWriteOrder DecideWriteOrder(int littleEndianHost, int32_t saveFlags);

// The reader's decision after the header: 0 with *bodySwap set, or 203 when this host cannot
// read the body (*bodySwap then untouched). A big-endian reader swaps the header itself.
int DecideReadOrder(int littleEndianHost, int32_t flags, int32_t* bodySwap);

class PObjectIO {
  public:
    PObjectIO() = default;
    // Releases every io helper made for a record that is still its own (see DestroyMade);
    // helpers still queued by a write were released by their pass.
    ~PObjectIO();
    PObjectIO(const PObjectIO&) = delete;
    PObjectIO& operator=(const PObjectIO&) = delete;

    // Writes magic, version, and the extension length 0, or 4 and the flags when flags are not
    // 0. Answers the first write error, else 0.
    int WriteHeader(PObjStream* stream, int version, int flags);

    // Writes one object pass: the first-id word, one record per object reached from the roots
    // (breadth-first in order of first reference), the end record. Pass 0 numbers from firstId;
    // with continueIds (pass 1) the pass writes pass 0's first id again and numbers on. The
    // roots must be non-null, distinct and not yet numbered in this save (debug builds report
    // each; release builds skip them). hook (or null) may substitute each helper before it is
    // written; depth is -1, or the number of breadth-first levels counted for the hook (not
    // 0). Every helper written or still queued is released before the pass returns. *lastId
    // receives the last id given out, also when the pass fails, so that a later save numbers
    // above every id a helper may hold. Answers 0 or the first error (a write's or a helper's).
    int WriteObjects(PAry<PIoHelper*>* roots, PObjStream* stream, int firstId, int* lastId,
                     PWriteHook* hook, int depth, int continueIds);

    // During a write pass: writes the helper's id (0 for null), numbering and queueing a helper
    // not yet numbered in this save. Answers the write's result.
    int WriteRef(PIoHelper* helper);
    // Whether the helper has been numbered in this save.
    bool IsNumbered(PIoHelper* helper);
    // During a write pass, just before the reference of a value that owns the helper's object
    // (its holder destroys it): such an object must be named by that reference alone, or its
    // file would not load back. 100 when something named it before; otherwise it is numbered
    // now, the reference that follows writes its id, and any other reference to it in this
    // save answers 100.
    int ClaimOwned(PIoHelper* helper);

    // Reads the header: *version receives the version (-1 until read), *flags the flags word
    // (0 when the file has none). Answers the first read error; else 201 for a wrong magic or
    // a version below 1, 202 for a version above maxVersion; else 0.
    int ReadHeader(PObjStream* stream, int maxVersion, int* version, int* flags);

    // Reads one object pass from the typed stream of a load (a PSrStream, as every record reader
    // expects). Each record's object is made by the one module registered with the
    // global engine for its kind and subkind (215 when there is not exactly one, or it makes no
    // object) and read by its io helper. When the pass ends, every reference still waiting for
    // a record is set to null: a pass that ends so, or that read a reference naming no record a
    // file can hold, answers 201. *count receives the number of records read over the passes
    // (untouched when the first-id word cannot be read). Answers 0, a read error, 201, 215, or
    // an io helper's result (1004 among them).
    int ReadObjects(PObjStream* stream, int* count, int continueIds);

    // Every io helper made for a record of the read passes, in the order made, whether or not
    // its Read succeeded: a record's object exists from then on, and its reader must see that
    // it ends. Null where DestroyMade took one.
    int32_t MadeCount() const { return made.Count(); }
    PIoHelper* Made(int32_t i) const { return made[i]; }
    // Destroys the object of every helper made, from the first'th on, that `which` picks, with
    // DestroyObject, which ends the helper as well, and forgets the helper: once nothing may
    // reach those objects, for a load that failed or that drops them. No pass may follow.
    void DestroyMade(bool (*which)(PIoHelper* helper), int32_t first = 0);

    // From now on the first record of the first read pass must be an adb root record {1, 0, 1}
    // and no other record may be one; a file that breaks this fails its pass with 201 before
    // the record's object is made.
    void RequireAdbRootFirst() { adbRootFirst = 1; }

    // During a read pass: reads a reference into *location: null for id 0; the io helper
    // (wantHelper 1) or its object (0) of a record already read; a record still to come fills
    // the location when it is read, which until then holds a chain link. Answers the read
    // error (location untouched), 201 for an id that names no record a file can hold (location
    // null), else 0. With readOnly set, a record still to come is refused like such an id, so
    // that the location may be one that does not outlive the call.
    int ReadRef(void** location, int wantHelper, int readOnly = 0);
    // ReadRef in two steps, for a table of references that grows as they arrive and can take
    // its slots only once it has stopped moving: the id alone (the read's result), then the id
    // into its location as ReadRef would (201, 100 or 0).
    int ReadRefId(int32_t* id);
    int ResolveRef(int32_t id, void** location, int wantHelper, int readOnly = 0);
    // During a continuing read pass: whether the id names a record of that pass, read or still
    // to come, rather than one of the passes before. False during a first pass.
    bool NamesContinuingPass(int32_t id) const;

  private:
    int WriteMarker();
    int WriteRecordHeader(const PIoInfo& info);
    int ReadRecordHeader(PIoInfo* info);
    // Numbers the helper with the next id and queues it; 0 when the queue cannot grow.
    int Enqueue(PIoHelper* helper);
    // Writes the queued records; depth as for WriteObjects.
    int WriteQueued(PWriteHook* hook, int depth);
    void ReleaseQueued();
    // Makes, reads and enters one record's object.
    int ReadRecord(const PIoInfo& info);

    // The writer's work list: a ring that doubles when full, so that a pass queueing n helpers
    // moves O(n) slots in all.
    class WriteQueue {
      public:
        WriteQueue() = default;
        ~WriteQueue() { delete[] slots; }
        WriteQueue(const WriteQueue&) = delete;
        WriteQueue& operator=(const WriteQueue&) = delete;
        int32_t Count() const { return count; }
        // 1, or 0 when the ring cannot grow (the queue is unchanged then).
        int Enqueue(PIoHelper* helper);
        // The oldest helper, or null when the queue is empty.
        PIoHelper* Dequeue();

      private:
        PIoHelper** slots = nullptr;
        int32_t capacity = 0;  // 0 or a power of two
        int32_t count = 0;
        int32_t head = 0;
    };

    int32_t firstId = 0;
    int32_t nextId = 0;
    // Reading: the records read before the pass under way, which is a continuing one when it
    // follows others.
    int32_t passStart = 0;
    int32_t continuing = 0;
    WriteQueue queue;
    PObjStream* stream = nullptr;
    PBackpatch backpatch;
    PAry<PIoHelper*> readTable;
    // Every helper a record made, read or not; released with the context, so that a location a
    // failed Read left waiting never outlives its helper.
    PAry<PIoHelper*> made;
    // Parallel to the read table: what each helper's GetObject gave once its record was read, so
    // that a reference to it needs no call on a helper read long ago.
    PAry<void*> readObjects;
    // The modules the engine names for a record, kept from record to record, with the kind and
    // subkind they were found for and the registry generation they were found in.
    PAry<PModule*> modules;
    int32_t foundKind = 0;
    int32_t foundSubkind = 0;
    uint32_t foundGeneration = 0;
    // The ids that ClaimOwned gave out in this save, ascending as ids are given; the claimed
    // helper whose one reference is still to be written.
    PAry<int32_t> ownedIds;
    PIoHelper* claimed = nullptr;
    // Set by a reference that named no record a file can hold; fails the pass.
    int32_t badReference = 0;
    int32_t adbRootFirst = 0;
};
