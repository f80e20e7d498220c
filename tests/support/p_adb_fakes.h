// Fakes for testing the adb from its side: a monitor that records and vetoes, a data domain with
// its sources, a semantics instance and a host's persistent object, plus InstallAdbOsal, which
// gives the adb, PStr and PVal the process's OS layer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "c_str.h"
#include "c_val.h"
#include "i_eng.h"
#include "osal_imp.h"
#include "p_adb.h"
#include "p_domain.h"
#include "p_result.h"
#include "p_semantics.h"
#include "p_stream.h"

inline Posal* InstallAdbOsal() {
    Posal* osal = ProcessOsal();
    SetGlobalOsal(osal);
    PStr::SetOsal(osal);
    PVal::SetOsal(osal);
    return osal;
}

// Appends "<tag> <notification>" to a shared log for every notification, and vetoes the one
// named `vetoOn` with `vetoCode`, after letting `vetoSkip` of them through. A vetoing
// OnCreateNode or OnCreateSemanticNode stores `vetoNode` in the result slot; otherwise
// `replaceWith`, when set, replaces what the slot holds. With `flagsOf` set it reads that adb's
// modification flags on each notification. `onNote`, when set, runs on each notification
// before the answer is chosen, so that a test can call back into the adb from a monitor.
class RecordingMonitor final : public PAdbMonitor {
  public:
    RecordingMonitor(std::string tag, std::vector<std::string>* log)
        : tag(std::move(tag)), log(log) {}

    int32_t OnSave(PStream*, int32_t) override { return Note("OnSave"); }
    int32_t OnSaveFiltered(PStream*, PStream*, int32_t) override { return Note("OnSaveFiltered"); }
    int32_t OnSaveSelection(PStream*, void*, int32_t) override { return Note("OnSaveSelection"); }
    int32_t OnSetUserData(const void*, int32_t) override { return Note("OnSetUserData"); }
    int32_t OnCreateNode(const PStr&, PSource*, PNode** result) override {
        return NoteWithResult("OnCreateNode", result);
    }
    int32_t OnCreateSemanticNode(const PStr&, PSource*, void*, PNode** result) override {
        return NoteWithResult("OnCreateSemanticNode", result);
    }
    int32_t OnDeleteNode(PNode*) override { return Note("OnDeleteNode"); }
    int32_t OnSetRootNode(int32_t, PNode*) override { return Note("OnSetRootNode"); }
    int32_t OnSetRootObject(int32_t, PIoHelper*) override { return Note("OnSetRootObject"); }
    int32_t OnLink(PNode*, PNode*, float) override { return Note("OnLink"); }
    int32_t OnLinkInt(PNode*, PNode*, int32_t) override { return Note("OnLinkInt"); }
    int32_t OnLinkUndirected(PNode*, PNode*, float) override { return Note("OnLinkUndirected"); }
    int32_t OnLinkUndirectedInt(PNode*, PNode*, int32_t) override {
        return Note("OnLinkUndirectedInt");
    }
    int32_t OnUnlink(PNode*, PNode*) override { return Note("OnUnlink"); }
    int32_t OnSetProperty(const PStr&, PVal& value) override {
        lastValueKind = value.Kind();
        return Note("OnSetProperty");
    }
    int32_t OnSetPropertyAt(int32_t, PVal&) override { return Note("OnSetPropertyAt"); }
    int32_t OnRemoveProperty(const PStr&) override { return Note("OnRemoveProperty"); }
    int32_t OnRemovePropertyAt(int32_t) override { return Note("OnRemovePropertyAt"); }
    int32_t OnSetName(const PStr&) override { return Note("OnSetName"); }
    int32_t OnSetSource(PSource*) override { return Note("OnSetSource"); }
    void Release() override {
        ++releases;
        if (log != nullptr) log->push_back(tag + " Release");
    }

