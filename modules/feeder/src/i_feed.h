// PFeederSizeImp: an instance of the size feeder. It stores and checks its target and answers
// fixed values; it does no work of its own.
#pragma once

#include "p_feeder.h"
#include "pt_ary.h"

class PEngine;
class PTask;

class PFeederSizeImp final : public PFeeder {
  public:
    explicit PFeederSizeImp(PEngine* engine);
    ~PFeederSizeImp();
    PFeederSizeImp(const PFeederSizeImp&) = delete;
    PFeederSizeImp& operator=(const PFeederSizeImp&) = delete;

    int Release() override;
    PModule* CreateInstance() override;
    PIoHelper* CreateObject(int type) override;
    PIoHelper* GetIoHelper() override;
    int Describe(PModuleInfo* out) override;
    int SetTarget(void* target) override;
    void* GetTarget() override;
    int GetFeederInfo(PFeederInfo* out) override;
    int Reserved1(int32_t* out) override;
    int Reserved2(int32_t argument) override;
    int CheckTarget() override;
    int Reserved3() override;
    int Reserved4(int32_t first, int32_t second, int32_t third) override;
    int Reserved5(int32_t first, int32_t second) override;
    int Reserved6() override;

    PEngine* engine;
    void* target = nullptr;  // not owned
    PAry<PTask*> tasks;      // nothing adds to it
    PAry<PModule*> modules;  // nothing adds to it
};
