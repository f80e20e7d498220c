// What the two semantics modules share: the instance's three stored words and its record, the
// embedded io helper, the answers of the operations that instances and templates give alike, and
// the node views. Each module supplies its interface and its own operations.
//
// A template keeps every instance it made until that instance is destroyed, and frees the rest
// when the engine releases it at shut-down: the adbs, which own their attached instances, are
// released before the modules, so what is left then belongs to nobody.
#pragma once

#include <new>

#include "p_adb.h"
#include "p_module.h"
#include "p_result.h"
#include "p_semantics.h"
#include "p_stream.h"
#include "pt_ary.h"
#include "t_inst.h"

// A call that the object does not support: debug builds report it, and it answers as listed.
inline void ReportUnsupported() { PMR_ASSERT(!"operation not supported by this object"); }

// The three words of an instance; `setting` and `rootBase` are its stored record.
struct PSemanticsState {
    int32_t setting = 0;
    int32_t rootBase = 0;
    PAdb* adb = nullptr;

    // Reserves slotCount root slots in adb and fills the first nameCount with new root nodes of
    // those names. 0, or 100 when a root node could not be made or placed (a monitor vetoed);
    // then the roots already placed are deleted and the three words are as before the call.
    int Attach(PAdb* target, const char* const* names, int nameCount, int slotCount);
    // The root node at rootBase + i of the instance's adb, or of `in`; null before attachment,
    // when the slot is empty and when no slot has that index.
    PNode* Root(int i) const { return Root(adb, i); }
    PNode* Root(PAdb* in, int i) const;
    // The record body: setting as a ULong, then rootBase as an Int. A record read whose first
    // rootCount roots cannot all be slot indexes (a negative base, or one they run past the
    // largest int from) answers 201.
    int WriteRecord(PObjStream* w) const;
    int ReadRecord(PAdb* owner, PObjStream* r, int rootCount);
};

// Holds an instance's state where the other modules of the library find it: a listing of the
// navigation module holds the lock of the adb that its semantics instance is attached to.
struct PSemanticsHolder {
    PSemanticsState state;
};

// The adb that one of this library's semantics instances is attached to; null for a template,
// an instance not attached, and a module of another make.
inline PAdb* AttachedAdb(PSemanticsModule* module) {
    auto* holder = dynamic_cast<PSemanticsHolder*>(module);
    return holder != nullptr ? holder->state.adb : nullptr;
}

// The io helper embedded in an instance: {kind 3, subkind, type 1}, the instance's id in the
// save or load under way, the record through the instance's state; it destroys the instance.
// It keeps the instance as a PSemanticsModule (what the adb lists) and reaches the instance's
// own type only to destroy it, once the instance is complete.
template <class Owner>
class PSemanticsIO : public PIoHelper {
  public:
    PSemanticsIO(PSemanticsModule* o, PSemanticsState* s) : owner(o), state(s) {
        PMR_ASSERT(owner != nullptr);
    }

    int32_t Describe(PIoInfo* info) override {
        *info = {kKindSemantics, Owner::kSubkind, 1};
        return kOk;
    }
    void* GetObject() override { return owner; }
    int32_t GetId() override { return id; }
    int32_t SetId(int32_t newId) override { return id = newId; }
    int32_t Write(PAdb*, PObjStream* w) override { return state->WriteRecord(w); }
    int32_t Read(PAdb* adb, PObjStream* r) override {
        return state->ReadRecord(adb, r, Owner::kRootNameCount);
    }
    // The roots are reached through the adb's root slots, not through the instance.
    int32_t GetReferences(PAry<PIoHelper*>*) override { return kOk; }
    int32_t DestroyObject() override {
        delete static_cast<Owner*>(owner);
        return kOk;
    }
    char GetFlag() override { return 0; }
    void Release() override {}  // embedded: ends with its instance

  private:
    PSemanticsModule* owner;
    PSemanticsState* state;
    int32_t id = -1;
};

// Slots 1 to 12 and 15, 16 of an instance, alike in both modules. Derived supplies kSubkind,
// kRootNames, kRootSlots and the module's own operations; Tpl is its template. An operation
// made of several adb calls holds the adb's lock across them (PAdbLock on state.adb).
template <class Iface, class Derived, class Tpl>
class PSemInstanceBase : public Iface, public PSemanticsHolder {
  public:
    explicit PSemInstanceBase(Tpl* t) : io(this, &state), tpl(t) {}
    ~PSemInstanceBase() {
        if (tpl != nullptr) tpl->Instances().Forget(this);
    }
    PSemInstanceBase(const PSemInstanceBase&) = delete;
    PSemInstanceBase& operator=(const PSemInstanceBase&) = delete;