    std::string tag;
    std::vector<std::string>* log;
    std::string vetoOn;
    int32_t vetoCode = 7;
    int vetoSkip = 0;  // matching notifications let through before the veto
    PNode* vetoNode = nullptr;
    PNode* replaceWith = nullptr;
    PNode* seen = nullptr;    // what the last result slot held on arrival
    PAdb* flagsOf = nullptr;  // when set, each notification reads its modification flags
    int32_t flagsSeen = -1;
    int releases = 0;
    int32_t lastValueKind = -1;
    std::function<void(const std::string&)> onNote;

  private:
    int32_t Note(const char* what) {
        if (log != nullptr) log->push_back(tag + " " + what);
        if (flagsOf != nullptr) flagsSeen = flagsOf->GetModified();
        if (onNote) onNote(what);
        if (vetoOn != what) return 0;
        if (vetoSkip > 0) {
            --vetoSkip;
            return 0;
        }
        return vetoCode;
    }
    int32_t NoteWithResult(const char* what, PNode** result) {
        const int32_t answer = Note(what);
        seen = *result;
        if (answer != 0) *result = vetoNode;
        if (answer == 0 && replaceWith != nullptr) *result = replaceWith;
        return answer;
    }
};

// A leaf stream with chosen info whose releases are counted; it holds no bytes.
class CountingStream final : public PStream {
  public:
    explicit CountingStream(int32_t writable = 1, int32_t seekable = 1)
        : info{writable, seekable, 0} {}
    PSource* GetSource() override { return nullptr; }
    int32_t GetInfo(PStreamInfo* out) override {
        *out = info;
        return kOk;
    }
    int32_t SetUnderlying(PStream*) override { return kAbsent; }
    PStream* GetUnderlying() override { return nullptr; }
    int32_t Flush() override { return kOk; }
    int32_t Seek(int32_t, int32_t) override { return kOk; }
    int32_t Tell() override { return kOk; }
    void Release() override { ++releases; }
    int32_t Read(void*, int32_t, int32_t* got) override {
        *got = 0;
        return kEndOfData;
    }
    int32_t Write(const void*, int32_t n, int32_t* put) override {
        *put = n;
        return kOk;
    }

    PStreamInfo info;
    int releases = 0;
};

class FakeDomain;

class FakeSource final : public PSource {
  public:
    explicit FakeSource(FakeDomain* domain) : domain(domain) {}
    PDataDomain* GetDomain() override;
    int Reserved1() override { return 0; }
    int GetPath(PStr* out) override {
        *out = "fake";
        return 0;
    }
    PIoHelper* GetIoHelper() override { return nullptr; }
    PStream* OpenStream(int, int, int) override { return nullptr; }
    int CloseStream(PStream*) override { return 0; }

    FakeDomain* domain;
};

// Logs the node references and source deletions it is told of; DeleteSource deletes the source.
class FakeDomain final : public PDataDomain {
  public:
    int Release() override { return 0; }
    PModule* CreateInstance() override { return nullptr; }
    PIoHelper* CreateObject(int) override { return nullptr; }
    PIoHelper* GetIoHelper() override { return nullptr; }
    int Describe(PModuleInfo* out) override {
        *out = {kKindDataDomain, 9, kModuleFindable, 1, 0};
        return 0;
    }
    int Reserved1(int32_t) override { return 101; }
    int GetDomainInfo(PDomainInfo*) override { return 0; }
    int Reserved2(int32_t) override { return 101; }
    int Reserved3(int32_t) override { return 0; }
    int AddNodeRef(PNode*, PSource*) override {
        log.push_back("AddNodeRef");
        return 0;
    }
    PNode* GetSourceNode(PSource*) override { return sourceNode; }
    int ReleaseNodeRef(PNode* node) override {
        log.push_back(node->GetSource() != nullptr ? "ReleaseNodeRef"
                                                   : "ReleaseNodeRef sourceless");
        return 0;
    }
    int DeleteSource(PSource* source) override {
        log.push_back("DeleteSource");
        delete static_cast<FakeSource*>(source);
        return 0;
    }
    PDomainBrowser* GetBrowser() override { return nullptr; }

