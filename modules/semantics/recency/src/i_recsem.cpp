/*
 * Implements the recency semantics instance. Class nodes sit in positional slots of the Recency
 * Root and carry the ^Value and ^Class# properties. A class links to its parent classes with
 * integer links valued 20001, and a member links to its class with a link valued 20000. SetClass
 * creates or updates a class and raises the root's ^ClassCount, while GetClass and GetClassOfNode
 * rebuild a PRecencyInfo through DescribeClass. SetNodeClass moves a member, and ListClassMembers
 * walks the 20001 links downward through CollectClasses and gathers the members of every class it
 * reaches. Each class operation holds the adb lock for its whole run, and the helpers run under
 * that lock.
 */
#include "i_recsem.h"

#include "i_adb.h"
#include "i_rcnsem.h"
#include "t_recsem.h"

namespace {
// Plain texts: a PStr made before start-up would be empty.
constexpr const char kValueName[] = "^Value";
constexpr const char kClassNumberName[] = "^Class#";
constexpr const char kClassCountName[] = "^ClassCount";

// The Int value of a named property; false when it is absent or of another kind.
bool GetIntProperty(PNode* node, const char* name, int32_t* out) {
    PVal v;
    if (node->GetProperty(PStr(name), &v) != kOk || v.kind != PValKind::Int) return false;
    // The kind was already checked to be Int, so GetInt's answer is not looked at.
    v.GetInt(*out);
    return true;
}

void KeepFirstFailure(int* first, int result) {
    // A later failure never overwrites the first one: answers 213 and then 100 keep 213.
    if (*first == kOk) *first = result;
}

int SetIntProperty(PNode* node, const char* name, int32_t value) {
    PVal v;
    v.SetInt(value);
    return node->SetProperty(PStr(name), v);
}
}  // namespace

int PRecSemanticsImp::SetSetting(int32_t) {
    // The given value is ignored, so the stored setting is always 0.
    state.setting = 0;
    return kOk;
}

PNodeSemantics* PRecSemanticsImp::NewNodeSem(PNode* node) {
    PMR_ASSERT(node != nullptr);
    // Every node gets the same view, with no check of its class.
    return new (std::nothrow) PRecNodeSemImp(node);
}

PNodeSemantics* PRecSemanticsImp::NewNodeSemOfKind(int32_t) {
    // The kind is ignored, since one view type serves every kind.
    return new (std::nothrow) PRecNodeSemImp();
}

PNode* PRecSemanticsImp::ClassNodeAt(PNode* root, int32_t n) {
    // Slots outside [0, positional count) hold no class: for example, n = 3 with 3 positional
    // properties gives null.
    if (n < 0 || n >= root->GetPositionalCount()) return nullptr;
    PVal v;
    // A slot holding a value of another kind is not taken as a class node.
    if (root->GetPropertyAt(n, &v) != kOk || v.kind != PValKind::Node) return nullptr;
    PNode* node = nullptr;
    v.GetNode(node);
    return node;
}

int PRecSemanticsImp::MakeClassNode(PNode* root, int32_t n, const PStr& name, PNode** classNode) {
    PNode* node = state.adb->CreateNode(name, nullptr);
    if (node == nullptr) return kAbsent;
    PVal v;
    v.SetNode(node);
    // The answer of SetPropertyAt is not used. The check below reads the slot back instead.
    root->SetPropertyAt(n, v);
    // A refused or unallocatable slot shows only in what the root now holds.
    if (ClassNodeAt(root, n) != node) {
        // The node was created before its slot was set, so a failed slot leaves a stray node that
        // is removed here.
        state.adb->DeleteNode(node);
        return kAbsent;
    }
    *classNode = node;
    return kOk;
}