    PModule* CreateInstance() override {
        ReportUnsupported();
        return nullptr;
    }
    PIoHelper* CreateObject(int) override {
        ReportUnsupported();
        return nullptr;
    }
    PIoHelper* GetIoHelper() override { return &io; }
    int Describe(PModuleInfo* out) override {
        *out = {kKindSemantics, Derived::kSubkind, kModuleFindable, 1, 0};
        return kOk;
    }
    int32_t GetSetting() override { return state.setting; }
    int AttachAdb(PAdb* adb) override {
        PMR_ASSERT(adb != nullptr && state.adb == nullptr);
        if (adb == nullptr) return kAbsent;
        return state.Attach(adb, Derived::kRootNames, Derived::kRootNameCount, Derived::kRootSlots);
    }
    int Reserved1(int32_t) override { return kNotImplemented; }
    int Reserved2(int32_t) override { return kNotImplemented; }
    int Reserved3(int32_t, int32_t) override { return kNotImplemented; }
    int Reserved4(int32_t, int32_t) override {
        ReportUnsupported();
        return kNotImplemented;
    }
    int Reserved5(int32_t, int32_t) override {
        ReportUnsupported();
        return kNotImplemented;
    }
    int Reserved6(int32_t, int32_t, int32_t) override { return kNotImplemented; }
    int Reserved7(int32_t, int32_t) override { return kNotImplemented; }

    PSemanticsState& State() { return state; }

  protected:
    // An instance attached to an adb belongs to it and is destroyed only through its helper.
    bool OwnedByAdb() const { return state.adb != nullptr; }

    PSemanticsIO<Derived> io;

  private:
    Tpl* tpl;
};

// Slots 0 to 20 of a template. Derived supplies kSubkind and the module's own slots, which a
// template reports and answers 101.
template <class Iface, class Instance>
class PSemTemplateBase : public Iface {
  public:
    PSemTemplateBase() = default;
    PSemTemplateBase(const PSemTemplateBase&) = delete;
    PSemTemplateBase& operator=(const PSemTemplateBase&) = delete;

    PModule* CreateInstance() override {
        return instances.Keep(new (std::nothrow)
                                  Instance(static_cast<typename Instance::Tpl*>(this)));
    }
    // The object-file reader recreates a stored instance through its helper.
    PIoHelper* CreateObject(int type) override {
        PMR_ASSERT(type == 1);
        PModule* instance = CreateInstance();
        return instance != nullptr ? instance->GetIoHelper() : nullptr;
    }
    PIoHelper* GetIoHelper() override {
        ReportUnsupported();
        return nullptr;
    }
    int Describe(PModuleInfo* out) override {
        *out = {kKindSemantics, Instance::kSubkind, kModuleFindable, 1, 1};
        return kOk;
    }
    int32_t GetSetting() override { return Unsupported(0); }
    int SetSetting(int32_t) override { return Unsupported(kNotImplemented); }
    int AttachAdb(PAdb*) override { return Unsupported(kNotImplemented); }
    int Reserved1(int32_t) override { return Unsupported(kNotImplemented); }
    int Reserved2(int32_t) override { return Unsupported(kNotImplemented); }
    int Reserved3(int32_t, int32_t) override { return kNotImplemented; }
    int Reserved4(int32_t, int32_t) override { return kNotImplemented; }
    int Reserved5(int32_t, int32_t) override { return kNotImplemented; }
    int AddNode(PNode*, const void*) override { return Unsupported(kNotImplemented); }
    int DetachNode(PNode*) override { return Unsupported(kNotImplemented); }
    int Reserved6(int32_t, int32_t, int32_t) override { return Unsupported(kNotImplemented); }
    int Reserved7(int32_t, int32_t) override { return Unsupported(kNotImplemented); }
    PNodeSemantics* NewNodeSem(PNode*) override {
        ReportUnsupported();
        return nullptr;
    }
    PNodeSemantics* NewNodeSemOfKind(int32_t) override {
        ReportUnsupported();
        return nullptr;
    }
    int32_t Classify(PNode*) override { return Unsupported(0); }
    int32_t GetLinkValue(int32_t) override { return Unsupported(0); }

    // An instance forgets itself from its base destructor, where it is no longer of its own
    // type, so the list keeps the interface pointer.
    PTemplateInstances<PSemanticsModule, Instance>& Instances() { return instances; }

  protected:
    static int Unsupported(int answer) {
        ReportUnsupported();
        return answer;
    }

  private:
    PTemplateInstances<PSemanticsModule, Instance> instances;
};

// A node view: bound to one node or unbound, never reading it.
template <class Iface>
class PNodeSemImpBase : public Iface {
  public:
    explicit PNodeSemImpBase(PNode* n = nullptr) {
        if (n != nullptr) SetNode(n);
    }
    int Reserved1(int32_t) override { return kNotImplemented; }
    int SetNode(PNode* n) override {
        PMR_ASSERT(n != nullptr);
        node = n;
        return kOk;
    }
    void Release() override { delete this; }

    PNode* Node() const { return node; }

  protected:
    virtual ~PNodeSemImpBase() = default;

  private:
    PNode* node = nullptr;
};

// The filter for links of one kind and value type, comparing the value when given.
inline PLinkFilter IntLinkFilter(int32_t kind, int32_t value) {
    PLinkFilter f{};
    f.flags = kind | kFilterInteger | kFilterCompareValue;
    f.value.number = value;
    return f;
}
inline PLinkFilter FloatLinkFilter(int32_t kind) {
    PLinkFilter f{};
    f.flags = kind | kFilterFloat;
    return f;
}
