#include "i_adb.h"

#include <cstring>
#include <new>

#include "fbstr.h"
#include "graphutl.h"
#include "i_eng.h"
#include "i_node.h"
#include "lstrm_io.h"
#include "modmon.h"
#include "p_domain.h"
#include "p_result.h"
#include "p_semantics.h"
#include "p_stream.h"
#include "posal.h"
#include "var_str.h"

namespace {

// Every node of an adb is a PNodeImp; the adb reaches the link slots through PNode_Imp.
PNode_Imp* Imp(PNode* node) { return static_cast<PNode_Imp*>(node); }

// The adb locks the calling thread holds: the engine's lock may not be waited for under them
// (checked in debug builds), nor may a loader's Release wait for its thread. Counted at every
// lock and unlock, so each pair reaches the word once (PAdbImp::Lock).
thread_local int32_t locksHeldHere = 0;

}  // namespace

PAdbImp::PAdbImp(int32_t newTable) {
    Posal* osal = GetGlobalOsal();
    lock = osal != nullptr ? osal->NewMutex() : nullptr;
    names = new (std::nothrow) PStrMap(newTable);
    PMR_ASSERT(names != nullptr);
    PAdbModifyMonitor* modifyMonitor = new (std::nothrow) PAdbModifyMonitor(this);
    PMR_ASSERT(modifyMonitor != nullptr);
    if (modifyMonitor != nullptr) advanced.AddMonitor(modifyMonitor, 0);
}

PAdbImp::~PAdbImp() {
    state = kClosing;

    PAry<PIoHelper*> start;
    OwnedRoots(&start);
    PAry<PIoHelper*> reached;
    PGraphUtilities numbering;
    numbering.Number(&start, &reached, lastObjectId + 1, &lastObjectId);
    for (int32_t i = 0; i < reached.Count(); ++i) reached[i]->DestroyObject();

    for (int32_t i = 0; i < bindingStreams.Count(); ++i) {
        if (bindingStreams[i] != nullptr) bindingStreams[i]->Release();
    }
    delete names;
    delete[] userData;

    // A monitor standing in both lists, or twice in one, is released once.
    PSAry<PAdbMonitor*> released;
    auto releaseOnce = [&released](PAdbMonitor* monitor) {
        if (monitor == nullptr || released.Find(monitor) >= 0) return;
        AppendDoubling(released, monitor);
        monitor->Release();
    };
    for (int32_t i = 0; i < preMonitors.Count(); ++i) releaseOnce(preMonitors[i]);
    for (int32_t i = 0; i < postMonitors.Count(); ++i) releaseOnce(postMonitors[i]);

    // What callers still hold of the store keeps its bytes once the store is gone, or else
    // shows none.
    if (CopyOutLent(kEveryLentWindow) != kOk) {
        for (int32_t i = 0; i < lentWindows.Count(); ++i) lentWindows[i]->CutOff();
    }
    if (store != nullptr) store->Release();
    PMR_ASSERT(lock != nullptr);
    if (lock != nullptr) lock->Release();
}

bool PAdbImp::OwnedRoots(PAry<PIoHelper*>* start) const {
    bool all = true;
    auto add = [&](PIoHelper* helper) {
        if (helper != nullptr && !AppendDoubling(*start, helper)) all = false;
    };
    for (int32_t i = 0; i < rootNodes.Count(); ++i) {
        add(rootNodes[i] != nullptr ? rootNodes[i]->GetIoHelper() : nullptr);
    }
    for (int32_t i = 0; i < rootObjects.Count(); ++i) add(rootObjects[i]);
    for (int32_t i = 0; i < semantics.Count(); ++i) {
        add(semantics[i] != nullptr ? semantics[i]->GetIoHelper() : nullptr);
    }
    return all;
}

int32_t* PAdbImp::Lock() {
    if (lock != nullptr) lock->Lock();
    int32_t* held = &locksHeldHere;
    // In a library opened with dlopen, reaching a thread-local word is a call; the compiler,
    // which takes its address for a constant, would make that call again at each use of `held`
    // rather than keep it. The empty statement hides where `held` comes from, so it is kept.
    asm("" : "+r"(held));
    ++*held;
    return held;
}

