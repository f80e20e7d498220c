// PAdbImp: the adb. It owns the graph's shared state (root nodes, root objects, the name atom
// table, user data, value bindings, store, monitors, attached semantics instances) and the one
// re-entrant lock under which every change to it and its nodes runs. It keeps no list of its
// nodes: what its roots, root objects and semantics instances reach is what it saves and
// destroys.
#pragma once

#include <cstdint>

#include "adb_io.h"
#include "adbload.h"
#include "fixblock.h"
#include "node_store.h"
#include "p_adb.h"
#include "pt_ary.h"
#include "strmap.h"

class PFixBlkStream;
class PObjectIO;
class POsMutex;
class PSrStream;
class PStoreWindow;

// A reference read for a property value before its entry stopped moving.
struct PDeferredRef {
    int32_t entry;
    int32_t id;
    int32_t wantHelper;
};

class PAdbImp final : public PAdb {
  public:
    // The adb's second interface, embedded; works on the owner's fields.
    class AdvancedAdb final : public PAdbAdvanced {
      public:
        explicit AdvancedAdb(PAdbImp* owner) : owner(owner) {}
        AdvancedAdb(const AdvancedAdb&) = delete;
        AdvancedAdb& operator=(const AdvancedAdb&) = delete;

        int32_t Reserved1(int32_t unused) override;
        int32_t Reserved2(int32_t unused) override;
        int32_t AddMonitor(PAdbMonitor* monitor, int32_t pre) override;
        int32_t RemoveMonitor(PAdbMonitor* monitor, int32_t pre) override;
        int32_t SetWriteHook(PWriteHook* hook) override;
        PWriteHook* GetWriteHook() override;
        int32_t Reserved3(int32_t unused) override;
        int32_t ReserveRootSlots(int32_t n) override;

        PAdbImp* owner;
    };

    static constexpr int32_t kOpen = 1;
    static constexpr int32_t kClosing = 2;

    // Modification flags.
    static constexpr int32_t kModifiedStructure = 1;
    static constexpr int32_t kModifiedContent = 2;
    static constexpr int32_t kModifiedLinks = 4;

    // newTable 1 for a new adb, 0 for one the object reader is about to fill (its name table
    // then has no slot until read).
    explicit PAdbImp(int32_t newTable);
    // Destroys what the roots, root objects and semantics instances reach, then releases the
    // monitors, the store and the lock.
    ~PAdbImp();
    PAdbImp(const PAdbImp&) = delete;
    PAdbImp& operator=(const PAdbImp&) = delete;

    PAdbAdvanced* GetAdvanced() override;
    int32_t IsClosing() override;
    int32_t GetUserData(void* buffer, int32_t size) override;
    int32_t SetUserData(const void* data, int32_t length) override;
    int32_t GetModified() override;
    int32_t AttachStore(PStream* stream) override;
    int32_t Save(PStream* target, int32_t flags) override;
    int32_t SaveFiltered(PStream* target, PStream* filter, int32_t flags) override;
    int32_t WriteObjectRef(PIoHelper* object) override;
    int32_t ReadObjectRef(void** out, int32_t wantHelper) override;
    PNode* CreateNode(const PStr& name, PSource* source) override;
    PNode* CreateSemanticNode(const PStr& name, PSource* source, void* data) override;
    PNode* GetSourceNode(PSource* source) override;
    int32_t DeleteNode(PNode* node) override;
    int32_t SetRootNode(int32_t index, PNode* node) override;
    PNode* GetRootNode(int32_t index) override;
    int32_t SetRootObject(int32_t index, PIoHelper* object) override;
    PIoHelper* GetRootObject(int32_t index) override;
    int32_t Link(PNode* from, PNode* to, float weight) override;
    int32_t LinkInt(PNode* from, PNode* to, int32_t value) override;
    int32_t LinkUndirected(PNode* a, PNode* b, float weight) override;
    int32_t LinkUndirectedInt(PNode* a, PNode* b, int32_t value) override;
    int32_t Unlink(PNode* node, PNode* other) override;
    int32_t GetLink(PNode* node, PNode* other, PLinkInfo* out) override;
    int32_t GetLinkedNodes(PNode* node, const PLinkFilter* filter, PAry<PNode*>* out) override;
    int32_t GetLinks(PNode* node, const PLinkFilter* filter, PAry<PLinkInfo>* out) override;
    int32_t Reserved1(int32_t unused) override;
    int32_t Reserved2(int32_t unused) override;
    int32_t Reserved3(int32_t unused) override;
    int32_t AddSemantics(PSemanticsModule* module, int32_t* index) override;
    int32_t SelectSemantics(int32_t index) override;
    int32_t GetSemantics(PAry<PSemanticsModule*>* out) override;
    int32_t Reserved4(int32_t unused1, int32_t unused2) override;

