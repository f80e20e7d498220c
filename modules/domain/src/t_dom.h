// PDDomFilesysTpl: the registered template of the file-system data domain. It makes the domain's
// instances and owns them: they are freed with the template at shut-down.
#pragma once

#include "p_domain.h"
#include "t_inst.h"

class PDDomFilesysImp;
class PEngine;

class PDDomFilesysTpl final : public PDataDomain {
  public:
    explicit PDDomFilesysTpl(PEngine* engine);
    PDDomFilesysTpl(const PDDomFilesysTpl&) = delete;
    PDDomFilesysTpl& operator=(const PDDomFilesysTpl&) = delete;

    int Release() override;
    PModule* CreateInstance() override;
    PIoHelper* CreateObject(int type) override;
    PIoHelper* GetIoHelper() override;
    int Describe(PModuleInfo* out) override;
    int Reserved1(int32_t reserved) override;
    int GetDomainInfo(PDomainInfo* out) override;
    int Reserved2(int32_t reserved) override;
    int Reserved3(int32_t reserved) override;
    int AddNodeRef(PNode* node, PSource* source) override;
    PNode* GetSourceNode(PSource* source) override;
    int ReleaseNodeRef(PNode* node) override;
    int DeleteSource(PSource* source) override;
    PDomainBrowser* GetBrowser() override;

    PEngine* engine;
    // Every instance CreateInstance made; an instance's Release frees nothing, so they stay
    // here until the template goes.
    PTemplateInstances<PDataDomain, PDDomFilesysImp> instances;
};

// The describe record and domain record both the template and the instances give.
void DescribeFilesysDomain(PModuleInfo* out, int32_t isTemplate);
void FillFilesysDomainInfo(PDomainInfo* out);