void PAdbImp::Unlock(int32_t* held) {
    --*held;
    if (lock != nullptr) lock->Unlock();
}

bool PAdbImp::AnyLockHeldHere() { return locksHeldHere > 0; }

PAdbAdvanced* PAdbImp::GetAdvanced() { return &advanced; }

int32_t PAdbImp::IsClosing() { return state == kClosing ? 1 : 0; }

int32_t PAdbImp::GetUserData(void* buffer, int32_t size) {
    PAdbLock hold(this);
    if (buffer == nullptr) return userDataLength;
    PMR_ASSERT(size >= 0);
    const int32_t n = Min(size, userDataLength);
    if (n <= 0) return 0;
    std::memcpy(buffer, userData, n);
    return n;
}

int32_t PAdbImp::SetUserData(const void* data, int32_t length) {
    PAdbLock hold(this);
    PMR_ASSERT(length >= 0 && (length == 0 || data != nullptr));
    if (length < 0 || (length > 0 && data == nullptr)) return kOk;
    auto note = [&](PAdbMonitor* m) { return m->OnSetUserData(data, length); };
    if (AskPreMonitors(note) != 0) return kOk;
    delete[] userData;
    userData = nullptr;
    userDataLength = 0;
    if (length > 0) {
        userData = new (std::nothrow) uint8_t[length];
        if (userData != nullptr) {
            std::memcpy(userData, data, length);
            userDataLength = length;
        }
    }
    TellPostMonitors(note);
    return kOk;
}

int32_t PAdbImp::GetModified() {
    PAdbLock hold(this);
    return modified;
}

int32_t PAdbImp::AttachStore(PStream* stream) {
    PAdbLock hold(this);
    PMR_ASSERT(stream != nullptr);
    if (stream == nullptr || store != nullptr) return kOk;
    PStreamInfo info{};
    if (stream->GetInfo(&info) == kOk && info.writable == 1 && info.seekable == 1) store = stream;
    return kOk;
}

void PAdbImp::SetStore(PStream* stream) {
    PMR_ASSERT(stream != nullptr && store == nullptr);
    if (stream == nullptr || stream == store) return;
    [[maybe_unused]] PStreamInfo info{};
    PMR_ASSERT(stream->GetInfo(&info) == kOk && info.seekable == 1);
    if (store != nullptr) store->Release();
    store = stream;
}

PNode* PAdbImp::CreateNode(const PStr& name, PSource* source) {
    PAdbLock hold(this);
    PNode* result = nullptr;
    auto note = [&](PAdbMonitor* m) { return m->OnCreateNode(name, source, &result); };
    if (AskPreMonitors(note) != 0) return result;
    result = PNodeImp::Make(this, name, source);
    if (result != nullptr && source != nullptr) {
        PDataDomain* domain = source->GetDomain();
        PMR_ASSERT(domain != nullptr);
        if (domain != nullptr && dataDomains.Find(domain) < 0) AppendDoubling(dataDomains, domain);
    }
    TellPostMonitors(note);
    return result;
}

PNode* PAdbImp::CreateSemanticNode(const PStr& name, PSource* source, void* data) {
    PAdbLock hold(this);
    PNode* result = nullptr;
    auto note = [&](PAdbMonitor* m) {
        return m->OnCreateSemanticNode(name, source, data, &result);
    };
    if (AskPreMonitors(note) != 0) return result;
    result = static_cast<PAdb*>(this)->CreateNode(name, source);
    if (result != nullptr && currentSemantics != nullptr) currentSemantics->AddNode(result, data);
    TellPostMonitors(note);
    return result;
}

PNode* PAdbImp::GetSourceNode(PSource* source) {
    PAdbLock hold(this);
    PMR_ASSERT(source != nullptr);
    PDataDomain* domain = source != nullptr ? source->GetDomain() : nullptr;
    PMR_ASSERT(domain != nullptr);
    if (domain == nullptr) return nullptr;
    PNode* node = domain->GetSourceNode(source);
    PMR_ASSERT(node == nullptr || node->GetAdb() == this);
    return node;
}

