/*
 * Writes and reads the object file format: a header, then for each pass a starting id and
 * marker-prefixed records, each naming a kind, subkind and type, ended by an all-zero record.
 * Writing walks a breadth-first queue from the roots and numbers each helper when it is queued, so
 * WriteRef can emit an id before that helper's record exists. Reading builds each record through
 * the single module registered for its kind and subkind and maps ids back to helpers and objects.
 * A reference to a record not yet read waits in the backpatch list until the record arrives or the
 * pass ends.
 */
#include "objio.h"

#include <algorithm>
#include <new>

#include "i_eng.h"
#include "p_adb.h"
#include "p_module.h"
#include "p_result.h"
#include "srstr.h"

namespace {

// A record takes at least its 16-byte header and a file at most 2^31 bytes, so no file holds
// more records than this; a reference beyond it is damage, not a record still to come.
constexpr int64_t kMaxRecords = INT32_MAX / 16;

// Assumes every stream handed to this code is a PSrStream.
PAdb* RootOf(PObjStream* stream) { return static_cast<PSrStream*>(stream)->GetRoot(); }

bool IsEndRecord(const PIoInfo& info) {
    return info.kind == 0 && info.subkind == 0 && info.type == 0;
}

bool IsAdbRootRecord(const PIoInfo& info) {
    return info.kind == 1 && info.subkind == 0 && info.type == 1;
}

}  // namespace

// On a little-endian host the flags are kept, the second field is 0, and the body is swapped only
// when a big-endian body is asked for. For example, flags containing kFlagBigEndianBody give
// {flags, 0, 1}. A big-endian host adds kFlagBigEndianHost and gives {flags | kFlagBigEndianHost,
// 1, 0}.
PWriteOrder DecideWriteOrder(int littleEndianHost, int32_t saveFlags) {
    if (littleEndianHost) return {saveFlags, 0, (saveFlags & kFlagBigEndianBody) ? 1 : 0};
    return {saveFlags | kFlagBigEndianHost, 1, 0};
}

// A little-endian host refuses a file marked big-endian host without big-endian body and otherwise
// swaps exactly when the body is big-endian. A big-endian host reads only files with the
// big-endian host flag and never swaps. On refusal, *bodySwap is left untouched.
int DecideReadOrder(int littleEndianHost, int32_t flags, int32_t* bodySwap) {
    const bool bigBody = (flags & kFlagBigEndianBody) != 0;
    const bool bigHost = (flags & kFlagBigEndianHost) != 0;
    if (littleEndianHost) {
        if (!bigBody && bigHost) return kByteOrder;
        *bodySwap = bigBody ? 1 : 0;
        return kOk;
    }
    if (!bigHost) return kByteOrder;
    *bodySwap = 0;
    return kOk;
}

// Only helpers still listed in made are released; those DestroyMade has cleared are skipped.
// Anything still queued is released last.
PObjectIO::~PObjectIO() {
    for (int i = 0; i < made.Count(); ++i) {
        if (made[i] != nullptr) made[i]->Release();
    }
    ReleaseQueued();
}

// Each selected helper from index first onward has its object destroyed, and its entry is nulled
// so that the destructor does not release it as well.
void PObjectIO::DestroyMade(bool (*which)(PIoHelper* helper), int32_t first) {
    for (int32_t i = first; i < made.Count(); ++i) {
        if (made[i] == nullptr || !which(made[i])) continue;
        made[i]->DestroyObject();
        made[i] = nullptr;
    }
}

// The header is the magic, the version, and an extension length of 0 or 4, followed by the flags
// word only when the flags are nonzero; ReadHeader reads it back in the same order.
int PObjectIO::WriteHeader(PObjStream* out, int version, int flags) {
    int result = out->WriteLong(kObjectFileMagic);
    if (result == kOk) result = out->WriteLong(version);
    if (result == kOk) result = out->WriteLong(flags == 0 ? 0 : 4);
    if (result == kOk && flags != 0) result = out->WriteLong(flags);
    return result;
}

int PObjectIO::WriteMarker() { return stream->WriteLong(kRecordMarker); }

int PObjectIO::WriteRecordHeader(const PIoInfo& info) {
    int result = stream->WriteInt(info.kind);
    if (result == kOk) result = stream->WriteLong(info.subkind);
    if (result == kOk) result = stream->WriteLong(info.type);
    return result;
}