    // The internal operations below take no lock: their callers hold it where it matters.
    // Lock answers the calling thread's count of the adb locks it holds, for the matching Unlock.
    int32_t* Lock();
    void Unlock(int32_t* held);
    // Whether the calling thread holds any adb's lock.
    static bool AnyLockHeldHere();
    // Appends the io helpers of the adb's root nodes, root objects and semantics instances: what
    // the adb owns is what they reach. False when the list could not take them all.
    bool OwnedRoots(PAry<PIoHelper*>* start) const;
    int32_t GetState() const { return state; }
    PIoHelper* GetIoHelper() { return &io; }

    int32_t GetPreMonitorCount() const { return preMonitors.Count(); }
    int32_t GetPostMonitorCount() const { return postMonitors.Count(); }
    PAdbMonitor* GetPreMonitor(int32_t index) { return preMonitors[index]; }
    PAdbMonitor* GetPostMonitor(int32_t index) { return postMonitors[index]; }

    // Asks the pre-monitors in list order (re-reading the list, which a monitor may change);
    // the first non-zero answer is the veto and ends the asking.
    template <typename Note>
    int32_t AskPreMonitors(Note note) {
        for (int32_t i = 0; i < preMonitors.Count(); ++i) {
            if (const int32_t veto = note(preMonitors[i]); veto != 0) return veto;
        }
        return 0;
    }
    // Tells every post-monitor in list order; answers are ignored.
    template <typename Note>
    void TellPostMonitors(Note note) {
        for (int32_t i = 0; i < postMonitors.Count(); ++i) note(postMonitors[i]);
    }
    // The whole protocol for an operation that answers a veto code: the veto, or the change's
    // own result once the post-monitors have been told.
    template <typename Note, typename Change>
    int32_t Notified(Note note, Change change) {
        if (const int32_t veto = AskPreMonitors(note); veto != 0) return veto;
        const int32_t r = change();
        TellPostMonitors(note);
        return r;
    }

    // The name table's Find, AddRef, Release and GetText.
    int32_t FindName(const PStr& name) const;
    int32_t AddName(const PStr& name);
    int32_t ReleaseName(int32_t atom);
    bool GetNameOfAtom(int32_t atom, PStr* out) const;

    // The adb root record's body, inside an object pass with the running object file set.
    int32_t WriteRoot(PObjStream* stream);
    int32_t ReadRoot(PObjStream* stream);
    // During a load: reads a reference that must name an object of the kind. In a load the
    // engine tracks, the slot holds the io helper until the pass is over and the load state
    // checks it; otherwise it receives the object at once. The read's result.
    int32_t ReadTypedRef(void** slot, PRefKind kind);
    // ReadTypedRef for an id already read (PObjectIO::ReadRefId).
    int32_t ResolveTypedRef(int32_t id, void** slot, PRefKind kind);
    // ResolveTypedRef of a link record's far node. In a load the engine tracks, the load state
    // checks the kinds of its nodes' far nodes itself, without noting each slot.
    int32_t ResolveLinkRef(int32_t id, PNode** slot);
    // Both object passes of a save, with the running object file set for their span.
    int32_t WritePasses(PSrStream* typed, PObjectIO* context);
    // The value-binding record of binding index for the save's second pass; null when it
    // cannot be made.
    PIoHelper* NewBindingIo(int32_t index);
    // Readies a save into the store: the bound values and the lent windows over its file are
    // copied out of it first and the chain is set up to write the file at its start.
    int32_t PrepareStoreSave(PFixBlkStream* chain, PSrStream* typed);

    // Makes stream (seekable) the store unconditionally; the adb owns it from now on.
    void SetStore(PStream* stream);