int32_t PAdbImp::DeleteNode(PNode* node) {
    PAdbLock hold(this);
    PMR_ASSERT(node != nullptr);
    if (node == nullptr) return kOk;
    auto note = [&](PAdbMonitor* m) { return m->OnDeleteNode(node); };
    if (AskPreMonitors(note) != 0) return kOk;
    // Every entry that names the node goes, so that the adb's end never meets a freed node.
    for (int32_t i = 0; i < rootNodes.Count(); ++i) {
        if (rootNodes[i] == node) rootNodes[i] = nullptr;
    }
    PIoHelper* helper = node->GetIoHelper();
    for (int32_t i = 0; i < rootObjects.Count(); ++i) {
        if (rootObjects[i] == helper) rootObjects[i] = nullptr;
    }
    Imp(node)->Delete();
    TellPostMonitors(note);
    return kOk;
}

namespace {

// SetRootNode and SetRootObject between the monitors. A table that cannot grow to index + 1 (the
// index INT32_MAX, or memory) stays as it was, and no post-monitor hears of it: the answer is 100,
// as a success would leave the caller believing the node saved and destroyed with the adb.
template <typename T, typename Note>
int32_t PutRootEntry(PAdbImp& adb, PAry<T*>& table, int32_t index, T* entry, Note note) {
    if (const int32_t veto = adb.AskPreMonitors(note); veto != 0) return veto;
    if (!GrowWithNulls(table, int64_t{index} + 1)) return kAbsent;
    table[index] = entry;
    adb.TellPostMonitors(note);
    return kOk;
}

}  // namespace

int32_t PAdbImp::SetRootNode(int32_t index, PNode* node) {
    PAdbLock hold(this);
    PMR_ASSERT(index >= 0);
    PMR_ASSERT(node == nullptr || (node->GetAdb() == this && rootNodes.Find(node) < 0));
    if (index < 0) return kOk;
    return PutRootEntry(*this, rootNodes, index, node,
                        [&](PAdbMonitor* m) { return m->OnSetRootNode(index, node); });
}

PNode* PAdbImp::GetRootNode(int32_t index) {
    PAdbLock hold(this);
    PMR_ASSERT(index >= 0 && index < rootNodes.Count());
    return index >= 0 && index < rootNodes.Count() ? rootNodes[index] : nullptr;
}

int32_t PAdbImp::SetRootObject(int32_t index, PIoHelper* object) {
    PAdbLock hold(this);
    PMR_ASSERT(index >= 0);
    if (index < 0) return kOk;
    return PutRootEntry(*this, rootObjects, index, object,
                        [&](PAdbMonitor* m) { return m->OnSetRootObject(index, object); });
}

PIoHelper* PAdbImp::GetRootObject(int32_t index) {
    PAdbLock hold(this);
    PMR_ASSERT(index >= 0 && index < rootObjects.Count());
    return index >= 0 && index < rootObjects.Count() ? rootObjects[index] : nullptr;
}

namespace {

// A null first node is one a release build must not follow. A self link is refused before any
// monitor hears of it: nothing would change, and no monitor has to cope with a link that no
// node can hold.
bool RefusesLink(PNode* a, PNode* b) { return a == nullptr || a == b; }

}  // namespace

int32_t PAdbImp::Link(PNode* from, PNode* to, float weight) {
    PAdbLock hold(this);
    PMR_ASSERT(from != nullptr && to != nullptr && from != to);
    if (RefusesLink(from, to)) return kAbsent;
    return Notified([&](PAdbMonitor* m) { return m->OnLink(from, to, weight); },
                    [&] { return Imp(from)->Link(to, weight); });
}

int32_t PAdbImp::LinkInt(PNode* from, PNode* to, int32_t value) {
    PAdbLock hold(this);
    PMR_ASSERT(from != nullptr && to != nullptr && from != to);
    if (RefusesLink(from, to)) return kAbsent;
    return Notified([&](PAdbMonitor* m) { return m->OnLinkInt(from, to, value); },
                    [&] { return Imp(from)->LinkInt(to, value); });
}

