#include "sem_base.h"

#include "adb_io.h"
#include "c_str.h"
#include "i_adb.h"

int PSemanticsState::Attach(PAdb* target, const char* const* names, int nameCount, int slotCount) {
    PAdbLock hold(target);
    const int32_t oldRootBase = rootBase;
    PAdb* const oldAdb = adb;
    rootBase = target->GetAdvanced()->ReserveRootSlots(slotCount);
    adb = target;
    // An adb loaded from a file may have reserved slots up to the largest index: none is left.
    const bool reserved = int64_t{rootBase} + slotCount <= INT32_MAX;
    int placed = 0;
    for (; reserved && placed < nameCount; ++placed) {
        PNode* root = target->CreateNode(PStr(names[placed]), nullptr);
        if (root == nullptr) break;  // vetoed: the module cannot work without this root
        if (target->SetRootNode(rootBase + placed, root) != kOk ||
            target->GetRootNode(rootBase + placed) != root) {
            target->DeleteNode(root);  // nothing else would reach it
            break;
        }
    }
    if (placed == nameCount) return kOk;
    // Refused: the adb does not take the instance, so it keeps none of its roots and the instance
    // is as it was. The reserved slots stay reserved, and empty.
    for (int i = 0; i < placed; ++i) target->DeleteNode(target->GetRootNode(rootBase + i));
    rootBase = oldRootBase;
    adb = oldAdb;
    return kAbsent;
}

PNode* PSemanticsState::Root(PAdb* in, int i) const {
    const int64_t slot = int64_t{rootBase} + i;
    // A slot past the table is no caller's fault: a loaded instance may name roots its writer
    // never placed.
    if (in == nullptr || slot < 0 || slot >= RootSlotCount(in)) return nullptr;
    return in->GetRootNode(static_cast<int32_t>(slot));
}

int PSemanticsState::WriteRecord(PObjStream* w) const {
    int result = w->WriteULong(static_cast<uint32_t>(setting));
    if (result != kOk) return result;
    return w->WriteInt(rootBase);
}

int PSemanticsState::ReadRecord(PAdb* owner, PObjStream* r, int rootCount) {
    PMR_ASSERT(owner != nullptr);
    adb = owner;
    uint32_t word = 0;
    int result = r->ReadULong(&word);
    if (result != kOk) return result;
    setting = static_cast<int32_t>(word);
    result = r->ReadInt(&rootBase);
    if (result != kOk) return result;
    // The module finds its roots in the root table by rootBase and index, and finds none where
    // the table ends: a writer whose monitor refused the placements leaves them out. Only roots
    // that no slot index can name are refused.
    const int64_t last = int64_t{rootBase} + rootCount - 1;
    return owner != nullptr && rootBase >= 0 && last <= INT32_MAX ? kOk : kBadMagic;
}
