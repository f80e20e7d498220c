// PAdbModifyMonitor: the post-monitor every adb installs on itself to keep its modification
// flags: saves clear them, structural changes set 1, node content 2, links 4.
#pragma once

#include <cstdint>

#include "p_adb.h"

// A forward declaration is enough here because the header only stores a pointer; the source file
// includes the adb's definition for the calls.
class PAdbImp;

// The class is final and cannot be copied, so each monitor is a single heap object bound to one
// adb and ended once through Release.
class PAdbModifyMonitor final : public PAdbMonitor {
  public:
    explicit PAdbModifyMonitor(PAdbImp* adb);
    PAdbModifyMonitor(const PAdbModifyMonitor&) = delete;
    PAdbModifyMonitor& operator=(const PAdbModifyMonitor&) = delete;

    // Every notification answers 0.
    int32_t OnSave(PStream* target, int32_t flags) override;
    int32_t OnSaveFiltered(PStream* target, PStream* filter, int32_t flags) override;
    int32_t OnSaveSelection(PStream* target, void* selection, int32_t flags) override;
    int32_t OnSetUserData(const void* data, int32_t length) override;
    int32_t OnCreateNode(const PStr& name, PSource* source, PNode** result) override;
    int32_t OnCreateSemanticNode(const PStr& name, PSource* source, void* data,
                                 PNode** result) override;
    int32_t OnDeleteNode(PNode* node) override;
    int32_t OnSetRootNode(int32_t index, PNode* node) override;
    int32_t OnSetRootObject(int32_t index, PIoHelper* object) override;
    int32_t OnLink(PNode* from, PNode* to, float weight) override;
    int32_t OnLinkInt(PNode* from, PNode* to, int32_t value) override;
    int32_t OnLinkUndirected(PNode* a, PNode* b, float weight) override;
    int32_t OnLinkUndirectedInt(PNode* a, PNode* b, int32_t value) override;
    int32_t OnUnlink(PNode* node, PNode* other) override;
    int32_t OnSetProperty(const PStr& name, PVal& value) override;
    int32_t OnSetPropertyAt(int32_t index, PVal& value) override;
    int32_t OnRemoveProperty(const PStr& name) override;
    int32_t OnRemovePropertyAt(int32_t index) override;
    int32_t OnSetName(const PStr& name) override;
    int32_t OnSetSource(PSource* source) override;
    // Deletes the monitor.
    void Release() override;

    // This pointer is public, not owned, and set only by the constructor, which asserts it is
    // non-null.
    PAdbImp* adb;

  private:
    // With a private destructor, a monitor on the stack or as a member does not compile, which
    // forces heap allocation and Release.
    ~PAdbModifyMonitor() = default;
    // Forwards the category bits to the adb and returns 0, which the notification handlers pass on
    // as their own answer.
    int32_t Mark(int32_t bits);
    // Clears every modification flag on the adb and returns 0; the save notifications rely on it.
    int32_t Clear();
};