int32_t PAdbImp::LinkUndirected(PNode* a, PNode* b, float weight) {
    PAdbLock hold(this);
    PMR_ASSERT(a != nullptr && b != nullptr && a != b);
    if (RefusesLink(a, b)) return kAbsent;
    return Notified([&](PAdbMonitor* m) { return m->OnLinkUndirected(a, b, weight); },
                    [&] { return Imp(a)->LinkUndirected(b, weight); });
}

int32_t PAdbImp::LinkUndirectedInt(PNode* a, PNode* b, int32_t value) {
    PAdbLock hold(this);
    PMR_ASSERT(a != nullptr && b != nullptr && a != b);
    if (RefusesLink(a, b)) return kAbsent;
    return Notified([&](PAdbMonitor* m) { return m->OnLinkUndirectedInt(a, b, value); },
                    [&] { return Imp(a)->LinkUndirectedInt(b, value); });
}

int32_t PAdbImp::Unlink(PNode* node, PNode* other) {
    PAdbLock hold(this);
    PMR_ASSERT(node != nullptr && other != nullptr);
    if (node == nullptr) return kAbsent;  // a release build must not follow it
    return Notified([&](PAdbMonitor* m) { return m->OnUnlink(node, other); },
                    [&] { return Imp(node)->Unlink(other); });
}

int32_t PAdbImp::GetLink(PNode* node, PNode* other, PLinkInfo* out) {
    PAdbLock hold(this);
    PMR_ASSERT(node != nullptr);
    if (node == nullptr) return kNotFound;
    return Imp(node)->GetLink(other, out);
}

int32_t PAdbImp::GetLinkedNodes(PNode* node, const PLinkFilter* filter, PAry<PNode*>* out) {
    PAdbLock hold(this);
    PMR_ASSERT(node != nullptr);
    if (node == nullptr) return kAbsent;
    return Imp(node)->GetLinkedNodes(filter, out);
}

int32_t PAdbImp::GetLinks(PNode* node, const PLinkFilter* filter, PAry<PLinkInfo>* out) {
    PAdbLock hold(this);
    PMR_ASSERT(node != nullptr);
    if (node == nullptr) return kAbsent;
    return Imp(node)->GetLinks(filter, out);
}

int32_t PAdbImp::Reserved1(int32_t) {
    PAdbLock hold(this);
    return kNotImplemented;
}

int32_t PAdbImp::Reserved2(int32_t) {
    PAdbLock hold(this);
    return kNotImplemented;
}

int32_t PAdbImp::Reserved3(int32_t) {
    PAdbLock hold(this);
    return kNotImplemented;
}

int32_t PAdbImp::AddSemantics(PSemanticsModule* module, int32_t* index) {
    PAdbLock hold(this);
    PMR_ASSERT(module != nullptr);
    if (module == nullptr) return kAbsent;
    if (index != nullptr) *index = semantics.Count();
    // Not attached when the list cannot grow: the instance stays the host's.
    if (!AppendDoubling(semantics, module)) return kAbsent;
    const int32_t result = module->AttachAdb(this);
    if (result != kOk) {
        // A refused attach leaves the instance with the host, like any refused operation.
        semantics.RemoveAt(semantics.Count() - 1);
        if (currentSemantics == module && semantics.Find(module) < 0) currentSemantics = nullptr;
    }
    return result;
}

int32_t PAdbImp::SelectSemantics(int32_t index) {
    PAdbLock hold(this);
    PMR_ASSERT(index >= -1 && index < semantics.Count());
    if (index == -1) {
        currentSemantics = nullptr;
    } else if (index >= 0 && index < semantics.Count()) {
        currentSemantics = semantics[index];
    }
    return kOk;
}

int32_t PAdbImp::GetSemantics(PAry<PSemanticsModule*>* out) {
    PAdbLock hold(this);
    PMR_ASSERT(out != nullptr);
    if (out == nullptr) return kAbsent;
    for (int32_t i = 0; i < semantics.Count(); ++i) AppendDoubling(*out, semantics[i]);
    return kOk;
}

