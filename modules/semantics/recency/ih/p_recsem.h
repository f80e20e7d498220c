// PRecencySemantics: the recency semantics module (kind 3, subkind 2). It keeps numbered recency
// classes in an adb:
// - class n is a node held as positional property n of the "Recency Root" (a Node value), named
//   after the class, with the named properties "^Value" (the class value) and "^Class#" (n);
// - the root's "^ClassCount" is one more than the highest class number ever set;
// - a class links to each parent class with an integer link valued 20001, and a node belongs to
//   at most one class through an integer link valued 20000 to the class node.
//
// An instance attached to no adb has no "Recency Root": calling any operation below on it is the
// caller's fault (debug builds report it), and each answers 100.
#pragma once

#include "c_str.h"
#include "c_val.h"
#include "p_semantics.h"
#include "pt_ary.h"

// The description of one recency class. It owns its name, parents and value.
struct PRecencyInfo {
    PStr name;
    PAry<int> parents;  // class numbers of the parent classes
    PVal value;
};

// The integer values of the module's links: a node to its class, a class to a parent class.
constexpr int32_t kRecMemberLinkValue = 20000;
constexpr int32_t kRecParentLinkValue = 20001;

class PRecencySemantics : public PSemanticsModule {
  public:
    // Creates class n, or changes it, from info: name, value, parents (parents without a class
    // and n itself are skipped); raises "^ClassCount" to at least n + 1. Every step runs, a
    // refused one staying undone; the answer is 0 or the first refused step's. 100 when the
    // class node or its slot cannot be made: then nothing else is done. A negative n or a null
    // info is the caller's fault (debug builds report it): 100.
    virtual int SetClass(int32_t n, const PRecencyInfo* info) = 0;
    // *count receives "^ClassCount", 0 when absent. 0; 100 without the "Recency Root".
    virtual int GetClassCount(int32_t* count) = 0;
    // The class node and description of class n. 0; 213 when position n holds no class node;
    // 100 without the "Recency Root". A negative n is the caller's fault (debug builds report it):
    // 213.
    virtual int GetClass(int32_t n, PRecencyInfo* info, PNode** classNode) = 0;
    // The number and description of the class whose class node is given. 0; 100 when the node
    // is no class node (*n is written when it has a "^Class#"). A null node is the caller's fault
    // (debug builds report it): 100.
    virtual int GetClassOfNode(PNode* classNode, PRecencyInfo* info, int32_t* n) = 0;
    // Puts the node into class n, leaving its former class. The new link's answer; 100 when
    // class n has no class node. A null node or a negative n is the caller's fault (debug builds
    // report it): 100.
    virtual int SetNodeClass(PNode* node, int32_t n) = 0;
    // Appends the members of class n and of every class below it, each class once. 0; 100
    // when class n has no class node; a failing listing's answer. A negative n is the caller's
    // fault (debug builds report it): 100.
    virtual int ListClassMembers(int32_t n, PAry<PNode*>* out) = 0;

  protected:
    ~PRecencySemantics() = default;
};

// The view of a node under recency semantics; it adds nothing to PNodeSemantics.
class PRecencyNodeSem : public PNodeSemantics {
  protected:
    ~PRecencyNodeSem() = default;
};