    void MarkModified(int32_t bits) { modified |= bits; }
    void ClearModified() { modified = 0; }

    // Stream values in the store. StoreValue copies what is left of source into a new chain
    // and sets *position to the chain's start (10240 or more), or to kNoChain when source gave
    // no byte; it answers 0, 100 without a store or while a save writes, or the failure of a
    // write into the store (210 for one that takes nothing), and then no chain is left. New
    // chains never land on the
    // object file the store holds. OpenValue answers a new reading stream over the chain that
    // starts at position, owned by the caller and lent (below), or null; it tells the chain's
    // length and seeks within it; null also when it cannot be lent. DeleteValue frees that
    // chain; a position that no chain starts at changes nothing, and a chain that a lent reader
    // whose copy fails still reads, or that goes while a save writes, stays until that reader
    // has gone and the save has written (FreeKeptChains). An adb loaded with its file's
    // block map but no store drops the chain from the map all the same, so that the map keeps
    // only what values name.
    static constexpr int32_t kNoChain = -1;
    int32_t StoreValue(PStream* source, int32_t* position);
    PStream* OpenValue(int32_t position);
    void DeleteValue(int32_t position);
    // Frees the chains kept for a lent reader or a save that wrote, once neither holds them.
    void FreeKeptChains();

    // Value bindings. A binding's index is its position in both arrays. A binding with an
    // owner is named by exactly one value, the BoundStream value of its owner's entry under its
    // key; a vacant binding (its value let it go) has no owner, no stream and no value naming
    // it, so a new binding may take its index. Indices are checked in every build: a bad one
    // changes nothing (SetBound 100, DetachBound null).
    //
    // Bind answers the index of the binding with info's key (owner, named, name or position),
    // giving it stream (the old stream is not released), or of a new one in the first vacant
    // slot or appended; -1 when the arrays cannot grow or the key cannot be copied. AddBinding
    // always appends, as a load does.
    // Constant time for a save's binding again of the values it bound before, in the same
    // order (the binding after the last one bound is tried first); else a walk over the
    // bindings.
    int32_t Bind(const PLspvInfo& info, PStream* stream);
    int32_t AddBinding(const PLspvInfo& info, PStream* stream);
    // Bind's walk: the first binding with info's key, else the first vacant one, else a new one.
    int32_t BindByWalk(const PLspvInfo& info, PStream* stream);
    // Whether binding index has an owner whose entry under the binding's key holds it.
    bool IsClaimed(int32_t index) const;
    // Vacates every binding that has an owner but is not claimed: after a save into the store,
    // whose copies out of the store went to owners that its passes did not bind again.
    void VacateUnclaimed();
    int32_t SetBound(int32_t index, PStream* stream);
    // Releases the binding's stream and vacates it; while ExternalizeValues hands that binding's
    // copy to its owner, nothing.
    void Unbind(int32_t index);
    // Hands the binding's stream to the caller and leaves the binding empty; a window over the
    // file in this adb's store goes lent (below), and when it cannot be lent the binding keeps
    // it and the answer is null.
    PStream* DetachBound(int32_t index);
    // Before a save into the store: copies every bound value out of the store into memory (up
    // to 128000 bytes) or a temporary file and gives the copy to its owner, which binds it again
    // under the same index when its record is written. A copy that fails stops here with its
    // result; the value then stays bound. 0.
    int32_t ExternalizeValues();

    // Streams over the store lent to callers: fetched bound values and chain readers. Lend
    // keeps one, or copies it out at once when the list cannot grow; false when neither
    // worked, and the caller must not hand it out. Forget, from the stream's Release, lets it
    // go. CopyOutLent copies out the lent streams over the chain that starts at chainStart (0:
    // over the file the store holds; kEveryLentWindow: all) before the store's bytes under them
    // change, and lends them no longer; one whose copy fails stays lent and reads the store as
    // before. 0, or the first copy's failure.
    static constexpr int32_t kEveryLentWindow = -1;
    bool Lend(PStoreWindow* window);
    void Forget(PStoreWindow* window);
    // Removes lent window i from the list (the last one takes its place).
    void Unlend(int32_t i);
    int32_t CopyOutLent(int32_t chainStart);