// The capacity is always zero or a power of two, so masking with capacity - 1 wraps the ring.
// Growing copies the entries in queue order to the front of the new array. For example, capacity
// 16 with head 10 copies slots 10 to 15 and then 0 to 9 into slots 0 to 15 of a 32-slot array.
// Returns 0 at 2^29 slots or when allocation fails.
int PObjectIO::WriteQueue::Enqueue(PIoHelper* helper) {
    PMR_ASSERT(helper != nullptr);
    if (helper == nullptr) return 0;
    if (count == capacity) {
        if (capacity >= (1 << 29)) return 0;
        const int32_t grown = capacity == 0 ? 16 : capacity * 2;
        PIoHelper** fresh = new (std::nothrow) PIoHelper*[grown];
        if (fresh == nullptr) return 0;
        for (int32_t i = 0; i < count; ++i) fresh[i] = slots[(head + i) & (capacity - 1)];
        delete[] slots;
        slots = fresh;
        capacity = grown;
        head = 0;
    }
    slots[(head + count) & (capacity - 1)] = helper;
    ++count;
    return 1;
}

PIoHelper* PObjectIO::WriteQueue::Dequeue() {
    if (count == 0) return nullptr;
    PIoHelper* helper = slots[head];
    head = (head + 1) & (capacity - 1);
    --count;
    return helper;
}

// Ids at or above firstId belong to this numbering; a lower id, such as the -1 a fresh helper
// carries, means the helper has not been queued yet.
bool PObjectIO::IsNumbered(PIoHelper* helper) { return helper->GetId() >= firstId; }

// Queues the helper, records its id in ownedIds and makes it the claimed helper. ownedIds stays
// sorted for WriteRef's binary search because nextId only grows.
int PObjectIO::ClaimOwned(PIoHelper* helper) {
    if (IsNumbered(helper)) return kAbsent;
    int result = Enqueue(helper);
    if (result == kOk && !AppendDoubling(ownedIds, helper->GetId())) result = kAbsent;
    if (result == kOk) claimed = helper;
    return result;
}

int PObjectIO::Enqueue(PIoHelper* helper) {
    // The id is given only once the helper is queued, so a helper that could not be queued
    // counts as not numbered and is never referred to by an id without a record.
    if (nextId == INT32_MAX || !queue.Enqueue(helper)) return kAbsent;
    helper->SetId(nextId++);
    return kOk;
}

void PObjectIO::ReleaseQueued() {
    while (PIoHelper* helper = queue.Dequeue()) helper->Release();
}

// Without continueIds, numbering restarts at first and owned ids are forgotten; with it, ids go on
// from the last pass so that references across passes stay distinct. Once one root fails to queue,
// every later root is released unqueued. For example, first = 1 with three helpers written gives
// *lastId = 3.
int PObjectIO::WriteObjects(PAry<PIoHelper*>* roots, PObjStream* out, int first, int* lastId,
                            PWriteHook* hook, int depth, int continueIds) {
    PMR_ASSERT(depth != 0);
    if (!continueIds) {
        firstId = first;
        nextId = first;
        ownedIds.Free();
        claimed = nullptr;
    }
    stream = out;
    int result = kOk;
    for (int i = 0; i < roots->Count(); ++i) {
        PIoHelper* root = (*roots)[i];
        PMR_ASSERT(root != nullptr && !IsNumbered(root));
        if (root == nullptr || IsNumbered(root)) continue;
        // The pass owns its roots: one that cannot be queued is released like the rest.
        if (result == kOk) result = Enqueue(root);
        if (result != kOk) root->Release();
    }
    // The starting id goes out before any record, so the reader can turn an id into the index id -
    // firstId.
    if (result == kOk) result = stream->WriteLong(firstId);
    if (result == kOk) result = WriteQueued(hook, depth);
    if (result == kOk) result = WriteMarker();
    if (result == kOk) result = WriteRecordHeader(PIoInfo{0, 0, 0});
    ReleaseQueued();
    *lastId = nextId - 1;
    return result;
}

