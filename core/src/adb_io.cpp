/*
 * Implements the persistence helper embedded in an adb: a save writes the adb's root record
 * through the owner's WriteRoot, a load reads it through ReadRoot, and RootSlotCount reads the
 * root-node table.
 */
#include "adb_io.h"

#include "i_adb.h"
#include "p_result.h"

PAdbIO::PAdbIO(PAdbImp* owner) : owner(owner) { PMR_ASSERT(owner != nullptr); }

int32_t PAdbIO::Describe(PIoInfo* info) {
    *info = {1, 0, 1};
    return kOk;
}

void* PAdbIO::GetObject() { return static_cast<PAdb*>(owner); }

int32_t PAdbIO::GetId() { return id; }

int32_t PAdbIO::SetId(int32_t id) { return this->id = id; }

int32_t PAdbIO::Write(PAdb* adb, PObjStream* w) {
    PMR_ASSERT(adb == owner);
    return owner->WriteRoot(w);
}

// The adb argument is not used; the record is always read into the owner.
int32_t PAdbIO::Read(PAdb*, PObjStream* r) { return owner->ReadRoot(r); }

int32_t PAdbIO::GetReferences(PAry<PIoHelper*>*) { return kOk; }

int32_t PAdbIO::DestroyObject() { return kOk; }

char PAdbIO::GetFlag() { return 0; }

void PAdbIO::Release() {}

int32_t RootSlotCount(PAdb* adb) {
    PAdbImp* imp = static_cast<PAdbImp*>(adb);
    // Holds the adb's lock so the count is not read in the middle of another thread's change.
    PAdbLock hold(imp);
    return imp->rootNodes.Count();
}
