// PZLibCompressionImp: the compression module object (kind 7, subkind 1). It has no instances
// and stores nothing in adb files; it only makes zlib filter streams.
#pragma once

#include "p_comp.h"

class PZLibCompressionImp final : public PCompModule {
  public:
    int Release() override;
    PModule* CreateInstance() override;
    PIoHelper* CreateObject(int type) override;
    PIoHelper* GetIoHelper() override;
    int Describe(PModuleInfo* out) override;
    int CreateDecoder(PObjStream* reader, PCompStream** out) override;
    int CreateEncoder(PAry<PNamedValue>* options, PCompStream** out) override;
};