    // Whether a chain of the store starts at position.
    bool IsChainStart(int32_t position) const;
    // Whether index names a binding; debug builds report a bad one.
    bool IsBinding(int32_t index) const;

    int32_t state = kOpen;
    int32_t externalizing = 0;
    // 1 while a save writes (between its pre- and post-monitors): the block map stays as the
    // save found it.
    int32_t writing = 0;
    PSAry<PNode*> rootNodes;
    int32_t reservedRootCount = 0;
    PStrMap* names = nullptr;
    int32_t modified = 0;
    uint8_t* userData = nullptr;
    int32_t userDataLength = 0;
    PSAry<PDataDomain*> dataDomains;
    PNode* reservedReference = nullptr;
    PAry<PLspvInfo> bindings;
    PAry<PStream*> bindingStreams;
    PStream* store = nullptr;
    PAdbIO io{this};
    PObjectIO* objectFile = nullptr;
    int32_t lastObjectId = 0;
    PFixedBlocks fixedBlocks;
    PSAry<PAdbMonitor*> preMonitors;
    PSAry<PAdbMonitor*> postMonitors;
    PWriteHook* writeHook = nullptr;
    PSAry<PSemanticsModule*> semantics;
    PSemanticsModule* currentSemantics = nullptr;
    PSAry<PIoHelper*> rootObjects;
    // The load that fills this adb, while it runs and the engine tracks it; else null.
    PAdbLoadState* loadState = nullptr;
    // 1 while a node record reads its property values: their Node references must name nodes.
    int32_t readingNodeValues = 0;
    // While a node record reads property values into entries that may still move, the
    // references the values hold are collected here by entry (valueEntry), for the record to
    // resolve once its entries stay put; else null.
    PAry<PDeferredRef>* deferredValueRefs = nullptr;
    int32_t valueEntry = 0;
    AdvancedAdb advanced{this};
    POsMutex* lock = nullptr;
    // The binding whose copy ExternalizeValues is handing to its owner, or -1.
    int32_t externalizingIndex = -1;
    // Where the object file in the store ends (the last saved into it, or the one a load in
    // mode 1 read); new chains start at or after it.
    int32_t storeFileEnd = 0;
    // Where the adb's nodes are made; its slabs stay for the nodes that outlive the adb.
    PNodeStore nodeStore;
    PSAry<PStoreWindow*> lentWindows;
    // The binding that Bind tries first: the one after the last it answered.
    int32_t bindHint = 0;
    // The chains of values gone while a lent reader that could not be copied out still read
    // them, or while a save wrote; each goes with the last reader over it, once no save writes.
    PSAry<int32_t> keptChains;
};

// A copy of the first size bytes of value, read from its start, in memory (up to 128000 bytes)
// or in a temporary file, positioned at its start. *copy is null on failure. Answers 0, the
// copy's failure, or 100 when no copy can be made.
int32_t CopyOutValue(PStream* value, int32_t size, PStream** copy);

// Holds an adb's lock for a scope; a node being loaded has no adb yet, and nothing to lock.
class PAdbLock {
  public:
    explicit PAdbLock(PAdbImp* adb) : adb(adb) {
        if (adb != nullptr) held = adb->Lock();
    }
    // An adb that a module holds through its interface. A module's operation that makes several
    // adb calls holds it across them, so that a node it has just listed is not freed by another
    // thread before it is used. An adb of another make has no lock to take.
    explicit PAdbLock(PAdb* adb) : PAdbLock(dynamic_cast<PAdbImp*>(adb)) {}
    ~PAdbLock() {
        if (adb != nullptr) adb->Unlock(held);
    }
    PAdbLock(const PAdbLock&) = delete;
    PAdbLock& operator=(const PAdbLock&) = delete;

  private:
    PAdbImp* adb;
    int32_t* held = nullptr;
};

// Grows a table of pointers to at least n entries, every new entry null. False when it cannot.
template <typename T>
bool GrowWithNulls(PAry<T*>& table, int64_t n) {
    if (n <= table.Count()) return true;
    if (n > INT32_MAX || !GrowDoubling(table, static_cast<int32_t>(n - 1))) return false;
    for (int32_t i = table.Count(); i < n; ++i) table.SetAt(i, nullptr);
    return true;
}
