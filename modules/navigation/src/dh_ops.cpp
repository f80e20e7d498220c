/*
 * Implements the level operators. A sub-category or recency operator at the root lists straight
 * from its semantics module. A deeper one takes its items from its parent's GetItems for its own
 * key position, then keeps those linked to each child key. Paths are built by walking up the
 * parents. A parent asked from inside a listing takes its lock within the child's.
 */
#include "dh_ops.h"

#include "i_adb.h"
#include "p_adb.h"
#include "p_catsem.h"
#include "p_recsem.h"
#include "p_result.h"
#include "sem_base.h"

namespace {
void AppendAll(const PAry<PNode*>& from, PAry<PNode*>* to) {
    for (int i = 0; i < from.Count(); ++i) to->Append(from[i]);
}
}  // namespace

// --- shared -------------------------------------------------------------------------------------

int PDynHierOpBase::Init(PDynHierOperator* newParent, int newIndex) {
    parent = newParent;
    index = newIndex;
    return kOk;
}

int PDynHierOpBase::SetChild(PDynHierOperator* child, int at) {
    // A negative position is refused. A gap past the end is filled with nulls, so that positions
    // match child key indices: with 2 children and at 5, positions 2 to 4 become null and 5 holds
    // child.
    if (at < 0) return kAbsent;
    for (int i = children.Count(); i < at; ++i) {
        if (!children.SetAt(i, nullptr)) return kAbsent;
    }
    return children.SetAt(at, child) ? kOk : kAbsent;
}

int PDynHierOpBase::Reserved1(int32_t) { return kNotImplemented; }

PDynHierOperator* PDynHierOpBase::GetChild(int at) {
    PMR_ASSERT(at >= 0);
    return at >= 0 && at < children.Count() ? children[at] : nullptr;
}

// Children go first because they are reached only through this operator; null gaps are skipped.
void PDynHierOpBase::Destroy() {
    for (int i = 0; i < children.Count(); ++i) {
        if (children[i] != nullptr) children[i]->Destroy();
    }
    delete this;
}

// The link value is ignored. A key without an adb is reported in debug builds and answers 100 with
// nothing appended; otherwise items keep their order.
int SelectLinkedItems(const PAry<PNode*>& items, PNode* key, int32_t, PAry<PNode*>* out) {
    PMR_ASSERT(key != nullptr);
    PAdb* adb = key != nullptr ? key->GetAdb() : nullptr;
    PMR_ASSERT(adb != nullptr);
    if (adb == nullptr) return kAbsent;
    for (int i = 0; i < items.Count(); ++i) {
        PLinkInfo link;
        if (adb->GetLink(key, items[i], &link) == kOk) out->Append(items[i]);
    }
    return kOk;
}

// --- sub-category -------------------------------------------------------------------------------

PDynHierOpSubcat::PDynHierOpSubcat(PSemanticsModule* categoryModule) : category(categoryModule) {
    PMR_ASSERT(category != nullptr);
}

int PDynHierOpSubcat::GetChildKeys(PAry<PNode*>* out) {
    PAdbLock hold(AttachedAdb(category));
    auto* cat = static_cast<PCatSemantics*>(category);
    if (isRoot) {
        // The root's items are fetched only while its cache is empty; after that they are reused.
        if (items.Count() == 0) cat->ListItems(&items);
    } else if (items.Count() == 0 && parent != nullptr) {
        parent->GetItems(index, &items);
        parent->GetPath(index, &path);
    }

    PAry<PNode*> keys;
    // A split happens only with more than maxChildren (10) items and at least 10 selected keys.
    // For example, 25 items in 4 categories give 4 keys, fewer than 10, so the 25 items become the
    // keys. 12 categories give 9 keys plus the other key, which is 10.
    if (items.Count() > maxChildren) SelectCategories(&keys);
    keysAreItems = items.Count() <= maxChildren || keys.Count() < maxChildren;
    if (keysAreItems) {
        keys.Free();  // too few categories to split by: the items are the keys
        otherIndex = -1;
        AppendAll(items, &keys);
    }
    childKeys.Free();
    AppendAll(keys, &childKeys);
    AppendAll(keys, out);
    return kOk;
}

// Candidates keep first-seen order. Each selection step takes the first candidate with the
// highest count and moves the last candidate into its place.
void PDynHierOpSubcat::SelectCategories(PAry<PNode*>* keys) {
    auto* cat = static_cast<PCatSemantics*>(category);
    PSAry<PNode*> candidates;
    PAry<int32_t> counts;
    for (int i = 0; i < items.Count(); ++i) {
        PAry<PNode*> categories;
        cat->ListItemCategories(items[i], &categories, nullptr);
        for (int k = 0; k < categories.Count(); ++k) {
            PNode* c = categories[k];
            // Categories already on the path are skipped, so a level never splits by a key above
            // it.
            if (path.Find(c) >= 0) continue;
            int at = candidates.Find(c);
            if (at >= 0) {
                ++counts[at];
            } else if (candidates.Append(c) && !counts.Append(1)) {
                candidates.RemoveAt(candidates.Count() - 1);
            }
        }
    }
    if (candidates.Count() <= maxChildren) {
        AppendAll(candidates, keys);
        return;
    }
    // The last position, 9, is the null other key, so 9 steps pick the most counted candidates.
    otherIndex = maxChildren - 1;
    for (int step = 0; step < maxChildren - 1; ++step) {
        int best = 0;
        for (int i = 1; i < candidates.Count(); ++i) {
            if (counts[i] > counts[best]) best = i;
        }
        keys->Append(candidates[best]);
        candidates.RemoveAt(best);
        counts.RemoveAt(best);
    }
    keys->Append(nullptr);  // the other key
}