int32_t PAdbImp::Reserved4(int32_t, int32_t) {
    PAdbLock hold(this);
    return kNotImplemented;
}

int32_t PAdbImp::FindName(const PStr& name) const {
    return names != nullptr ? names->Find(name) : 0;
}

int32_t PAdbImp::AddName(const PStr& name) { return names != nullptr ? names->AddRef(name) : 0; }

int32_t PAdbImp::ReleaseName(int32_t atom) {
    return names != nullptr ? names->Release(atom) : kAbsent;
}

bool PAdbImp::GetNameOfAtom(int32_t atom, PStr* out) const {
    if (names != nullptr) return names->GetText(atom, out);
    *out = "";
    return true;
}

namespace {

// Bound values up to this size are copied out of the store into memory, larger ones into
// temporary files.
constexpr int32_t kMemoryCopyLimit = 128000;
// Bytes moved per step when a value is copied into a chain.
constexpr int32_t kStoreCopyStep = 2048;

bool SameKey(const PLspvInfo& a, const PLspvInfo& b) {
    return a.owner == b.owner && a.named == b.named &&
           (a.named ? (a.name == b.name) != 0 : a.index == b.index);
}

// Whether the owner's property under key holds stream as an owned value.
bool HoldsOwnedStream(const PLspvInfo& key, PStream* stream) {
    const PNodeImp* node = static_cast<const PNodeImp*>(key.owner);
    const int32_t i = node->EntryOf(key);
    if (i < 0) return false;
    const PVal& v = node->properties[i].value;
    PStream* held = nullptr;
    v.GetStream(held);
    return v.kind == PValKind::OwnedStream && held == stream;
}

}  // namespace

int32_t CopyOutValue(PStream* value, int32_t size, PStream** copy) {
    *copy = nullptr;
    PStream* made = size <= kMemoryCopyLimit
                        ? static_cast<PStream*>(new (std::nothrow) PMemStream(size))
                        : static_cast<PStream*>(new (std::nothrow) PTmpStream());
    PStreamInfo info{};
    int32_t result = made != nullptr ? made->GetInfo(&info) : kAbsent;
    if (result == kOk && size <= kMemoryCopyLimit && info.size != size) result = kAbsent;
    if (result == kOk) {
        value->Seek(0, 0);
        result = CopyStream(made, value, size);
    }
    if (result != kOk) {
        if (made != nullptr) made->Release();
        return result;
    }
    made->Seek(0, 0);
    *copy = made;
    return kOk;
}

bool PAdbImp::IsChainStart(int32_t position) const { return fixedBlocks.IsChainStart(position); }

bool PAdbImp::IsBinding(int32_t index) const {
    PMR_ASSERT(bindings.Count() == bindingStreams.Count());
    PMR_ASSERT(index >= 0 && index < bindings.Count());
    return index >= 0 && index < bindings.Count() && index < bindingStreams.Count();
}

int32_t PAdbImp::StoreValue(PStream* source, int32_t* position) {
    PMR_ASSERT(store != nullptr && source != nullptr);
    *position = kNoChain;
    // A save that writes lays its file around the block map it has written.
    if (store == nullptr || source == nullptr || writing != 0) return kAbsent;
    const int32_t chain = fixedBlocks.NewChainId();
    if (chain == 0) return kAbsent;
    PFixBlkStream out(store, nullptr);
    out.Seek(Max(kFirstBlockPosition, storeFileEnd), 0);
    out.SetAllocation(1, chain);
    out.SetMap(&fixedBlocks);
    uint8_t buffer[kStoreCopyStep];
    int32_t result = kOk;
    while (result == kOk) {
        int32_t got = 0;
        if (source->Read(buffer, kStoreCopyStep, &got) != kOk || got <= 0) break;
        // A store may take fewer bytes than offered; a value cut short would read as whole.
        result = WriteAll(&out, buffer, got);
    }
    const int32_t start = fixedBlocks.ChainStart(chain);
    if (result != kOk) {
        if (start > 0) fixedBlocks.RemoveChain(start);
        return result;
    }
    *position = start;
    return kOk;
}

