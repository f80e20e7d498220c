// PeerSave: writes an adb's file as another writer of the format does, one whose value pass
// writes every binding's owner by reference. An owner that no root reaches is then numbered
// there and its node record follows the bindings, with whatever it reaches in turn; this
// library writes such a binding vacant. Everything else is the library's own records.
#pragma once

#include <cstdint>

#include "fbstr.h"
#include "i_adb.h"
#include "objio.h"
#include "p_result.h"
#include "srstr.h"
#include "var_str.h"

// One binding's record: the owner's reference, the key, the size and the bytes.
class PeerBinding final : public PIoHelper {
  public:
    PeerBinding(const PLspvInfo& key, PStream* data) : key(key), data(data) {}
    int32_t Describe(PIoInfo* info) override {
        *info = {1, 0, 3};
        return kOk;
    }
    void* GetObject() override { return nullptr; }
    int32_t GetId() override { return id; }
    int32_t SetId(int32_t newId) override { return id = newId; }
    int32_t Write(PAdb* adb, PObjStream* w) override {
        PStreamInfo info{};
        if (data != nullptr && data->GetInfo(&info) != kOk) return kAbsent;
        const int32_t size = data != nullptr ? info.size : 0;
        int32_t r = adb->WriteObjectRef(key.owner != nullptr ? key.owner->GetIoHelper() : nullptr);
        if (r == kOk) r = w->WriteBool(key.named ? 1 : 0);
        if (r == kOk) r = key.named ? key.name.Write(w) : w->WriteInt(key.index);
        if (r == kOk) r = w->WriteLong(size);
        if (r != kOk || data == nullptr) return r;
        data->Seek(0, 0);
        r = CopyStream(static_cast<PSrStream*>(w)->GetUnderlying(), data, size);
        data->Seek(0, 0);
        return r;
    }
    int32_t Read(PAdb*, PObjStream*) override { return kNotImplemented; }
    int32_t GetReferences(PAry<PIoHelper*>*) override { return kOk; }
    int32_t DestroyObject() override { return kOk; }
    char GetFlag() override { return 0; }
    void Release() override { delete this; }

  private:
    PLspvInfo key;
    PStream* data;
    int32_t id = -1;
};

// Writes the file into `into` from its start, laid out around the adb's fixed blocks, whose map
// it lists whole. The bound values must be streams the adb holds (a save that was not into the
// store leaves them so); they stay bound, rewound. Answers the first failure.
inline int32_t PeerSave(PAdb* adb, PStream* into) {
    auto* imp = static_cast<PAdbImp*>(adb);
    PObjectIO context;
    PFixBlkStream chain(into, nullptr);
    PSrStream typed(&chain, &context, nullptr, 0);
    typed.SetRoot(adb);
    into->Seek(0, 0);
    int32_t result = context.WriteHeader(&typed, kObjectFileVersion, 0);
    if (result == kOk) result = typed.WriteUserBlock();
    if (imp->fixedBlocks.GetCount() > 0) chain.SetMap(&imp->fixedBlocks);
    if (result == kOk) result = imp->fixedBlocks.Write(&typed);
    imp->objectFile = &context;
    PAry<PIoHelper*> roots;
    roots.Append(imp->GetIoHelper());
    if (result == kOk) {
        result = context.WriteObjects(&roots, &typed, imp->lastObjectId + 1, &imp->lastObjectId,
                                      nullptr, -1, 0);
    }
    roots.Free();
    for (int32_t i = 0; i < imp->bindings.Count(); ++i) {
        roots.Append(new PeerBinding(imp->bindings[i], imp->bindingStreams[i]));
    }
    if (result == kOk) {
        result = context.WriteObjects(&roots, &typed, imp->lastObjectId + 1, &imp->lastObjectId,
                                      nullptr, -1, 1);
    } else {
        for (int32_t i = 0; i < roots.Count(); ++i) roots[i]->Release();
    }
    imp->objectFile = nullptr;
    return result;
}
