// PCatSemantics: the category semantics module (kind 3, subkind 1). It sorts the nodes of an adb
// into categories and items, all kept as links in the adb:
// - the "Categories" and "Items" roots link to each category and item with an integer link
//   valued 10000;
// - an item belongs to a category through a directed float link from the item to the category,
//   valued by the membership weight (above 0).
// Node lists are appended to, never cleared, in the order of the asked node's links.
#pragma once

#include "p_semantics.h"
#include "pt_ary.h"

// Roles of a node, as AddNode takes them (first word of its data) and Classify answers them.
enum : int32_t {
    kCatRoleNone = 0,
    kCatRoleCategory = 1,
    kCatRoleItem = 2,
};

// The integer value of the links from the module's roots.
constexpr int32_t kCatRootLinkValue = 10000;

class PCatSemantics : public PSemanticsModule {
  public:
    // Makes item a member of category with that weight (relinking replaces the weight):
    // PAdb::Link(item, category, weight). 0, 214, a veto code, or 100 without roots. A null
    // category, or a node that is no category, is the caller's fault (debug builds report it):
    // PAdb::Link all the same.
    virtual int AddItemToCategory(PNode* category, PNode* item, float weight) = 0;
    // Ends the membership: PAdb::Unlink(item, category). Its answer. A null node, or a category
    // that is no category, is the caller's fault (debug builds report it): PAdb::Unlink all the
    // same.
    virtual int RemoveItemFromCategory(PNode* category, PNode* item) = 0;
    // Appends every category. 0; 100 when the instance has no "Categories" root.
    virtual int ListCategories(PAry<PNode*>* out) = 0;
    // Appends every item. 0; 100 when the instance has no "Items" root.
    virtual int ListItems(PAry<PNode*>* out) = 0;
    // Appends the items of the category (never the root). weights is not written. 0. A null
    // category, or a node that is no category, is the caller's fault (debug builds report it): the
    // far nodes of its incoming float links, or 100 for null.
    virtual int ListCategoryMembers(PNode* category, PAry<PNode*>* out, PAry<float>* weights) = 0;
    // Appends the categories of the item. weights is not written. 0.
    virtual int ListItemCategories(PNode* item, PAry<PNode*>* out, PAry<float>* weights) = 0;

  protected:
    ~PCatSemantics() = default;
};

// The view of a category node.
class PCatNodeSem : public PNodeSemantics {
  public:
    // Reserved: does nothing.
    virtual void Reserved2(int32_t unused) = 0;
    // Reserved: 0.
    virtual int Reserved3() = 0;

  protected:
    ~PCatNodeSem() = default;
};

// The view of an item node.
class PItemNodeSem : public PNodeSemantics {
  public:
    // Reserved: does nothing.
    virtual void Reserved2(int32_t unused) = 0;

  protected:
    ~PItemNodeSem() = default;
};
