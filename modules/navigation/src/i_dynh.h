// The dynamic hierarchy instance and its template.
#pragma once

#include "p_nav.h"
#include "p_result.h"
#include "pt_ary.h"
#include "t_inst.h"

class PDynHierOpBase;
class PDynHierarchyTpl;
class PEngine;

class PDynHierarchyImp final : public PDynHierarchy {
  public:
    PDynHierarchyImp() = default;
    // Destroys the tree.
    ~PDynHierarchyImp();
    PDynHierarchyImp(const PDynHierarchyImp&) = delete;
    PDynHierarchyImp& operator=(const PDynHierarchyImp&) = delete;

    // Frees nothing: 101. The template frees its hierarchies at shut-down.
    int Release() override { return kNotImplemented; }
    PModule* CreateInstance() override;
    PIoHelper* CreateObject(int type) override;
    PIoHelper* GetIoHelper() override;
    int Describe(PModuleInfo* out) override;
    int SetSemantics(PAry<PSemanticsModule*>* modules) override;
    int GetSemantics(PAry<PSemanticsModule*>* out) override;
    int SetConfig(PAry<PDynHierConfig>* newLevels, int newPeriod) override;
    int GetConfig(PAry<PDynHierConfig>* out, int* outPeriod) override;
    int Reserved1(int32_t) override { return kNotImplemented; }
    int Reserved2(int32_t) override { return kNotImplemented; }
    int GetChildKeys(PDynHierOperator* op, PAry<PNode*>* out) override;
    int GetItems(PDynHierOperator* op, int index, PAry<PNode*>* out) override;
    int GetChild(PDynHierOperator* parent, int index, PDynHierOperator** out) override;
    int Reserved3(int32_t) override { return kOk; }

  private:
    // The operator of the level that depth maps to; null when the depth maps to no configured
    // level, the level's type is unknown or its semantics module is not bound.
    PDynHierOpBase* CreateOperator(int depth);
    // op, or the root (made on first need) for null.
    int Resolve(PDynHierOperator** op);
    void DropTree();

    PDynHierOpBase* root = nullptr;
    PSemanticsModule* recency = nullptr;
    PSemanticsModule* category = nullptr;
    PAry<PDynHierConfig> levels;
    int period = 0;
};

class PDynHierarchyTpl final : public PDynHierarchy {
  public:
    explicit PDynHierarchyTpl(PEngine* engine);
    PDynHierarchyTpl(const PDynHierarchyTpl&) = delete;
    PDynHierarchyTpl& operator=(const PDynHierarchyTpl&) = delete;

    int Release() override;
    PModule* CreateInstance() override;
    PIoHelper* CreateObject(int type) override;
    PIoHelper* GetIoHelper() override;
    int Describe(PModuleInfo* out) override;
    // Every hierarchy operation on the template is a caller's error: reported, 101.
    int SetSemantics(PAry<PSemanticsModule*>*) override { return Unsupported(); }
    int GetSemantics(PAry<PSemanticsModule*>*) override { return Unsupported(); }
    int SetConfig(PAry<PDynHierConfig>*, int) override { return Unsupported(); }
    int GetConfig(PAry<PDynHierConfig>*, int*) override { return Unsupported(); }
    int Reserved1(int32_t) override { return Unsupported(); }
    int Reserved2(int32_t) override { return Unsupported(); }
    int GetChildKeys(PDynHierOperator*, PAry<PNode*>*) override { return Unsupported(); }
    int GetItems(PDynHierOperator*, int, PAry<PNode*>*) override { return Unsupported(); }
    int GetChild(PDynHierOperator*, int, PDynHierOperator**) override { return Unsupported(); }
    int Reserved3(int32_t) override;

  private:
    static int Unsupported();

    // The hierarchies it made, which their Release never frees, end with it.
    PTemplateInstances<PDynHierarchyImp, PDynHierarchyImp> made;
};
