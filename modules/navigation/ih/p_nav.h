// The navigation module (kind 2, subkind 1): a dynamic hierarchy that presents the items of an
// adb as a tree built on demand, level by level. Each tree node is a level operator that splits
// its items under child keys (categories, recency classes, or the items themselves); the host
// descends into a key and gets the operator one level deeper.
//
// Nothing of the tree is stored in the adb. An instance and its tree are used by one thread at a
// time; operators handed out stay the hierarchy's and end with its tree.
//
// Other threads may change the adb meanwhile. Each GetChildKeys and GetItems holds the lock of the
// adb its level's semantics module is attached to for its whole run, so a node another thread
// deletes is listed whole or not at all. Between calls a tree keeps the nodes it listed (its
// items and keys), as the host keeps those handed to it: once one of them is deleted, the tree is
// dropped (SetConfig) before it is asked again. Both semantics modules belong to one adb: a
// level below a level of the other module's adb would take that adb's lock inside its own.
//
// The hierarchy's own operations called on the template (the registered module, not an instance
// from NewInstance) are the caller's fault (debug builds report it) and answer 101 (Reserved3:
// 0); so are an instance's CreateInstance, CreateObject and GetIoHelper, which answer null.
#pragma once

#include <cstdint>

#include "p_module.h"
#include "pt_ary.h"

class PNode;
class PSemanticsModule;

// One level of the configuration.
struct PDynHierConfig {
    int32_t type;   // 1 sub-category, 2 recency, 3 fixed
    int32_t param;  // kept and handed back; no operator uses it
};

enum : int32_t {
    kLevelSubcategory = 1,
    kLevelRecency = 2,
    kLevelFixed = 3,
};

class PNavigationModule : public PModule {
  public:
    // Binds the first category (subkind 1) and the first recency (subkind 2) semantics module
    // of the list; other entries are passed over. 0; 100, keeping the earlier binding, when the
    // list lacks either. An entry that is no semantics module is the caller's fault (debug builds
    // report it): it is passed over.
    virtual int SetSemantics(PAry<PSemanticsModule*>* modules) = 0;
    // Appends the bound recency module, then the category module (null when none). 0.
    virtual int GetSemantics(PAry<PSemanticsModule*>* out) = 0;

  protected:
    ~PNavigationModule() = default;
};

class PDynHierOperator;

class PDynHierarchy : public PNavigationModule {
  public:
    // Replaces the levels with a copy of *levels and the period (at least 1) with which the
    // last levels repeat below the configured depth; the tree is dropped. 0.
    virtual int SetConfig(PAry<PDynHierConfig>* levels, int period) = 0;
    // Appends the levels to *out and gives the period. 0.
    virtual int GetConfig(PAry<PDynHierConfig>* out, int* period) = 0;
    // Reserved: 101.
    virtual int Reserved1(int32_t unused) = 0;
    virtual int Reserved2(int32_t unused) = 0;
    // Appends the child keys of op (null: the root) to *out. The operator's answer, or the
    // root's GetChild answer when that fails.
    virtual int GetChildKeys(PDynHierOperator* op, PAry<PNode*>* out) = 0;
    // Appends the items under op's child key at index (null: the root). GetChildKeys must have
    // been asked first. The operator's answer; 100 for an index without a key.
    virtual int GetItems(PDynHierOperator* op, int index, PAry<PNode*>* out) = 0;
    // *out receives the root (parent null) or the operator under parent's key at index, made on
    // first request. 0; 100 when no operator can be made for that depth or the key is none. A
    // negative index is the caller's fault (debug builds report it): the root for a null parent,
    // else 100. So is asking for an operator before SetConfig gave levels, or of a level whose
    // module SetSemantics has not bound, or of an unknown level type: 100, and GetChildKeys and
    // GetItems answer that too.
    virtual int GetChild(PDynHierOperator* parent, int index, PDynHierOperator** out) = 0;
    // Reserved: 0.
    virtual int Reserved3(int32_t unused) = 0;

  protected:
    ~PDynHierarchy() = default;
};

// A node of the tree. Keys and items are nodes of the adb; the operator owns neither.
class PDynHierOperator {
  public:
    // Stores the parent and this operator's key position in it. 0.
    virtual int Init(PDynHierOperator* parent, int index) = 0;
    // Stores child at index (positions up to it that held nothing stay null); an operator
    // already there is replaced, not destroyed. 0; 100 when it cannot be stored.
    virtual int SetChild(PDynHierOperator* child, int index) = 0;
    // Reserved: 101.
    virtual int Reserved1(int32_t unused) = 0;
    virtual PDynHierOperator* GetParent() = 0;
    // The child at index; null when none is stored. A negative index is the caller's fault (debug
    // builds report it): null.
    virtual PDynHierOperator* GetChild(int index) = 0;
    // Appends this operator's child keys to *out. 0 or the semantics module's failure.
    virtual int GetChildKeys(PAry<PNode*>* out) = 0;
    // Appends the items under child key index. 0, the semantics module's answer, or 100 for an
    // index without a key.
    virtual int GetItems(int index, PAry<PNode*>* out) = 0;
    // Appends the keys on the path to child key index, deepest first. 0.
    virtual int GetPath(int index, PAry<PNode*>* out) = 0;
    // Destroys the children in position order, then this operator.
    virtual void Destroy() = 0;

  protected:
    ~PDynHierOperator() = default;
};
