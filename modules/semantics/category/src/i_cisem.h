// The category semantics instance and its template.
#pragma once

#include "p_catsem.h"
#include "sem_base.h"

class PCatSemanticsTpl;

class PCatSemanticsImp final
    : public PSemInstanceBase<PCatSemantics, PCatSemanticsImp, PCatSemanticsTpl> {
  public:
    using Tpl = PCatSemanticsTpl;
    static constexpr int32_t kSubkind = 1;
    static constexpr const char* kRootNames[] = {"Categories", "Items", "Config"};
    static constexpr int kRootNameCount = 3;
    static constexpr int kRootSlots = 4;  // the last one stays empty

    explicit PCatSemanticsImp(PCatSemanticsTpl* tpl) : PSemInstanceBase(tpl) {}

    // Deletes an unattached instance; an attached one belongs to its adb: 101, nothing freed.
    int Release() override;
    int SetSetting(int32_t value) override;
    int AddNode(PNode* node, const void* data) override;
    int DetachNode(PNode* node) override;
    PNodeSemantics* NewNodeSem(PNode* node) override;
    PNodeSemantics* NewNodeSemOfKind(int32_t kind) override;
    int32_t Classify(PNode* node) override;
    int32_t GetLinkValue(int32_t) override { return kCatRootLinkValue; }

    int AddItemToCategory(PNode* category, PNode* item, float weight) override;
    int RemoveItemFromCategory(PNode* category, PNode* item) override;
    int ListCategories(PAry<PNode*>* out) override;
    int ListItems(PAry<PNode*>* out) override;
    int ListCategoryMembers(PNode* category, PAry<PNode*>* out, PAry<float>* weights) override;
    int ListItemCategories(PNode* item, PAry<PNode*>* out, PAry<float>* weights) override;

  private:
    enum : int { kCategoriesRoot = 0, kItemsRoot = 1 };

    // Appends the nodes that the root links to with the module's integer link.
    int ListFromRoot(int root, PAry<PNode*>* out);
};
