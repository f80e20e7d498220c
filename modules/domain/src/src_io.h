// PDDomSrcIoHelper: the io helper embedded in every file-system source, which a node's stored
// record refers to. Sources are not persistent, so it refuses to write or read a record body.
#pragma once

#include "p_stream.h"

class PDDomFilesysSrc;

class PDDomSrcIoHelper final : public PIoHelper {
  public:
    explicit PDDomSrcIoHelper(PDDomFilesysSrc* owner);
    ~PDDomSrcIoHelper() = default;
    PDDomSrcIoHelper(const PDDomSrcIoHelper&) = delete;
    PDDomSrcIoHelper& operator=(const PDDomSrcIoHelper&) = delete;

    int32_t Describe(PIoInfo* info) override;
    void* GetObject() override;
    int32_t GetId() override;
    int32_t SetId(int32_t id) override;
    int32_t Write(PAdb* adb, PObjStream* w) override;
    int32_t Read(PAdb* adb, PObjStream* r) override;
    int32_t GetReferences(PAry<PIoHelper*>* out) override;
    int32_t DestroyObject() override;
    char GetFlag() override;
    void Release() override;

    PDDomFilesysSrc* owner;
    bool flag = false;
    int32_t id = -1;
};
