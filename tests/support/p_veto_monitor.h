// VetoMonitor: a pre- or post-monitor that counts the notifications it receives and, as a
// pre-monitor, vetoes the chosen one after letting `allow` of them through. Attach it with
// PAdbAdvanced::AddMonitor; the adb releases it at its end (it is deleted only when `owned`).
#pragma once

#include <string>
#include <vector>

#include "p_adb.h"

class VetoMonitor final : public PAdbMonitor {
  public:
    // Names of the notifications, as recorded in `seen`.
    explicit VetoMonitor(std::string vetoed = "", int allow = 0, int32_t answer = 77,
                         bool owned = false)
        : veto(std::move(vetoed)), allowed(allow), code(answer), deleteOnRelease(owned) {}

    // Each override ignores its arguments and returns whatever Hear answers for its own name, so
    // the adb sees 0 or the veto code.
    int32_t OnSave(PStream*, int32_t) override { return Hear("OnSave"); }
    int32_t OnSaveFiltered(PStream*, PStream*, int32_t) override {
        return Hear("OnSaveFiltered");
    }
    int32_t OnSaveSelection(PStream*, void*, int32_t) override { return Hear("OnSaveSelection"); }
    int32_t OnSetUserData(const void*, int32_t) override { return Hear("OnSetUserData"); }
    int32_t OnCreateNode(const PStr&, PSource*, PNode**) override { return Hear("OnCreateNode"); }
    int32_t OnCreateSemanticNode(const PStr&, PSource*, void*, PNode**) override {
        return Hear("OnCreateSemanticNode");
    }
    int32_t OnDeleteNode(PNode*) override { return Hear("OnDeleteNode"); }
    int32_t OnSetRootNode(int32_t, PNode*) override { return Hear("OnSetRootNode"); }
    int32_t OnSetRootObject(int32_t, PIoHelper*) override { return Hear("OnSetRootObject"); }
    int32_t OnLink(PNode*, PNode*, float) override { return Hear("OnLink"); }
    int32_t OnLinkInt(PNode*, PNode*, int32_t) override { return Hear("OnLinkInt"); }
    int32_t OnLinkUndirected(PNode*, PNode*, float) override { return Hear("OnLinkUndirected"); }
    int32_t OnLinkUndirectedInt(PNode*, PNode*, int32_t) override {
        return Hear("OnLinkUndirectedInt");
    }
    int32_t OnUnlink(PNode*, PNode*) override { return Hear("OnUnlink"); }
    int32_t OnSetProperty(const PStr&, PVal&) override { return Hear("OnSetProperty"); }
    int32_t OnSetPropertyAt(int32_t, PVal&) override { return Hear("OnSetPropertyAt"); }
    int32_t OnRemoveProperty(const PStr&) override { return Hear("OnRemoveProperty"); }
    int32_t OnRemovePropertyAt(int32_t) override { return Hear("OnRemovePropertyAt"); }
    int32_t OnSetName(const PStr&) override { return Hear("OnSetName"); }
    int32_t OnSetSource(PSource*) override { return Hear("OnSetSource"); }
    // The count is taken before any delete, so it can be read afterwards only on a monitor that is
    // not owned; an owned one must have been made with new.
    void Release() override {
        ++releases;
        if (deleteOnRelease) delete this;
    }

    // Every notification is appended in arrival order, vetoed ones included.
    std::vector<std::string> seen;
    int releases = 0;

  private:
    // With veto "OnLink" and allow 2, the first two OnLink calls return 0 and the third and every
    // later one return code, 77 by default; names other than veto always return 0.
    int32_t Hear(const char* name) {
        seen.emplace_back(name);
        if (veto != name) return 0;
        // Only calls that match veto use up the allowance.
        if (allowed > 0) {
            --allowed;
            return 0;
        }
        return code;
    }

    const std::string veto;
    // This stays non-const because Hear counts it down, and once it reaches 0 every further match
    // is vetoed.
    int allowed;
    const int32_t code;
    const bool deleteOnRelease;
};
