/*
 * Implements the dynamic hierarchy instance and its template. The instance owns the root operator
 * and, through it, the whole tree. GetChild makes operators on demand, picks each one's kind from
 * the level configured for its depth, and stores it in its parent before initialising it.
 * SetSemantics and SetConfig must both have run before any operator can be made. SetConfig and the
 * destructor destroy the tree.
 */
#include "i_dynh.h"

#include <new>

#include "dh_ops.h"
#include "p_result.h"
#include "p_semantics.h"

PDynHierarchyImp::~PDynHierarchyImp() { DropTree(); }

void PDynHierarchyImp::DropTree() {
    // Destroy recurses through the children, so one call frees the whole tree. Root is cleared so
    // that the next GetChild builds it afresh.
    if (root != nullptr) root->Destroy();
    root = nullptr;
}

PModule* PDynHierarchyImp::CreateInstance() {
    PMR_ASSERT(!"a hierarchy makes no instances");
    return nullptr;
}

PIoHelper* PDynHierarchyImp::CreateObject(int) {
    PMR_ASSERT(!"a hierarchy makes no objects");
    return nullptr;
}

PIoHelper* PDynHierarchyImp::GetIoHelper() {
    PMR_ASSERT(!"a hierarchy has no persistent state");
    return nullptr;
}

int PDynHierarchyImp::Describe(PModuleInfo* out) {
    *out = {kKindNavigation, 1, kModuleFindable, 1, 0};
    return kOk;
}

// Only semantics modules are considered; the first of each subkind is taken.
int PDynHierarchyImp::SetSemantics(PAry<PSemanticsModule*>* modules) {
    PSemanticsModule* foundCategory = nullptr;
    PSemanticsModule* foundRecency = nullptr;
    // The loop stops once both are found, so later entries are never described.
    for (int i = 0; i < modules->Count() && (foundCategory == nullptr || foundRecency == nullptr);
         ++i) {
        PSemanticsModule* module = (*modules)[i];
        if (module == nullptr) continue;
        PModuleInfo info{};
        module->Describe(&info);
        PMR_ASSERT(info.kind == kKindSemantics);
        if (info.kind != kKindSemantics) continue;
        if (info.subkind == 1 && foundCategory == nullptr) foundCategory = module;
        if (info.subkind == 2 && foundRecency == nullptr) foundRecency = module;
    }
    // Neither binding changes unless both were found.
    if (foundCategory == nullptr || foundRecency == nullptr) return kAbsent;
    category = foundCategory;
    recency = foundRecency;
    return kOk;
}

int PDynHierarchyImp::GetSemantics(PAry<PSemanticsModule*>* out) {
    out->Append(recency);
    out->Append(category);
    return kOk;
}

int PDynHierarchyImp::SetConfig(PAry<PDynHierConfig>* newLevels, int newPeriod) {
    // Period is raised to at least 1 but not checked against the level count here; CreateOperator
    // refuses a period above it.
    levels.Free();
    for (int i = 0; i < newLevels->Count(); ++i) levels.Append((*newLevels)[i]);
    period = Max(newPeriod, 1);
    // Every operator pointer handed out before this call is invalid after it.
    DropTree();
    return kOk;
}

int PDynHierarchyImp::GetConfig(PAry<PDynHierConfig>* out, int* outPeriod) {
    for (int i = 0; i < levels.Count(); ++i) out->Append(levels[i]);
    *outPeriod = period;
    return kOk;
}

int PDynHierarchyImp::Resolve(PDynHierOperator** op) {
    // A null operator stands for the root, made on demand.
    return *op != nullptr ? kOk : GetChild(nullptr, 0, op);
}

int PDynHierarchyImp::GetChildKeys(PDynHierOperator* op, PAry<PNode*>* out) {
    int result = Resolve(&op);
    return result != kOk ? result : op->GetChildKeys(out);
}

int PDynHierarchyImp::GetItems(PDynHierOperator* op, int index, PAry<PNode*>* out) {
    int result = Resolve(&op);
    return result != kOk ? result : op->GetItems(index, out);
}

