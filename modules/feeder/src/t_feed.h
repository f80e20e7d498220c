// PFeederSizeTpl: the size feeder's registered template. It makes the instances and keeps every
// one it made, since an instance's own Release frees nothing; its Release frees them all.
#pragma once

#include "p_feeder.h"
#include "t_inst.h"

class PEngine;
class PFeederSizeImp;

class PFeederSizeTpl final : public PFeeder {
  public:
    explicit PFeederSizeTpl(PEngine* engine);
    PFeederSizeTpl(const PFeederSizeTpl&) = delete;
    PFeederSizeTpl& operator=(const PFeederSizeTpl&) = delete;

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
    PTemplateInstances<PFeeder, PFeederSizeImp> instances;  // every instance made

  private:
    ~PFeederSizeTpl() = default;
};