PStream* PAdbImp::OpenValue(int32_t position) {
    PMR_ASSERT(position >= kFirstBlockPosition);
    if (store == nullptr || !IsChainStart(position)) return nullptr;
    PStoreWindow* reader = PStoreWindow::OfChain(store, &fixedBlocks, position);
    PMR_ASSERT(reader != nullptr);
    if (reader != nullptr && !Lend(reader)) {
        reader->Release();
        return nullptr;
    }
    return reader;
}

void PAdbImp::DeleteValue(int32_t position) {
    PMR_ASSERT(position > 0);
    if (!IsChainStart(position)) return;
    // Later chains may take the space once nothing reads it there. A reader that cannot be
    // copied out keeps reading the chain, and a save that writes lays its file around the map
    // it has written: the chain then stays until the save has written and the last such reader
    // has gone (or, when even that cannot be noted, for the adb's life).
    if (CopyOutLent(position) != kOk || writing != 0) {
        AppendDoubling(keptChains, position);
        return;
    }
    fixedBlocks.RemoveChain(position);
}

void PAdbImp::FreeKeptChains() {
    if (writing != 0) return;
    for (int32_t k = keptChains.Count() - 1; k >= 0; --k) {
        const int32_t chain = keptChains[k];
        bool read = false;
        for (int32_t i = 0; i < lentWindows.Count() && !read; ++i) {
            read = lentWindows[i]->ChainStart() == chain;
        }
        if (read) continue;
        keptChains.RemoveAt(k);
        fixedBlocks.RemoveChain(chain);
    }
}

bool PAdbImp::Lend(PStoreWindow* window) {
    if (AppendDoubling(lentWindows, window)) {
        window->lender = this;
        window->lentAt = lentWindows.Count() - 1;
        return true;
    }
    // Unlisted, it would read whatever later lands on its bytes.
    return window->CopyOut() == kOk;
}

void PAdbImp::Unlend(int32_t i) {
    lentWindows[i]->lentAt = -1;
    lentWindows.RemoveAt(i);
    if (i < lentWindows.Count()) lentWindows[i]->lentAt = i;
}

void PAdbImp::Forget(PStoreWindow* window) {
    PAdbLock hold(this);
    // Where Lend put it, kept as windows move; found by a walk only should that not hold.
    int32_t i = window->lentAt;
    if (i < 0 || i >= lentWindows.Count() || lentWindows[i] != window) i = lentWindows.Find(window);
    if (i >= 0) Unlend(i);
    FreeKeptChains();
}

int32_t PAdbImp::CopyOutLent(int32_t chainStart) {
    int32_t result = kOk;
    for (int32_t i = lentWindows.Count() - 1; i >= 0; --i) {
        PStoreWindow* window = lentWindows[i];
        if (chainStart != kEveryLentWindow && window->ChainStart() != chainStart) continue;
        const int32_t copied = window->CopyOut();
        if (copied == kOk) {
            Unlend(i);
        } else if (result == kOk) {
            result = copied;
        }
    }
    return result;
}

int32_t PAdbImp::Bind(const PLspvInfo& info, PStream* stream) {
    // A save binds its owners' values again in the order it bound them before: the binding
    // after the last one bound is tried first. A binding with an owner is the only one with
    // its key (each is named by its owner's entry under that key), so when that one has the
    // key it is the first with it.
    const int32_t hint = bindHint;
    if (info.owner != nullptr && hint >= 0 && hint < bindings.Count() &&
        SameKey(bindings[hint], info)) {
#if PMR_CHECKS
        for (int32_t i = 0; i < hint; ++i) PMR_ASSERT(!SameKey(bindings[i], info));
#endif
        bindingStreams[hint] = stream;
        bindHint = hint + 1;
        return hint;
    }
    const int32_t index = BindByWalk(info, stream);
    bindHint = index + 1;
    return index;
}