int PDynHierarchyImp::GetChild(PDynHierOperator* parent, int index, PDynHierOperator** out) {
    PMR_ASSERT(index >= 0);
    *out = nullptr;
    if (parent == nullptr) {
        // The root is made once, at depth 0, and kept until the tree is dropped.
        if (root == nullptr) root = CreateOperator(0);
        *out = root;
        return root != nullptr ? kOk : kAbsent;
    }
    // An operator already made for this key is handed back, so each key keeps one child until the
    // tree is dropped.
    if (PDynHierOperator* existing = parent->GetChild(index)) {
        *out = existing;
        return kOk;
    }
    // Every operator handed out is one of this hierarchy's own.
    if (static_cast<PDynHierOpBase*>(parent)->CheckKey(index) != kOk) return kAbsent;

    // Depth counts the parent and its ancestors: a child of the root is at depth 1.
    int depth = 0;
    for (PDynHierOperator* op = parent; op != nullptr; op = op->GetParent()) {
        ++depth;
        PMR_ASSERT(op->GetParent() != nullptr || op == root);
    }
    PDynHierOpBase* child = CreateOperator(depth);
    if (child == nullptr) return kAbsent;
    // The child is stored before Init. If storing fails it is destroyed, so no unreachable
    // operator is left.
    int result = parent->SetChild(child, index);
    if (result != kOk) {
        child->Destroy();
        return result;
    }
    *out = child;
    return child->Init(parent, index);
}

// Depths beyond the configured levels repeat the last `period` levels.
PDynHierOpBase* PDynHierarchyImp::CreateOperator(int depth) {
    const int n = levels.Count();
    PMR_ASSERT(n > 0 && period <= n);
    if (n == 0 || period > n) return nullptr;
    // With 3 levels and period 2, start is 1. Depth 3 then uses level 1 + (3 - 1) % 2 = 1, depth 4
    // uses level 2, and depth 5 uses level 1.
    int level = depth;
    if (depth >= n) {
        const int start = n - period;
        level = start + (depth - start) % period;
    }
    switch (levels[level].type) {
        case kLevelSubcategory: {
            PMR_ASSERT(category != nullptr);  // SetSemantics has not bound one
            if (category == nullptr) return nullptr;
            auto* op = new (std::nothrow) PDynHierOpSubcat(category);
            // Only the depth-0 operator lists from its module directly; deeper ones draw on their
            // parent.
            if (op != nullptr && depth == 0) op->SetRoot();
            return op;
        }
        case kLevelRecency: {
            PMR_ASSERT(recency != nullptr);
            if (recency == nullptr) return nullptr;
            auto* op = new (std::nothrow) PDynHierOpRecency(recency);
            if (op != nullptr && depth == 0) op->SetRoot();
            return op;
        }
        case kLevelFixed:
            return new (std::nothrow) PDynHierOpFixed;
        default:
            PMR_ASSERT(!"unknown level type");
            return nullptr;
    }
}

// --- template -----------------------------------------------------------------------------------

PDynHierarchyTpl::PDynHierarchyTpl(PEngine* engine) { PMR_ASSERT(engine != nullptr); }

int PDynHierarchyTpl::Release() {
    delete this;
    return kOk;
}

PModule* PDynHierarchyTpl::CreateInstance() {
    // On allocation failure null goes to Keep, and the caller gets Keep's answer.
    return made.Keep(new (std::nothrow) PDynHierarchyImp);
}

PIoHelper* PDynHierarchyTpl::CreateObject(int) {
    PMR_ASSERT(!"the hierarchy has no persistent objects");
    return nullptr;
}

PIoHelper* PDynHierarchyTpl::GetIoHelper() {
    PMR_ASSERT(!"the hierarchy has no persistent state");
    return nullptr;
}

int PDynHierarchyTpl::Describe(PModuleInfo* out) {
    *out = {kKindNavigation, 1, kModuleFindable, 1, 1};
    return kOk;
}

int PDynHierarchyTpl::Reserved3(int32_t) {
    PMR_ASSERT(!"hierarchy operation on the template");
    return kOk;
}

// Common answer of the template's hierarchy operations: reported in debug builds, 101.
int PDynHierarchyTpl::Unsupported() {
    PMR_ASSERT(!"hierarchy operation on the template");
    return kNotImplemented;
}