// Each unlink and link is its own step: one that is vetoed or fails stays undone and the others
// still run. The first non-zero answer is returned.
int PRecSemanticsImp::SetParents(PNode* root, PNode* classNode, int32_t n,
                                 const PAry<int>& parents) {
    PAry<PNode*> old;
    const PLinkFilter parentLinks = IntLinkFilter(kLinkOutgoing, kRecParentLinkValue);
    // A failed listing becomes the first answer, but unlinking and relinking still run on whatever
    // was listed.
    int first = state.adb->GetLinkedNodes(classNode, &parentLinks, &old);
    for (int i = 0; i < old.Count(); ++i) {
        // Every old parent link is removed first, so parents missing from the new list are
        // dropped.
        KeepFirstFailure(&first, state.adb->Unlink(classNode, old[i]));
    }
    for (int i = 0; i < parents.Count(); ++i) {
        if (parents[i] == n) continue;  // a class is not its own parent
        PNode* parent = ClassNodeAt(root, parents[i]);
        // A parent number whose slot holds no class node is skipped and is not counted as a
        // failure.
        if (parent == nullptr) continue;
        KeepFirstFailure(&first, state.adb->LinkInt(classNode, parent, kRecParentLinkValue));
    }
    return first;
}

// Every step runs, in order, whatever an earlier one answered; only a class node that could not
// be made ends the call, since the later steps need it, and then "^ClassCount" stays as it was.
int PRecSemanticsImp::SetClass(int32_t n, const PRecencyInfo* info) {
    PAdbLock hold(state.adb);
    PMR_ASSERT(n >= 0 && info != nullptr);
    PNode* root = RecencyRoot();
    PMR_ASSERT(root != nullptr);
    // A negative n or a null info answers kAbsent before anything is touched.
    if (root == nullptr || n < 0 || info == nullptr) return kAbsent;

    PNode* classNode = ClassNodeAt(root, n);
    int first = kOk;
    if (classNode == nullptr) {
        first = MakeClassNode(root, n, info->name, &classNode);
        if (first != kOk) return first;
    } else {
        // An existing class keeps its node and only its name is replaced. A refusal here becomes
        // the first answer, and the other steps still run.
        first = classNode->SetName(info->name);
    }

    PVal value = info->value;
    KeepFirstFailure(&first, classNode->SetProperty(PStr(kValueName), value));
    KeepFirstFailure(&first, SetIntProperty(classNode, kClassNumberName, n));
    KeepFirstFailure(&first, SetParents(root, classNode, n, info->parents));

    int32_t count = 0;
    const int32_t atLeast = n + 1;  // n < INT32_MAX: a positional slot was found or made at n
    // The count never shrinks: with ^ClassCount 5, setting class 2 keeps 5, while setting class 7
    // raises it to 8. A missing or non-Int count is replaced.
    if (!GetIntProperty(root, kClassCountName, &count) || count < atLeast) count = atLeast;
    KeepFirstFailure(&first, SetIntProperty(root, kClassCountName, count));
    return first;
}

int PRecSemanticsImp::GetClassCount(int32_t* count) {
    PAdbLock hold(state.adb);
    PNode* root = RecencyRoot();
    PMR_ASSERT(root != nullptr);
    *count = 0;
    if (root == nullptr) return kAbsent;
    // A ^ClassCount of another kind reads as 0.
    if (!GetIntProperty(root, kClassCountName, count)) *count = 0;
    return kOk;
}

void PRecSemanticsImp::DescribeClass(PNode* classNode, PRecencyInfo* info) {
    // The name is always overwritten, but info->value keeps its old content when the class has no
    // ^Value.
    classNode->GetName(&info->name);
    PVal value;
    if (classNode->GetProperty(PStr(kValueName), &value) == kOk) info->value = value;
    // The parent list is rebuilt from the links rather than added to what info held.
    info->parents.Free();
    PAry<PNode*> parents;
    const PLinkFilter parentLinks = IntLinkFilter(kLinkOutgoing, kRecParentLinkValue);
    state.adb->GetLinkedNodes(classNode, &parentLinks, &parents);
    for (int i = 0; i < parents.Count(); ++i) {
        int32_t number = 0;
        // A parent without ^Class# is still listed, as class 0.
        GetIntProperty(parents[i], kClassNumberName, &number);
        info->parents.Append(number);
    }
}

