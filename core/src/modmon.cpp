/*
 * Turns each adb notification into a change of the owning adb's modification flags. The three save
 * notifications clear them through ClearModified. Every other notification passes one category bit
 * to MarkModified: structure for user data, node creation and deletion, and roots; links for
 * linking and unlinking; content for properties, names and sources. Each handler ignores its
 * arguments and returns 0 whatever it is given.
 */
#include "modmon.h"

#include "i_adb.h"

// The adb must be non-null. The monitor keeps only the pointer, and Release never deletes the adb.
PAdbModifyMonitor::PAdbModifyMonitor(PAdbImp* adb) : adb(adb) { PMR_ASSERT(adb != nullptr); }

int32_t PAdbModifyMonitor::Mark(int32_t bits) {
    // The category bits go to the adb exactly as given; how they combine with flags already set is
    // up to MarkModified.
    adb->MarkModified(bits);
    return 0;
}

int32_t PAdbModifyMonitor::Clear() {
    adb->ClearModified();
    return 0;
}

// Stream, filter, selection and flags are all ignored, so a filtered or selection save clears the
// flags just as a full save does.
int32_t PAdbModifyMonitor::OnSave(PStream*, int32_t) { return Clear(); }
int32_t PAdbModifyMonitor::OnSaveFiltered(PStream*, PStream*, int32_t) { return Clear(); }
int32_t PAdbModifyMonitor::OnSaveSelection(PStream*, void*, int32_t) { return Clear(); }

int32_t PAdbModifyMonitor::OnSetUserData(const void*, int32_t) {
    return Mark(PAdbImp::kModifiedStructure);
}
int32_t PAdbModifyMonitor::OnCreateNode(const PStr&, PSource*, PNode**) {
    return Mark(PAdbImp::kModifiedStructure);
}
int32_t PAdbModifyMonitor::OnCreateSemanticNode(const PStr&, PSource*, void*, PNode**) {
    return Mark(PAdbImp::kModifiedStructure);
}
int32_t PAdbModifyMonitor::OnDeleteNode(PNode*) { return Mark(PAdbImp::kModifiedStructure); }
int32_t PAdbModifyMonitor::OnSetRootNode(int32_t, PNode*) {
    return Mark(PAdbImp::kModifiedStructure);
}
int32_t PAdbModifyMonitor::OnSetRootObject(int32_t, PIoHelper*) {
    return Mark(PAdbImp::kModifiedStructure);
}

int32_t PAdbModifyMonitor::OnLink(PNode*, PNode*, float) { return Mark(PAdbImp::kModifiedLinks); }
int32_t PAdbModifyMonitor::OnLinkInt(PNode*, PNode*, int32_t) {
    return Mark(PAdbImp::kModifiedLinks);
}
int32_t PAdbModifyMonitor::OnLinkUndirected(PNode*, PNode*, float) {
    return Mark(PAdbImp::kModifiedLinks);
}
int32_t PAdbModifyMonitor::OnLinkUndirectedInt(PNode*, PNode*, int32_t) {
    return Mark(PAdbImp::kModifiedLinks);
}
int32_t PAdbModifyMonitor::OnUnlink(PNode*, PNode*) { return Mark(PAdbImp::kModifiedLinks); }

int32_t PAdbModifyMonitor::OnSetProperty(const PStr&, PVal&) {
    return Mark(PAdbImp::kModifiedContent);
}
int32_t PAdbModifyMonitor::OnSetPropertyAt(int32_t, PVal&) {
    return Mark(PAdbImp::kModifiedContent);
}
int32_t PAdbModifyMonitor::OnRemoveProperty(const PStr&) { return Mark(PAdbImp::kModifiedContent); }
int32_t PAdbModifyMonitor::OnRemovePropertyAt(int32_t) { return Mark(PAdbImp::kModifiedContent); }
int32_t PAdbModifyMonitor::OnSetName(const PStr&) { return Mark(PAdbImp::kModifiedContent); }
int32_t PAdbModifyMonitor::OnSetSource(PSource*) { return Mark(PAdbImp::kModifiedContent); }

// Release is the only way to end a monitor, because the destructor is private; the object must
// have come from new, and any pointer to it dangles afterwards.
void PAdbModifyMonitor::Release() { delete this; }