// Writes breadth-first. levelLeft counts what is left of the current level, and when it reaches
// zero the next level is everything queued while writing it. The hook is told 0 when depth is -1
// and 1 for any other depth.
int PObjectIO::WriteQueued(PWriteHook* hook, int depth) {
    int levelLeft = queue.Count();                                 // the roots form the first level
    [[maybe_unused]] int32_t expectedId = nextId - queue.Count();  // the first root's id
    while (PIoHelper* helper = queue.Dequeue()) {
        PIoInfo info{};
        int result = WriteMarker();
        if (result == kOk) {
            helper->Describe(&info);
            if (hook != nullptr) {
                // A substitute must carry the same id. It replaces the original, which is released
                // here, and is itself released after its record is written.
                PIoHelper* substitute = hook->Substitute(&info, helper, depth == -1 ? 0 : 1);
                if (substitute != nullptr) {
                    PMR_ASSERT(substitute->GetId() == helper->GetId());
                    helper->Release();
                    helper = substitute;
                }
            }
            result = WriteRecordHeader(info);
        }
        if (result == kOk) {
#if PMR_CHECKS
            // Ids are given at enqueue time, so records leave in id order.
            PMR_ASSERT(helper->GetId() == expectedId);
            ++expectedId;
#endif
            result = helper->Write(RootOf(stream), stream);
        }
        // Each dequeued helper is released whether or not its write succeeded; after a failure,
        // WriteObjects releases the helpers still queued.
        helper->Release();
        if (result != kOk) return result;
        if (--levelLeft == 0) {
            if (depth > 0) --depth;
            levelLeft = queue.Count();
        }
    }
    return kOk;
}

// A null helper is written as 0. An unnumbered helper is queued now, so its record comes later. An
// owned id may be written only by its claimed helper, and only once; any other reference to it
// fails with kAbsent.
int PObjectIO::WriteRef(PIoHelper* helper) {
    PMR_ASSERT(stream != nullptr);
    if (stream == nullptr) return kAbsent;
    if (helper == nullptr) return stream->WriteLong(0);
    int32_t id = helper->GetId();
    if (id < firstId) {
        const int result = Enqueue(helper);
        if (result != kOk) return result;
        id = helper->GetId();
    } else if (ownedIds.Count() > 0 &&
               std::binary_search(ownedIds.data, ownedIds.data + ownedIds.Count(), id)) {
        if (helper != claimed) return kAbsent;
        claimed = nullptr;
    }
    return stream->WriteLong(id);
}

// Magic and version are checked only after every read has succeeded, so a short stream reports its
// read error. *version stays -1 when the version word cannot be read.
int PObjectIO::ReadHeader(PObjStream* in, int maxVersion, int* version, int* flags) {
    *version = -1;
    *flags = 0;
    int32_t magic = 0;
    int32_t extension = 0;
    int result = in->ReadLong(&magic);
    if (result == kOk) result = in->ReadLong(version);
    if (result == kOk && *version > 2) result = in->ReadLong(&extension);
    if (result == kOk && extension > 0) result = in->ReadLong(flags);
    if (result != kOk) return result;
    if (magic != kObjectFileMagic || *version < 1) return kBadMagic;
    if (*version > maxVersion) return kVersionTooNew;
    return kOk;
}

int PObjectIO::ReadRecordHeader(PIoInfo* info) {
    int32_t marker = 0;
    int result = stream->ReadLong(&marker);
    if (result != kOk) return result;
    if (marker != kRecordMarker) return kBadMagic;
    // The record's identity in one piece: kind, subkind, type.
    int32_t identity[3];
    result = static_cast<PSrStream*>(stream)->ReadWords(identity, 3);
    if (result != kOk) return result;
    *info = PIoInfo{identity[0], identity[1], identity[2]};
    return kOk;
}

// passStart marks the first index of this pass for NamesContinuingPass. With adbRootFirst set, the
// record at index 0 must be the adb root record and no later record may be one.
int PObjectIO::ReadObjects(PObjStream* in, int* count, int continueIds) {
    stream = in;
    if (!continueIds) nextId = 0;
    passStart = nextId;
    continuing = continueIds;
    badReference = 0;
    int result = stream->ReadLong(&firstId);
    if (result != kOk) return result;
    for (;;) {
        PIoInfo info{};
        result = ReadRecordHeader(&info);
        if (result != kOk || IsEndRecord(info)) break;
        if (adbRootFirst && IsAdbRootRecord(info) != (nextId == 0)) {
            result = kBadMagic;
            break;
        }
        result = ReadRecord(info);
        if (result != kOk) break;
    }
    PMR_ASSERT(result != kOk || backpatch.GetPendingCount() == 0);
    // No location may keep a chain link once the pass is over: whatever still waits gets null,
    // and a pass whose references do not all arrive has not read its file. A reader's stop is
    // tolerated only at the end of a continuing pass, so only there must it become a failure;
    // anywhere else the stop already fails the load and stays its answer.
    const int unresolved = backpatch.Abandon();
    if ((unresolved > 0 || badReference) &&
        (result == kOk || (result == kReaderStop && continueIds))) {
        result = kBadMagic;
    }
    *count = nextId;
    return result;
}