    FakeSource* NewSource() { return new FakeSource(this); }

    std::vector<std::string> log;
    PNode* sourceNode = nullptr;
};

inline PDataDomain* FakeSource::GetDomain() { return domain; }

// A persistent object of a host: its io helper counts DestroyObject and refers to `references`.
class FakeObject final : public PIoHelper {
  public:
    int32_t Describe(PIoInfo* info) override {
        *info = {9, 9, 9};
        return 0;
    }
    void* GetObject() override { return this; }
    int32_t GetId() override { return id; }
    int32_t SetId(int32_t value) override { return id = value; }
    int32_t Write(PAdb*, PObjStream*) override { return 101; }
    int32_t Read(PAdb*, PObjStream*) override { return 101; }
    int32_t GetReferences(PAry<PIoHelper*>* out) override {
        for (PIoHelper* r : references) out->Append(r);
        return referencesResult;
    }
    int32_t DestroyObject() override {
        ++destroyed;
        return 0;
    }
    char GetFlag() override { return 0; }
    void Release() override {}

    int32_t id = -1;
    int destroyed = 0;
    std::vector<PIoHelper*> references;
    int32_t referencesResult = 0;
};

// A semantics instance that logs AttachAdb and AddNode; its io helper's DestroyObject deletes it
// and counts into *destroyed.
class FakeSemantics final : public PSemanticsModule {
  public:
    FakeSemantics(std::vector<std::string>* log, int* destroyed) : log(log), destroyed(destroyed) {}

    int Release() override { return 0; }
    PModule* CreateInstance() override { return nullptr; }
    PIoHelper* CreateObject(int) override { return nullptr; }
    PIoHelper* GetIoHelper() override { return &helper; }
    int Describe(PModuleInfo* out) override {
        *out = info;
        return 0;
    }
    int32_t GetSetting() override { return 0; }
    int SetSetting(int32_t) override { return 0; }
    int AttachAdb(PAdb*) override {
        log->push_back("AttachAdb");
        return attachAnswer;
    }
    int Reserved1(int32_t) override { return 101; }
    int Reserved2(int32_t) override { return 101; }
    int Reserved3(int32_t, int32_t) override { return 101; }
    int Reserved4(int32_t, int32_t) override { return 101; }
    int Reserved5(int32_t, int32_t) override { return 101; }
    int AddNode(PNode*, const void* data) override {
        log->push_back(std::string("AddNode ") + static_cast<const char*>(data));
        return 0;
    }
    int DetachNode(PNode*) override { return 101; }
    int Reserved6(int32_t, int32_t, int32_t) override { return 101; }
    int Reserved7(int32_t, int32_t) override { return 101; }
    PNodeSemantics* NewNodeSem(PNode*) override { return nullptr; }
    PNodeSemantics* NewNodeSemOfKind(int32_t) override { return nullptr; }
    int32_t Classify(PNode*) override { return 0; }
    int32_t GetLinkValue(int32_t) override { return 0; }

    class Helper final : public PIoHelper {
      public:
        explicit Helper(FakeSemantics* owner) : owner(owner) {}
        int32_t Describe(PIoInfo* info) override {
            *info = {3, 9, 1};
            return 0;
        }
        void* GetObject() override { return owner; }
        int32_t GetId() override { return id; }
        int32_t SetId(int32_t value) override { return id = value; }
        int32_t Write(PAdb*, PObjStream*) override { return 101; }
        int32_t Read(PAdb*, PObjStream*) override { return 101; }
        int32_t GetReferences(PAry<PIoHelper*>*) override { return 0; }
        int32_t DestroyObject() override {
            ++*owner->destroyed;
            delete owner;
            return 0;
        }
        char GetFlag() override { return 0; }
        void Release() override {}

        FakeSemantics* owner;
        int32_t id = -1;
    };

    std::vector<std::string>* log;
    int* destroyed;
    int attachAnswer = 0;
    PModuleInfo info = {kKindSemantics, 9, kModuleFindable, 1, 0};
    Helper helper{this};
};
