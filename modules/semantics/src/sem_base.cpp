#include "sem_base.h"

#include "c_str.h"

int PSemanticsState::Attach(PAdb* target, const char* const* names, int nameCount, int slotCount) {
    rootBase = target->GetAdvanced()->ReserveRootSlots(slotCount);
    adb = target;
    int result = kOk;
    for (int i = 0; i < nameCount; ++i) {
        PNode* root = target->CreateNode(PStr(names[i]), nullptr);
        if (root == nullptr) {
            result = kAbsent;  // vetoed: the module cannot work without this root
        } else if (target->SetRootNode(rootBase + i, root) != kOk ||
                   target->GetRootNode(rootBase + i) != root) {
            target->DeleteNode(root);  // nothing else would reach it
            result = kAbsent;
        }
    }
    return result;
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