int PDynHierOpSubcat::CheckKey(int at) const {
    // The null other key fails this check, so no items or child operator are made below it.
    return at >= 0 && at < childKeys.Count() && childKeys[at] != nullptr ? kOk : kAbsent;
}

int PDynHierOpSubcat::GetItems(int at, PAry<PNode*>* out) {
    PAdbLock hold(AttachedAdb(category));
    PMR_ASSERT(!isRoot || (items.Count() > 0 && at >= 0 && at < childKeys.Count()));
    if (CheckKey(at) != kOk) return kAbsent;
    // A key that is an item stands for that item alone: it has no members to list, and the
    // items it happens to be linked to are not under it.
    if (keysAreItems) return out->Append(childKeys[at]) ? kOk : kAbsent;
    auto* cat = static_cast<PCatSemantics*>(category);
    if (isRoot) {
        // At the root a key's items are the category module's members of it, not filtered by the
        // root's items.
        return cat->ListCategoryMembers(childKeys[at], out, nullptr);
    }
    if (items.Count() == 0 && parent != nullptr) parent->GetItems(index, &items);
    return SelectLinkedItems(items, childKeys[at], category->GetLinkValue(0), out);
}

int PDynHierOpSubcat::GetPath(int at, PAry<PNode*>* out) {
    // An index outside the last listing adds nothing. Otherwise, for key 2 reached under root key
    // 0, the path is [key 2, root key 0].
    if (at < 0 || at >= childKeys.Count()) return kOk;
    out->Append(childKeys[at]);
    if (!isRoot && parent != nullptr) parent->GetPath(index, out);
    return kOk;
}

// --- recency ------------------------------------------------------------------------------------

PDynHierOpRecency::PDynHierOpRecency(PSemanticsModule* recencyModule) : recency(recencyModule) {
    PMR_ASSERT(recency != nullptr);
}

// The classes are loaded once. A failure is the first call's answer only: later calls answer 0
// with the classes loaded before it, and only the keys listed so can be asked for.
int PDynHierOpRecency::GetChildKeys(PAry<PNode*>* out) {
    PAdbLock hold(AttachedAdb(recency));
    auto* rec = static_cast<PRecencySemantics*>(recency);
    int result = kOk;
    if (!keysLoaded) {
        keysLoaded = 1;
        int32_t count = 0;
        result = rec->GetClassCount(&count);
        for (int32_t n = 0; result == kOk && n < count; ++n) {
            PRecencyInfo info;
            PNode* classNode = nullptr;
            result = rec->GetClass(n, &info, &classNode);
            if (result == kOk && !classKeys.SetAt(n, classNode)) result = kAbsent;
        }
    }
    if (result != kOk) return result;
    AppendAll(classKeys, out);
    // Only after a successful listing may GetItems and GetChild use the class keys.
    keysListed = 1;
    return kOk;
}

int PDynHierOpRecency::CheckKey(int at) const {
    return keysListed && at >= 0 && at < classKeys.Count() ? kOk : kAbsent;
}

int PDynHierOpRecency::GetItems(int at, PAry<PNode*>* out) {
    PAdbLock hold(AttachedAdb(recency));
    if (CheckKey(at) != kOk) return kAbsent;
    auto* rec = static_cast<PRecencySemantics*>(recency);
    if (isRoot) {
        PRecencyInfo info;
        int32_t n = -1;
        // The root maps the key node back to its class number and lists that class's members. A
        // failure is reported in debug builds and returned as is.
        int result = rec->GetClassOfNode(classKeys[at], &info, &n);
        PMR_ASSERT(result == kOk);
        if (result != kOk) return result;
        return rec->ListClassMembers(n, out);
    }
    // The parent's items are fetched once, even when nothing comes back; the sub-category operator
    // asks again while its items are empty.
    if (!itemsFetched && parent != nullptr) {
        parent->GetItems(index, &items);
        itemsFetched = 1;
    }
    return SelectLinkedItems(items, classKeys[at], recency->GetLinkValue(0), out);
}

// A recency level adds no key of its own: it only forwards to its parent, so class keys never
// reach a sub-category path.
int PDynHierOpRecency::GetPath(int, PAry<PNode*>* out) {
    if (!isRoot && parent != nullptr) parent->GetPath(index, out);
    return kOk;
}
