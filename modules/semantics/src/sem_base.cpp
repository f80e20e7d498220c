#include "sem_base.h"

#include "c_str.h"

int PSemanticsState::Attach(PAdb* target, const char* const* names, int nameCount, int slotCount) {
    const int32_t oldRootBase = rootBase;
    PAdb* const oldAdb = adb;
    rootBase = target->GetAdvanced()->ReserveRootSlots(slotCount);
    adb = target;
    int placed = 0;
    for (; placed < nameCount; ++placed) {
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

PNode* PSemanticsState::Root(int i) const {
    return adb != nullptr ? adb->GetRootNode(rootBase + i) : nullptr;
}

int PSemanticsState::WriteRecord(PObjStream* w) const {
    int result = w->WriteULong(static_cast<uint32_t>(setting));
    if (result != kOk) return result;
    return w->WriteInt(rootBase);
}

int PSemanticsState::ReadRecord(PAdb* owner, PObjStream* r) {
    PMR_ASSERT(owner != nullptr);
    adb = owner;
    uint32_t word = 0;
    int result = r->ReadULong(&word);
    if (result != kOk) return result;
    setting = static_cast<int32_t>(word);
    return r->ReadInt(&rootBase);
}
