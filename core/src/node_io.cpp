/*
 * Forwards the persistence calls of a node's embedded helper to its owner: writing, reading,
 * reference listing and destruction all go to the PNodeImp, while the helper itself keeps only the
 * record id the writer assigns.
 */
#include "node_io.h"

#include "i_node.h"
#include "p_result.h"

PNodeIO::PNodeIO(PNodeImp* owner) : owner(owner) { PMR_ASSERT(owner != nullptr); }

int32_t PNodeIO::Describe(PIoInfo* info) {
    *info = {1, 0, 2};
    return kOk;
}

// The cast adjusts to the PNode base address, which readers store and hand out as the object.
void* PNodeIO::GetObject() { return static_cast<PNode*>(owner); }

int32_t PNodeIO::GetId() { return id; }

// Returns the id just stored.
int32_t PNodeIO::SetId(int32_t id) { return this->id = id; }

int32_t PNodeIO::Write(PAdb* adb, PObjStream* w) { return owner->Write(adb, w); }

int32_t PNodeIO::Read(PAdb* adb, PObjStream* r) { return owner->Read(adb, r); }

int32_t PNodeIO::GetReferences(PAry<PIoHelper*>* out) { return owner->GetReferences(out); }

int32_t PNodeIO::DestroyObject() { return owner->Destroy(); }

char PNodeIO::GetFlag() { return 0; }

void PNodeIO::Release() {}