int PRecSemanticsImp::GetClass(int32_t n, PRecencyInfo* info, PNode** classNode) {
    PAdbLock hold(state.adb);
    PNode* root = RecencyRoot();
    PMR_ASSERT(root != nullptr && n >= 0);
    if (root == nullptr) return kAbsent;
    PNode* node = ClassNodeAt(root, n);
    // A negative n reaches ClassNodeAt, which gives null, so release builds answer kNotFound.
    if (node == nullptr) return kNotFound;
    *classNode = node;
    DescribeClass(node, info);
    return kOk;
}

int PRecSemanticsImp::GetClassOfNode(PNode* classNode, PRecencyInfo* info, int32_t* n) {
    PAdbLock hold(state.adb);
    PNode* root = RecencyRoot();
    PMR_ASSERT(classNode != nullptr && root != nullptr);
    if (root == nullptr || classNode == nullptr) return kAbsent;
    // *n is written here even when the node then turns out to be no class node.
    if (!GetIntProperty(classNode, kClassNumberName, n)) return kAbsent;
    // The slot check rejects a node whose ^Class# points at a slot that holds a different node.
    if (ClassNodeAt(root, *n) != classNode) return kAbsent;
    DescribeClass(classNode, info);
    return kOk;
}

int PRecSemanticsImp::SetNodeClass(PNode* node, int32_t n) {
    PAdbLock hold(state.adb);
    PNode* root = RecencyRoot();
    PMR_ASSERT(node != nullptr && n >= 0 && root != nullptr);
    PNode* classNode = root != nullptr ? ClassNodeAt(root, n) : nullptr;
    if (classNode == nullptr || node == nullptr) return kAbsent;
    PAry<PNode*> current;
    const PLinkFilter classLinks = IntLinkFilter(kLinkOutgoing, kRecMemberLinkValue);
    // The listing's answer is ignored: an empty list just means the node had no former class.
    state.adb->GetLinkedNodes(node, &classLinks, &current);
    PMR_ASSERT(current.Count() <= 1);
    // The unlink's answer is ignored, so the new link is made even if the old one stays.
    if (current.Count() == 1) state.adb->Unlink(node, current[0]);
    return state.adb->LinkInt(node, classNode, kRecMemberLinkValue);
}

// Each class is collected once, so a class below two parents, or a cycle of parents, ends.
int PRecSemanticsImp::CollectClasses(PNode* start, PSAry<PNode*>* collected) {
    PAry<PNode*> work;
    // work is used as a first-in, first-out queue, so classes are collected breadth-first starting
    // from start.
    if (!work.Append(start)) return kAbsent;
    const PLinkFilter subclassLinks = IntLinkFilter(kLinkIncoming, kRecParentLinkValue);
    while (work.Count() > 0) {
        PNode* next = work[0];
        work.RemoveAt(0);
        if (collected->Find(next) >= 0) continue;
        if (!collected->Append(next)) return kAbsent;
        // Every direct subclass is queued, collected or not. Repeats are dropped when they are
        // taken from the queue.
        int result = state.adb->GetLinkedNodes(next, &subclassLinks, &work);
        if (result != kOk) return result;
    }
    return kOk;
}

int PRecSemanticsImp::ListClassMembers(int32_t n, PAry<PNode*>* out) {
    PAdbLock hold(state.adb);
    PNode* root = RecencyRoot();
    PMR_ASSERT(root != nullptr && n >= 0);
    PNode* classNode = root != nullptr ? ClassNodeAt(root, n) : nullptr;
    if (classNode == nullptr) return kAbsent;
    PSAry<PNode*> classes;
    // classes holds the asked class first, then the classes below it.
    int result = CollectClasses(classNode, &classes);
    if (result != kOk) return result;
    const PLinkFilter memberLinks = IntLinkFilter(kLinkIncoming, kRecMemberLinkValue);
    for (int i = 0; i < classes.Count(); ++i) {
        // Members are appended class by class in collection order, starting with the asked class.
        result = state.adb->GetLinkedNodes(classes[i], &memberLinks, out);
        if (result != kOk) return result;
    }
    return kOk;
}
