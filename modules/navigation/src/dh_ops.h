// The level operators of the dynamic hierarchy: sub-category (splits items by their most frequent
// categories), recency (by recency class) and fixed (no keys: the tree's content ends there).
// A listing (GetChildKeys, GetItems) holds the lock of its semantics module's adb across all its
// steps, so that a node another thread deletes is either listed or not, never used once freed.
#pragma once

#include "p_nav.h"
#include "p_result.h"
#include "pt_ary.h"

class PSemanticsModule;

// What the three kinds share: parent, key position, children, items.
class PDynHierOpBase : public PDynHierOperator {
  public:
    int Init(PDynHierOperator* newParent, int newIndex) override;
    int SetChild(PDynHierOperator* child, int at) override;
    int Reserved1(int32_t) override;
    PDynHierOperator* GetParent() override { return parent; }
    PDynHierOperator* GetChild(int at) override;
    void Destroy() override;

    // 0 when child key `at` exists and is a node that items can be asked for; 100 otherwise
    // (no such key yet, or the null other key).
    virtual int CheckKey(int at) const = 0;

  protected:
    virtual ~PDynHierOpBase() = default;

    PDynHierOperator* parent = nullptr;
    int index = -1;
    PAry<PDynHierOperator*> children;
    PAry<PNode*> items;
};

class PDynHierOpSubcat final : public PDynHierOpBase {
  public:
    explicit PDynHierOpSubcat(PSemanticsModule* categoryModule);

    int GetChildKeys(PAry<PNode*>* out) override;
    int GetItems(int at, PAry<PNode*>* out) override;
    int GetPath(int at, PAry<PNode*>* out) override;
    int CheckKey(int at) const override;
    void SetRoot() { isRoot = 1; }

  private:
    // Proposes the most frequent categories of the items, those on the path left out.
    void SelectCategories(PAry<PNode*>* keys);

    PSAry<PNode*> path;
    PAry<PNode*> childKeys;
    int maxChildren = 10;
    PSemanticsModule* category;
    int isRoot = 0;
    int otherIndex = -1;
    int keysAreItems = 0;  // 1 when the last GetChildKeys made the items themselves the keys
};

class PDynHierOpRecency final : public PDynHierOpBase {
  public:
    explicit PDynHierOpRecency(PSemanticsModule* recencyModule);

    int GetChildKeys(PAry<PNode*>* out) override;
    int GetItems(int at, PAry<PNode*>* out) override;
    int GetPath(int at, PAry<PNode*>* out) override;
    int CheckKey(int at) const override;
    void SetRoot() { isRoot = 1; }

  private:
    PAry<PNode*> classKeys;
    PSemanticsModule* recency;
    int isRoot = 0;
    int keysLoaded = 0;
    int itemsFetched = 0;
    int keysListed = 0;  // 1 once a GetChildKeys has listed the class keys
};

class PDynHierOpFixed final : public PDynHierOpBase {
  public:
    int GetChildKeys(PAry<PNode*>*) override { return 0; }
    int GetItems(int, PAry<PNode*>*) override { return 0; }
    int GetPath(int, PAry<PNode*>*) override { return 0; }
    // No keys: nothing lies below a fixed level.
    int CheckKey(int) const override { return kAbsent; }
};

// Appends to out each item that the key's node holds a link with (any kind, direction or
// value). 0.
int SelectLinkedItems(const PAry<PNode*>& items, PNode* key, int32_t linkValue, PAry<PNode*>* out);
