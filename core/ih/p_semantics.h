// PSemanticsModule: the interface that the semantics modules (category: kind 3, subkind 1;
// recency: kind 3, subkind 2) share, and that the adb and the navigation module call.
// PNodeSemantics: the base of the node views that a semantics instance hands out.
//
// An instance belongs to the host until it is attached to an adb (PAdb::AddSemantics, or a
// load); from then on the adb owns it and destroys it through its io helper. Arguments of the
// reserved operations are 32-bit words that are never read.
//
// An operation of the library's category and recency instances that makes several adb calls
// holds that adb's lock across them: another thread's change, a DeleteNode say, comes before or
// after it, never between a node being listed and being used.
#pragma once

#include <cstdint>

#include "p_module.h"

class PAdb;
class PNode;

// A small object bound to one node, owned by whoever obtained it.
class PNodeSemantics {
  public:
    // Reserved: 101.
    virtual int Reserved1(int32_t unused) = 0;
    // Binds the view to node (not null). 0.
    virtual int SetNode(PNode* node) = 0;
    // Deletes the view.
    virtual void Release() = 0;

  protected:
    ~PNodeSemantics() = default;
};

class PSemanticsModule : public PModule {
  public:
    // Slots 0 to 4 (PModule). An instance's GetIoHelper is its embedded helper, through which
    // the adb saves, loads and destroys it; a template's CreateObject(1) makes a new instance
    // for the object-file reader and answers its helper.

    // The setting word, stored and saved but interpreted by nothing; 0 from a template.
    virtual int32_t GetSetting() = 0;
    // Stores the setting word (the recency instance stores 0 whatever it is given). 0; a
    // template answers 101.
    virtual int SetSetting(int32_t value) = 0;
    // Reserves the module's root slots in adb, creates and names its root nodes and remembers
    // the adb. 0 even when the adb vetoes a step; a template answers 101.
    virtual int AttachAdb(PAdb* adb) = 0;
    // Reserved: 101.
    virtual int Reserved1(int32_t unused) = 0;
    virtual int Reserved2(int32_t unused) = 0;
    virtual int Reserved3(int32_t unused1, int32_t unused2) = 0;
    virtual int Reserved4(int32_t unused1, int32_t unused2) = 0;
    virtual int Reserved5(int32_t unused1, int32_t unused2) = 0;
    // Takes a node that PAdb::CreateSemanticNode made into the module's structure, with the
    // caller's data. The module's result; 101 where the module does not provide it. A null node
    // given to the category module is the caller's fault (debug builds report it): 100.
    virtual int AddNode(PNode* node, const void* data) = 0;
    // Takes a node out of the module's structure. The module's result; 101 where the module
    // does not provide it.
    virtual int DetachNode(PNode* node) = 0;
    // Reserved: 101.
    virtual int Reserved6(int32_t unused1, int32_t unused2, int32_t unused3) = 0;
    virtual int Reserved7(int32_t unused1, int32_t unused2) = 0;
    // A new view bound to node, owned by the caller; null when the module has none for that
    // node or memory runs out. A null node is the caller's fault (debug builds report it): the
    // category module answers null, the recency module a view bound to null.
    virtual PNodeSemantics* NewNodeSem(PNode* node) = 0;
    // A new unbound view of that kind, owned by the caller; null when there is none.
    virtual PNodeSemantics* NewNodeSemOfKind(int32_t kind) = 0;
    // The module's kind of the node (category: 1 category, 2 item); 0 when it has none. A null
    // node given to the category module is the caller's fault (debug builds report it): 0.
    virtual int32_t Classify(PNode* node) = 0;
    // The integer value that the module's own links carry (category 10000, recency 20000).
    virtual int32_t GetLinkValue(int32_t unused) = 0;

  protected:
    ~PSemanticsModule() = default;
};
