/*
 * Implements the category semantics instance over its adb. AddNode links a node from the
 * Categories or Items root with the integer value 10000, and Classify reads those root links back
 * to tell a node's role. Memberships are float links from an item to a category: the add, remove
 * and list calls make, drop and read them. DetachNode uses ListItemCategories to find and cut
 * every membership of an item. AddNode, DetachNode, Classify and the root listings hold the adb
 * lock for their whole run, while the membership calls only check that an adb is attached.
 */
#include "i_cisem.h"

#include <cstring>

#include "i_adb.h"
#include "i_cinsem.h"
#include "t_cisem.h"

int PCatSemanticsImp::Release() {
    // An instance attached to an adb is freed by that adb, so here it answers kNotImplemented and
    // frees nothing.
    if (OwnedByAdb()) return kNotImplemented;
    delete this;
    return kOk;
}

int PCatSemanticsImp::SetSetting(int32_t value) {
    state.setting = value;
    return kOk;
}

int PCatSemanticsImp::AddNode(PNode* node, const void* data) {
    PAdbLock hold(state.adb);
    PMR_ASSERT(node != nullptr);
    // Debug builds report a null node, but a null data is refused silently. Both cases answer
    // kAbsent.
    if (node == nullptr || data == nullptr) return kAbsent;
    int32_t role = 0;
    // memcpy reads the first word without assuming that data is aligned for int32_t.
    std::memcpy(&role, data, sizeof role);
    int root;
    switch (role) {
        case kCatRoleCategory:
            root = kCategoriesRoot;
            break;
        case kCatRoleItem:
            root = kItemsRoot;
            break;
        default:
            // Any role other than 1 or 2, kCatRoleNone included, adds nothing.
            return kAbsent;
    }
    PNode* rootNode = state.Root(root);
    // When the instance has no such root, nothing is linked.
    if (rootNode == nullptr) return kAbsent;
    return state.adb->LinkInt(rootNode, node, kCatRootLinkValue);
}

int PCatSemanticsImp::DetachNode(PNode* node) {
    PAdbLock hold(state.adb);
    PAry<PNode*> categories;
    // The listing's own answer is not checked: whatever it appended is unlinked.
    ListItemCategories(node, &categories, nullptr);
    for (int i = 0; i < categories.Count(); ++i) {
        int result = state.adb->Unlink(node, categories[i]);
        // Stops at the first refused unlink. The memberships before it stay removed, and those
        // after it stay in place.
        if (result != kOk) return result;
    }
    return kOk;
}

PNodeSemantics* PCatSemanticsImp::NewNodeSem(PNode* node) {
    PMR_ASSERT(node != nullptr);
    // Classify picks the view, so a node with neither role, or with both, gets null.
    switch (Classify(node)) {
        case kCatRoleCategory:
            return new (std::nothrow) PCatNodeSemImp(node);
        case kCatRoleItem:
            return new (std::nothrow) PItemNodeSemImp(node);
        default:
            return nullptr;
    }
}

PNodeSemantics* PCatSemanticsImp::NewNodeSemOfKind(int32_t kind) {
    switch (kind) {
        case kCatRoleCategory:
            return new (std::nothrow) PCatNodeSemImp();
        case kCatRoleItem:
            return new (std::nothrow) PItemNodeSemImp();
        default:
            return nullptr;
    }
}

// A node is a category or an item when exactly one of the module's root links reaches it: a
// node given both roles is neither.
int32_t PCatSemanticsImp::Classify(PNode* node) {
    PMR_ASSERT(node != nullptr);
    if (node == nullptr) return kCatRoleNone;
    PAdb* adb = node->GetAdb();
    PAdbLock hold(adb);
    PAry<PNode*> parents;
    const PLinkFilter filter = IntLinkFilter(kLinkIncoming, kCatRootLinkValue);
    adb->GetLinkedNodes(node, &filter, &parents);
    // Zero parents means no role. Two or more, for example links from both roots, make the node
    // neither.
    if (parents.Count() != 1) return kCatRoleNone;
    // The roots are looked up in the node's own adb, not in the instance's attached adb.
    if (parents[0] == state.Root(adb, kCategoriesRoot)) return kCatRoleCategory;
    if (parents[0] == state.Root(adb, kItemsRoot)) return kCatRoleItem;
    return kCatRoleNone;
}

int PCatSemanticsImp::AddItemToCategory(PNode* category, PNode* item, float weight) {
    PMR_ASSERT(category != nullptr && Classify(category) == kCatRoleCategory);
    // In release builds, a node that is no category is still linked.
    if (state.adb == nullptr) return kAbsent;
    return state.adb->Link(item, category, weight);
}

int PCatSemanticsImp::RemoveItemFromCategory(PNode* category, PNode* item) {
    PMR_ASSERT(category != nullptr && item != nullptr && Classify(category) == kCatRoleCategory);
    if (state.adb == nullptr) return kAbsent;
    return state.adb->Unlink(item, category);
}

int PCatSemanticsImp::ListFromRoot(int root, PAry<PNode*>* out) {
    PAdbLock hold(state.adb);
    PNode* rootNode = state.Root(root);
    if (rootNode == nullptr) return kAbsent;
    const PLinkFilter filter = IntLinkFilter(kLinkOutgoing, kCatRootLinkValue);
    // Filtering on the integer value 10000 keeps the root's other links out of the list.
    return state.adb->GetLinkedNodes(rootNode, &filter, out);
}

int PCatSemanticsImp::ListCategories(PAry<PNode*>* out) {
    return ListFromRoot(kCategoriesRoot, out);
}

int PCatSemanticsImp::ListItems(PAry<PNode*>* out) { return ListFromRoot(kItemsRoot, out); }

// Memberships are float links; the root's link into a category is an integer link, so the root
// is never listed among the members.
int PCatSemanticsImp::ListCategoryMembers(PNode* category, PAry<PNode*>* out, PAry<float>*) {
    PMR_ASSERT(category != nullptr && Classify(category) == kCatRoleCategory);
    if (state.adb == nullptr) return kAbsent;
    const PLinkFilter filter = FloatLinkFilter(kLinkIncoming);
    // Takes every node with an incoming float link into the category, without checking that the
    // node is an item.
    return state.adb->GetLinkedNodes(category, &filter, out);
}

int PCatSemanticsImp::ListItemCategories(PNode* item, PAry<PNode*>* out, PAry<float>*) {
    if (state.adb == nullptr) return kAbsent;
    const PLinkFilter filter = FloatLinkFilter(kLinkOutgoing);
    // Takes the outgoing float links of item, so the node itself is not checked to be an item.
    return state.adb->GetLinkedNodes(item, &filter, out);
}