// Exactly one module must answer for a kind and subkind. The lookup is cached by kind, subkind and
// registry generation.
int PObjectIO::ReadRecord(const PIoInfo& info) {
    PEngine* engine = GetGlobalEngine();
    if (engine == nullptr) return kNoModule;
    // Records of one kind follow each other by the thousand: the engine is asked again only
    // for another kind, or once its registry has changed.
    const uint32_t generation = ModuleRegistryGeneration();
    if (modules.Count() != 1 || info.kind != foundKind || info.subkind != foundSubkind ||
        generation != foundGeneration) {
        modules.count = 0;
        engine->FindModules(info.kind, info.subkind, &modules);
        if (modules.Count() != 1) return kNoModule;
        foundKind = info.kind;
        foundSubkind = info.subkind;
        foundGeneration = generation;
    }
    if (nextId >= kMaxRecords) return kBadMagic;
    // All three tables grow before the record is read, so that the SetAt calls after a successful
    // read need no allocation.
    if (!GrowDoubling(readTable, nextId) || !GrowDoubling(readObjects, nextId) ||
        !GrowDoubling(made, made.Count())) {
        return kAbsent;
    }
    PIoHelper* helper = modules[0]->CreateObject(info.type);
    if (helper == nullptr) return kNoModule;
    made.Append(helper);
    helper->SetId(-1);
    const int result = helper->Read(RootOf(stream), stream);
    // A helper that failed to read stays in made, so it is still released, but it enters no table
    // and takes no index.
    if (result != kOk) {
        PMR_ASSERT(result != kReaderStop || backpatch.GetPendingCount() == 0);
        return result;
    }
    void* object = helper->GetObject();
    // References already waiting on this index are filled in before the index becomes visible to
    // ResolveRef.
    backpatch.Resolve(nextId, object, helper);
    readTable.SetAt(nextId, helper);
    readObjects.SetAt(nextId, object);
    ++nextId;
    return kOk;
}

int PObjectIO::ReadRef(void** location, int wantHelper, int readOnly) {
    int32_t id = 0;
    const int result = ReadRefId(&id);
    return result == kOk ? ResolveRef(id, location, wantHelper, readOnly) : result;
}

int PObjectIO::ReadRefId(int32_t* id) {
    PMR_ASSERT(stream != nullptr);
    return stream != nullptr ? stream->ReadLong(id) : kAbsent;
}

// Id 0 means null. Otherwise the index is id - firstId; for example, firstId 1 and id 5 give index
// 4. That index is answered at once if already read, deferred if not, and refused when readOnly is
// set. An index outside the file's possible range sets badReference, which ReadObjects turns into
// a failure.
int PObjectIO::ResolveRef(int32_t id, void** location, int wantHelper, int readOnly) {
    if (id == 0) {
        *location = nullptr;
        return kOk;
    }
    const int64_t index = int64_t{id} - firstId;
    if (index < 0 || index >= kMaxRecords) {
        *location = nullptr;
        badReference = 1;
        return kBadMagic;
    }
    if (index < nextId) {
        const int i = static_cast<int>(index);
        *location = wantHelper ? static_cast<void*>(readTable[i]) : readObjects[i];
        return kOk;
    }
    if (readOnly) {
        *location = nullptr;
        return kBadMagic;
    }
    // The location is filled in when the record at this index arrives, or nulled when the pass is
    // abandoned.
    if (!backpatch.Add(static_cast<int>(index), wantHelper, location)) return kAbsent;
    return kOk;
}

// True for a nonzero id whose record belongs to the current continuing pass, whether or not that
// record has been read yet.
bool PObjectIO::NamesContinuingPass(int32_t id) const {
    const int64_t index = int64_t{id} - firstId;
    return continuing != 0 && id != 0 && index >= passStart && index < kMaxRecords;
}
