// PAdbIO: the persistence helper embedded in every adb, the root of the adb's object graph in a
// save. Its record identity is {kind 1, subkind 0, type 1}.
#pragma once

#include <cstdint>

#include "p_stream.h"

class PAdbImp;

class PAdbIO final : public PIoHelper {
  public:
    explicit PAdbIO(PAdbImp* owner);
    PAdbIO(const PAdbIO&) = delete;
    PAdbIO& operator=(const PAdbIO&) = delete;

    // {1, 0, 1}; 0.
    int32_t Describe(PIoInfo* info) override;
    // The owner adb, as a PAdb*.
    void* GetObject() override;
    int32_t GetId() override;
    int32_t SetId(int32_t id) override;
    // The adb root record; the owner's WriteRoot and ReadRoot.
    int32_t Write(PAdb* adb, PObjStream* w) override;
    int32_t Read(PAdb* adb, PObjStream* r) override;
    // Adds nothing: the adb's references are met while its record is written. 0.
    int32_t GetReferences(PAry<PIoHelper*>* out) override;
    // Does nothing: only the engine destroys an adb. 0.
    int32_t DestroyObject() override;
    char GetFlag() override;
    // Does nothing: the helper is part of the adb.
    void Release() override;

    PAdbImp* owner;
    int32_t id = -1;
};

// The number of slots in the adb's root-node table; while a load reads the records its root
// record refers to, the slots that record restored.
int32_t RootSlotCount(PAdb* adb);