int32_t PAdbImp::BindByWalk(const PLspvInfo& info, PStream* stream) {
    int32_t vacant = -1;
    for (int32_t i = 0; i < bindings.Count(); ++i) {
        if (info.owner != nullptr && SameKey(bindings[i], info)) {
            bindingStreams[i] = stream;
            return i;
        }
        if (vacant < 0 && bindings[i].owner == nullptr && bindingStreams[i] == nullptr) vacant = i;
    }
    if (vacant < 0 || info.owner == nullptr) return AddBinding(info, stream);
    bindings[vacant] = info;
    if (!NameCopied(bindings[vacant], info)) {
        bindings[vacant] = PLspvInfo{};
        return -1;
    }
    bindingStreams[vacant] = stream;
    return vacant;
}

int32_t PAdbImp::AddBinding(const PLspvInfo& info, PStream* stream) {
    PMR_ASSERT(bindings.Count() == bindingStreams.Count());
    if (!AppendDoubling(bindings, info)) return -1;
    if (!NameCopied(bindings[bindings.Count() - 1], info) ||
        !AppendDoubling(bindingStreams, stream)) {
        bindings.RemoveAt(bindings.Count() - 1);
        return -1;
    }
    return bindings.Count() - 1;
}

int32_t PAdbImp::SetBound(int32_t index, PStream* stream) {
    if (!IsBinding(index)) return kAbsent;
    bindingStreams[index] = stream;
    return kOk;
}

void PAdbImp::Unbind(int32_t index) {
    if (!IsBinding(index)) return;
    // The owner's replacement of the value being copied out must keep the binding's index.
    if ((externalizing & 1) != 0 && index == externalizingIndex) return;
    if (bindingStreams[index] != nullptr) bindingStreams[index]->Release();
    bindingStreams[index] = nullptr;
    bindings[index] = PLspvInfo{};
}

bool PAdbImp::IsClaimed(int32_t index) const {
    const PLspvInfo& key = bindings[index];
    if (key.owner == nullptr) return false;
    const PNodeImp* node = static_cast<const PNodeImp*>(key.owner);
    const int32_t i = node->EntryOf(key);
    if (i < 0) return false;
    const PVal& v = node->properties[i].value;
    int32_t held = -1;
    v.GetStreamId(held);
    return v.kind == PValKind::BoundStream && held == index;
}

void PAdbImp::VacateUnclaimed() {
    for (int32_t i = 0; i < bindings.Count(); ++i) {
        if (bindings[i].owner != nullptr && !IsClaimed(i)) Unbind(i);
    }
}

PStream* PAdbImp::DetachBound(int32_t index) {
    if (!IsBinding(index)) return nullptr;
    PStream* stream = bindingStreams[index];
    bindingStreams[index] = nullptr;
    // A window over this store's file goes to the caller lent, since the next save into the
    // store writes over it.
    PStoreWindow* window = dynamic_cast<PStoreWindow*>(stream);
    if (window != nullptr && window->lender == nullptr && window->GetUnderlying() == store &&
        !Lend(window)) {
        bindingStreams[index] = stream;
        return nullptr;
    }
    return stream;
}

int32_t PAdbImp::ExternalizeValues() {
    PMR_ASSERT(store != nullptr);
    externalizing |= 1;
    int32_t result = kOk;
    for (int32_t i = 0; i < bindingStreams.Count() && result == kOk; ++i) {
        PStream* bound = bindingStreams[i];
        if (bound == nullptr || bindings[i].owner == nullptr) continue;
        PStreamInfo info{};
        result = bound->GetInfo(&info);
        if (result == kOk && info.size < 0) result = kAbsent;
        PStream* copy = nullptr;
        if (result == kOk) result = CopyOutValue(bound, info.size, &copy);
        if (result != kOk) break;
        bound->Release();
        bindingStreams[i] = nullptr;

        // The owner's record binds the copy again under the same key, so the same index.
        const PLspvInfo key = bindings[i];
        PVal value;
        value.SetStream(copy, 1);
        externalizingIndex = i;
        if (key.named) {
            key.owner->SetProperty(key.name, value);
        } else {
            key.owner->SetPropertyAt(key.index, value);
        }
        externalizingIndex = -1;
        // A vetoed or refused change leaves the node holding the index: the copy stays bound.
        if (!HoldsOwnedStream(key, copy)) SetBound(i, copy);
    }
    externalizing &= ~1;
    return result;
}
