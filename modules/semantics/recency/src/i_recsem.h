// The recency semantics instance and its template.
#pragma once

#include "p_recsem.h"
#include "sem_base.h"

class PRecSemanticsTpl;

class PRecSemanticsImp final
    : public PSemInstanceBase<PRecencySemantics, PRecSemanticsImp, PRecSemanticsTpl> {
  public:
    using Tpl = PRecSemanticsTpl;
    static constexpr int32_t kSubkind = 2;
    static constexpr const char* kRootNames[] = {"Recency Root", "Config"};
    static constexpr int kRootNameCount = 2;
    static constexpr int kRootSlots = 3;  // the last one stays empty

    explicit PRecSemanticsImp(PRecSemanticsTpl* tpl) : PSemInstanceBase(tpl) {}

    // Frees nothing: 101. The template frees an instance that no adb took.
    int Release() override { return kNotImplemented; }
    // Stores 0 whatever value is given.
    int SetSetting(int32_t value) override;
    int AddNode(PNode*, const void*) override {
        ReportUnsupported();
        return kNotImplemented;
    }
    int DetachNode(PNode*) override { return kNotImplemented; }
    PNodeSemantics* NewNodeSem(PNode* node) override;
    PNodeSemantics* NewNodeSemOfKind(int32_t kind) override;
    int32_t Classify(PNode*) override { return 0; }
    int32_t GetLinkValue(int32_t) override { return kRecMemberLinkValue; }

    int SetClass(int32_t n, const PRecencyInfo* info) override;
    int GetClassCount(int32_t* count) override;
    int GetClass(int32_t n, PRecencyInfo* info, PNode** classNode) override;
    int GetClassOfNode(PNode* classNode, PRecencyInfo* info, int32_t* n) override;
    int SetNodeClass(PNode* node, int32_t n) override;
    int ListClassMembers(int32_t n, PAry<PNode*>* out) override;

  private:
    PNode* RecencyRoot() const { return state.Root(0); }
    // The class node at position n of the root, or null.
    PNode* ClassNodeAt(PNode* root, int32_t n);
    // Creates the class node at position n; 0 or 100 when it cannot be made or placed.
    int MakeClassNode(PNode* root, int32_t n, const PStr& name, PNode** classNode);
    // Replaces the class node's parent links by links to the classes numbered in parents; the
    // first non-zero answer of the adb.
    int SetParents(PNode* root, PNode* classNode, int32_t n, const PAry<int>& parents);
    // Name, value and parent numbers of a class node.
    void DescribeClass(PNode* classNode, PRecencyInfo* info);
    // Every class at or below start, each once, in collection order.
    int CollectClasses(PNode* start, PSAry<PNode*>* collected);
};
