// PNodeIO: the persistence helper embedded in every node. Its record identity is {kind 1,
// subkind 0, type 2}; through it the save and the adb's destruction learn what the node refers
// to, and the adb's destruction destroys the node.
#pragma once

#include <cstdint>

#include "p_stream.h"

class PNodeImp;

class PNodeIO final : public PIoHelper {
  public:
    explicit PNodeIO(PNodeImp* owner);
    PNodeIO(const PNodeIO&) = delete;
    PNodeIO& operator=(const PNodeIO&) = delete;

    // {1, 0, 2}; 0.
    int32_t Describe(PIoInfo* info) override;
    // The owner node, as a PNode*.
    void* GetObject() override;
    int32_t GetId() override;
    int32_t SetId(int32_t id) override;
    // The node record; the owner's Write and Read.
    int32_t Write(PAdb* adb, PObjStream* w) override;
    int32_t Read(PAdb* adb, PObjStream* r) override;
    // The owner's references: far nodes of its links, then Node and IoHelper values.
    int32_t GetReferences(PAry<PIoHelper*>* out) override;
    // Deletes the owner node. 0.
    int32_t DestroyObject() override;
    char GetFlag() override;
    // Does nothing: the helper is part of the node.
    void Release() override;

    PNodeImp* owner;
    int32_t id = -1;
};
