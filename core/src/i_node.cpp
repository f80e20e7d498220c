#include "i_node.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "adbload.h"
#include "i_adb.h"
#include "node_store.h"
#include "objio.h"
#include "p_domain.h"
#include "p_load.h"
#include "p_result.h"
#include "srstr.h"

namespace {

constexpr int32_t kDeletedKey = -1;

PNodeImp* Imp(PNode* node) { return static_cast<PNodeImp*>(node); }

float FloatOf(PLinkValue v) {
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

int32_t IntOf(PLinkValue v) {
    int32_t i;
    std::memcpy(&i, &v, sizeof i);
    return i;
}

PLinkValue FromFloat(float f) {
    PLinkValue v;
    v.weight = f;
    return v;
}

PLinkValue FromInt(int32_t i) {
    PLinkValue v;
    v.number = i;
    return v;
}

// Filters count a NaN on either side as equal, which the processor's comparison never does.
bool FloatsMatch(float a, float b) { return std::isnan(a) || std::isnan(b) || a == b; }

bool KindMatches(int32_t filterFlags, int32_t recordFlags) {
    const int32_t kind = filterFlags & kLinkKindMask;
    return kind == kFilterAnyKind || kind == (recordFlags & kLinkKindMask);
}

PStream* StreamOf(const PVal& v) {
    PStream* s = nullptr;
    v.GetStream(s);
    return s;
}

int32_t StreamIdOf(const PVal& v) {
    int32_t id = -1;
    v.GetStreamId(id);
    return id;
}

PIoHelper* HelperOf(const PVal& v) {
    PIoHelper* h = nullptr;
    v.GetIoHelper(h);
    return h;
}

}  // namespace

int PLinkList::Grow(int32_t i) {
    if (i < capacity) return 1;
    const int64_t grown = Max<int64_t>(int64_t{i} + 1, int64_t{capacity} * 2);
    if (grown > INT32_MAX || static_cast<uint64_t>(grown) > SIZE_MAX / sizeof(PLinkInfo) / 2) {
        return 0;
    }
    PLinkInfo* fresh = static_cast<PLinkInfo*>(
        ::operator new[](sizeof(PLinkInfo) * static_cast<size_t>(grown), std::nothrow));
    if (fresh == nullptr) return 0;
    if (count > 0) std::memcpy(static_cast<void*>(fresh), data, sizeof(PLinkInfo) * count);
    if (data != inlineRecords) {
        ::operator delete[](static_cast<void*>(data));
    } else {
        index.slots = nullptr;  // the inline room holds the index from now on
    }
    data = fresh;
    capacity = static_cast<int32_t>(grown);
    return 1;
}

void PLinkList::Free() {
    DropIndex();
    if (data != inlineRecords) ::operator delete[](static_cast<void*>(data));
    data = inlineRecords;
    capacity = kInline;
    count = 0;
}

namespace {

// An index never has fewer slots: below that a scan of the records is as quick.
constexpr uint32_t kMinIndexSlots = 32;

}  // namespace

uint32_t PLinkList::Hash(const PNode* node) {
    return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(node) * 0x9E3779B97F4A7C15ull) >> 32);
}

int64_t PLinkList::SlotOf(const PNode* node, int32_t at) const {
    const uint32_t hash = Hash(node);
    // Bounded, so that an index that lost a position cannot hold a removal up: the caller then
    // drops it.
    for (uint32_t h = Home(hash), probes = 0; probes <= index.mask;
         h = (h + 1) & index.mask, ++probes) {
        const Slot& slot = index.slots[h];
        if (slot.at < 0) break;
        if (slot.hash == hash && (at >= 0 ? slot.at == at : data[slot.at].node == node)) return h;
    }
    return -1;
}

int PLinkList::Build(int32_t n) {
    uint32_t slotCount = kMinIndexSlots;
    uint32_t bits = 5;
    while (slotCount < 2 * static_cast<uint64_t>(n)) {
        if (bits == 31) return -1;
        slotCount <<= 1;
        ++bits;
    }
    Slot* slots = new (std::nothrow) Slot[slotCount];
    if (slots == nullptr) return -1;
    for (uint32_t h = 0; h < slotCount; ++h) slots[h].at = -1;
    const Index old = index;
    index = Index{slots, slotCount - 1, 32 - bits};
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t hash = Hash(data[i].node);
        uint32_t h = Home(hash);
        for (; slots[h].at >= 0; h = (h + 1) & index.mask) {
            if (slots[h].hash == hash && data[slots[h].at].node == data[i].node) {
                delete[] slots;
                index = old;
                return 0;
            }
        }
        slots[h] = Slot{hash, i};
    }
    delete[] old.slots;
    return 1;
}

void PLinkList::DropIndex() {
    if (IndexSlots() == nullptr) return;
    delete[] index.slots;
    index.slots = nullptr;
}

int PLinkList::Reindex() {
    DropIndex();
    return count < kIndexFrom ? 1 : Build(count);
}

int32_t PLinkList::Find(const PNode* node) const {
    if (IndexSlots() != nullptr) {
        const int64_t h = SlotOf(node, -1);
        return h >= 0 ? index.slots[h].at : -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (data[i].node == node) return i;
    }
    return -1;
}

int PLinkList::Append(const PLinkInfo& v) {
    if (!PushBack(v)) return 0;
    if (IndexSlots() == nullptr) {
        // Without memory for an index lookups scan, and the next append tries again.
        if (count >= kIndexFrom) Build(count);
        return 1;
    }
    if (uint64_t{2} * static_cast<uint32_t>(count) > index.mask + 1) {
        if (Build(count) != 1) DropIndex();
        return 1;
    }
    const uint32_t hash = Hash(v.node);
    uint32_t h = Home(hash);
    while (index.slots[h].at >= 0) h = (h + 1) & index.mask;
    index.slots[h] = Slot{hash, count - 1};
    return 1;
}

int PLinkList::AppendUnindexed(const PLinkInfo& v) {
    DropIndex();
    return PushBack(v);
}

int PLinkList::PushBack(const PLinkInfo& v) {
    if (!Grow(count)) return 0;
    data[count] = v;
    ++count;
    return 1;
}

int PLinkList::RemoveAt(int32_t i) {
    if (i < 0 || i >= count) return 0;
    if (IndexSlots() != nullptr) {
        const int64_t s = SlotOf(data[i].node, i);
        if (s >= 0) {
            RemoveIndexed(i, static_cast<uint32_t>(s));
            return 1;
        }
        DropIndex();
    }
    data[i] = data[count - 1];
    --count;
    return 1;
}

int PLinkList::Remove(const PNode* node) {
    if (IndexSlots() == nullptr) return RemoveAt(Find(node));
    const int64_t s = SlotOf(node, -1);
    if (s < 0) return 0;
    RemoveIndexed(index.slots[s].at, static_cast<uint32_t>(s));
    return 1;
}

void PLinkList::RemoveIndexed(int32_t i, uint32_t s) {
    const int32_t last = count - 1;
    Slot* slots = index.slots;
    if (i != last) {
        const int64_t moved = SlotOf(data[last].node, last);
        if (moved < 0) {
            DropIndex();
            data[i] = data[last];
            --count;
            return;
        }
        slots[moved].at = i;
        data[i] = data[last];
    }
    --count;
    // Backward shift: every later slot of the cluster whose probe passes the hole moves into it,
    // so that no probe meets an empty slot before its record.
    uint32_t hole = s;
    for (uint32_t j = (hole + 1) & index.mask; slots[j].at >= 0; j = (j + 1) & index.mask) {
        if (((j - Home(slots[j].hash)) & index.mask) >= ((j - hole) & index.mask)) {
            slots[hole] = slots[j];
            hole = j;
        }
    }
    slots[hole].at = -1;
    if (count < kIndexBelow) {
        DropIndex();
    } else if (index.mask + 1 > kMinIndexSlots &&
               uint64_t{8} * static_cast<uint32_t>(count) < index.mask + 1) {
        Build(count);  // without memory the larger table serves on
    }
}

template <typename Construct>
PNodeImp* PNodeImp::Place(PAdbImp* storage, Construct construct) {
    PNodeSlab* from = nullptr;
    void* slot = storage != nullptr ? storage->nodeStore.Allocate(sizeof(PNodeImp), &from)
                                    : ::operator new(sizeof(PNodeImp), std::nothrow);
    if (slot == nullptr) return nullptr;
    PNodeImp* node = construct(slot);
    node->slab = from;
    return node;
}

PNodeImp* PNodeImp::Make(PAdbImp* adb, const PStr& name, PSource* source) {
    PMR_ASSERT(adb != nullptr);
    return Place(adb, [&](void* slot) { return new (slot) PNodeImp(name, source, adb); });
}

PNodeImp* PNodeImp::MakeEmpty(PAdbImp* storage) {
    return Place(storage, [](void* slot) { return new (slot) PNodeImp(); });
}

void PNodeImp::operator delete(PNodeImp* node, std::destroying_delete_t) {
    PNodeSlab* from = node->slab;
    node->~PNodeImp();
    if (from != nullptr) {
        PNodeStore::Free(from, node);
    } else {
        ::operator delete(static_cast<void*>(node));
    }
}

PNodeImp::PNodeImp(const PStr& name, PSource* source, PAdbImp* adb)
    : adb(adb), name(name), source(source) {
    PMR_ASSERT(adb != nullptr);
}

PNodeImp::PNodeImp() = default;

PNodeImp::~PNodeImp() {
    if (adb != nullptr && adb->IsClosing() == 0) {
        for (int32_t i = 0; i < properties.Count(); ++i) {
            PVal& v = properties[i].value;
            if (v.kind == PValKind::IoHelper && HelperOf(v) != nullptr) {
                HelperOf(v)->DestroyObject();
            }
        }
        // Every entry gives back what it holds, positional ones too, so that a deleted node
        // leaves no store chain, owned stream or binding behind.
        for (int32_t i = 0; i < properties.Count(); ++i) {
            if (i >= positionalCount) adb->ReleaseName(properties[i].key);
            ReleaseValue(properties[i]);
        }
        links.DropIndex();  // the records go from the back; nothing looks them up
        while (links.Count() > 0) {
            PNode* far = links[links.Count() - 1].node;
            if (far != nullptr && far != this) Imp(far)->RemoveLink(this);
            --links.count;
        }
    } else {
        // The closing adb frees its chains, bindings and names wholesale; the streams the node
        // owns are nobody else's.
        for (int32_t i = 0; i < properties.Count(); ++i) {
            PVal& v = properties[i].value;
            if (v.kind == PValKind::OwnedStream && StreamOf(v) != nullptr) StreamOf(v)->Release();
        }
    }
}

int32_t PNodeImp::Destroy() {
    delete this;
    return kOk;
}

void PNodeImp::Delete() { delete this; }

PAdb* PNodeImp::GetAdb() {
    PAdbLock hold(adb);
    return adb;
}

PIoHelper* PNodeImp::GetIoHelper() { return &io; }

void PNodeImp::GetName(PStr* out) {
    PAdbLock hold(adb);
    PMR_ASSERT(out != nullptr);
    if (out != nullptr) *out = name;
}

int32_t PNodeImp::SetName(const PStr& newName) {
    PAdbLock hold(adb);
    auto note = [&](PAdbMonitor* m) { return m->OnSetName(newName); };
    if (adb->AskPreMonitors(note) != 0) return kOk;
    name = newName;
    adb->TellPostMonitors(note);
    return kOk;
}

int32_t PNodeImp::SetSource(PSource* newSource) {
    PAdbLock hold(adb);
    // Replacing a source hands it back to its domain, which deletes it: the same source given
    // again must stay.
    if (newSource == source) return kOk;
    auto note = [&](PAdbMonitor* m) { return m->OnSetSource(newSource); };
    if (adb->AskPreMonitors(note) != 0) return kOk;
    if (source != nullptr) {
        PDataDomain* domain = source->GetDomain();
        PMR_ASSERT(domain != nullptr);
        if (domain != nullptr) {
            domain->ReleaseNodeRef(this);
            domain->DeleteSource(source);
        }
    }
    source = newSource;
    if (source != nullptr) {
        PDataDomain* domain = source->GetDomain();
        PMR_ASSERT(domain != nullptr);
        if (domain != nullptr) domain->AddNodeRef(this, source);
    }
    adb->TellPostMonitors(note);
    return kOk;
}

PSource* PNodeImp::GetSource() {
    PAdbLock hold(adb);
    return source;
}

int32_t PNodeImp::FindNamedProperty(int32_t atom) const {
    for (int32_t i = positionalCount; i < properties.Count(); ++i) {
        if (properties[i].key == atom) return i;
    }
    return -1;
}

int32_t PNodeImp::PrepareStoredValue(PVal& value) {
    if (value.kind != PValKind::Stream) return kOk;
    int32_t position = -1;
    const int32_t result = adb->StoreValue(StreamOf(value), &position);
    if (result != kOk) return result;
    // Without a byte to copy there is no chain: the value keeps the position -1.
    value.kind = PValKind::StoredStream;
    value.value.ptr = nullptr;
    value.value.i = position;
    return kOk;
}

void PNodeImp::PrepareFetchedValue(PVal& stored, PVal& out) {
    PMR_ASSERT(&stored != &out && stored.kind == out.kind && stored.kind != PValKind::Stream);
    switch (stored.kind) {
        case PValKind::StoredStream:
            // A stream of no bytes made no chain: the value comes back as it is.
            if (StreamIdOf(stored) == PAdbImp::kNoChain) break;
            if (PStream* s = adb->OpenValue(StreamIdOf(stored)); s != nullptr) out.SetStream(s, 0);
            break;
        case PValKind::OwnedStream:
            // The stream moves to the caller; the entry keeps its kind without a stream.
            stored.value.ptr = nullptr;
            break;
        case PValKind::BoundStream:
            if (PStream* s = adb->DetachBound(StreamIdOf(stored)); s != nullptr) {
                s->Seek(0, 0);
                out.SetStream(s, 1);
            }
            break;
        default:
            break;
    }
}

int32_t PNodeImp::CopyOutReaders(const PVal& value) {
    if (value.kind != PValKind::StoredStream || StreamIdOf(value) == PAdbImp::kNoChain) {
        return kOk;
    }
    return adb->CopyOutLent(StreamIdOf(value));
}

void PNodeImp::ReleaseValue(PPropInfo& entry) {
    PVal& v = entry.value;
    switch (v.kind) {
        case PValKind::StoredStream:
            if (StreamIdOf(v) != PAdbImp::kNoChain) adb->DeleteValue(StreamIdOf(v));
            break;
        case PValKind::OwnedStream:
            if (PStream* s = StreamOf(v); s != nullptr) s->Release();
            v.value.ptr = nullptr;
            break;
        case PValKind::BoundStream:
            adb->Unbind(StreamIdOf(v));
            break;
        default:
            break;
    }
}

namespace {

// An entry about to receive `value` gives back its old value, unless both hold the same owned
// stream, which would then be released while stored.
bool HoldsSameStream(const PVal& old, const PVal& value) {
    return old.kind == PValKind::OwnedStream && value.kind == PValKind::OwnedStream &&
           StreamOf(old) == StreamOf(value);
}

}  // namespace

int32_t PNodeImp::SetProperty(const PStr& propertyName, PVal& value) {
    PAdbLock hold(adb);
    PMR_ASSERT(propertyName.Length() > 0);
    if (propertyName.Length() <= 0) return kOk;
    // Refused before the monitors: nothing changes, so none hears of it.
    if (const int32_t refused = CanStore(value); refused != kOk) return refused;
    auto note = [&](PAdbMonitor* m) { return m->OnSetProperty(propertyName, value); };
    if (adb->AskPreMonitors(note) != 0) return kOk;
    // A change that fails changes nothing, so no post-monitor hears of it.
    const int32_t result = PutNamed(propertyName, value);
    if (result == kOk) adb->TellPostMonitors(note);
    return result;
}

int32_t PNodeImp::SettleValue(PVal& value, PVal* stored) {
    if (const int32_t result = PrepareStoredValue(value); result != kOk) return result;
    // Only a text or bytes are copied, so only a value that made no chain can fail here.
    *stored = value;
    return stored->kind == value.kind ? kOk : kAbsent;
}

int32_t PNodeImp::PutNamed(const PStr& propertyName, PVal& value) {
    const int32_t atom = adb->AddName(propertyName);
    if (atom == 0) return kAbsent;
    const int32_t i = FindNamedProperty(atom);
    // Everything that can fail comes first, so that a failure changes nothing.
    PVal stored;
    int32_t result = i >= 0 || GrowDoubling(properties, properties.Count()) ? kOk : kAbsent;
    if (result == kOk && i >= 0) result = CopyOutReaders(properties[i].value);
    if (result == kOk) result = SettleValue(value, &stored);
    if (result != kOk || i >= 0) adb->ReleaseName(atom);  // an entry holds its reference already
    if (result != kOk) return result;
    if (i < 0) {
        // Moved in, into room made above: a copy could fail.
        properties.Append(PPropInfo{atom, PVal()});
        properties[properties.Count() - 1].value = std::move(stored);
    } else {
        // The old value goes only now, so that a copy into the store that fails leaves it.
        if (!HoldsSameStream(properties[i].value, value)) ReleaseValue(properties[i]);
        properties[i].value = std::move(stored);
    }
    return kOk;
}

int32_t PNodeImp::SetPropertyAt(int32_t index, PVal& value) {
    PAdbLock hold(adb);
    PMR_ASSERT(index >= 0);
    if (index < 0) return kOk;
    // Refused before the monitors: nothing changes, so none hears of it.
    if (const int32_t refused = CanStore(value); refused != kOk) return refused;
    auto note = [&](PAdbMonitor* m) { return m->OnSetPropertyAt(index, value); };
    if (adb->AskPreMonitors(note) != 0) return kOk;
    const int32_t result = PutPositional(index, value);
    if (result == kOk) adb->TellPostMonitors(note);
    return result;
}

int32_t PNodeImp::PutPositional(int32_t index, PVal& value) {
    const int32_t p = positionalCount;
    const int32_t named = properties.Count() - p;
    const int64_t newCount = index < p ? properties.Count() : int64_t{index} + 1 + named;
    // Everything that can fail comes first, so that a failure changes nothing.
    if (newCount > INT32_MAX || !GrowDoubling(properties, static_cast<int32_t>(newCount - 1))) {
        return kAbsent;
    }
    int32_t result = index < p ? CopyOutReaders(properties[index].value) : kOk;
    PVal stored;
    if (result == kOk) result = SettleValue(value, &stored);
    if (result != kOk) return result;
    if (index < p) {
        // The old value goes only now, so that a copy into the store that fails leaves it.
        if (!HoldsSameStream(properties[index].value, value)) ReleaseValue(properties[index]);
        properties[index].key = index;  // a deleted entry comes back to life
        properties[index].value = std::move(stored);
        return kOk;
    }
    // The positional range grows to index + 1; the named entries standing at positions P to
    // index move behind it, keeping their order. Moves, which cannot fail, into room made above.
    auto moveEntry = [this](int32_t to, int32_t from) {
        properties.SetAt(to, PPropInfo{});  // past the end, this extends the array
        properties[to] = std::move(properties[from]);
    };
    if (index < p + named) {
        for (int32_t k = p; k <= index; ++k) moveEntry(properties.Count(), k);
    } else {
        for (int32_t k = named - 1; k >= 0; --k) moveEntry(index + 1 + k, p + k);
    }
    const PPropInfo filler;
    for (int32_t k = p; k < index; ++k) properties.SetAt(k, filler);
    properties.SetAt(index, PPropInfo{index, PVal()});
    properties[index].value = std::move(stored);
    positionalCount = index + 1;
    return kOk;
}

int32_t PNodeImp::CanStore(const PVal& value) const {
    // These kinds hold a chain position or a binding index that the node itself keeps: a
    // caller's copy, fetched and put back, would make two entries own one chain or name a
    // binding that is not theirs.
    const bool storedOnly =
        value.kind == PValKind::StoredStream || value.kind == PValKind::BoundStream;
    PMR_ASSERT(!storedOnly);
    if (storedOnly) return kAbsent;
    return value.kind == PValKind::Stream && adb->store == nullptr ? kAbsent : kOk;
}

int32_t PNodeImp::FetchEntry(int32_t i, PVal* out) {
    // Atom -1 shares the deleted marker; only a positional entry can be deleted.
    if (i < 0 || (i < positionalCount && properties[i].key == kDeletedKey)) return kNotFound;
    *out = properties[i].value;
    PrepareFetchedValue(properties[i].value, *out);
    return kOk;
}

int32_t PNodeImp::GetProperty(const PStr& propertyName, PVal* out) {
    PAdbLock hold(adb);
    PMR_ASSERT(propertyName.Length() > 0 && out != nullptr);
    if (out == nullptr) return kAbsent;
    if (propertyName.Length() <= 0) return kNotFound;
    const int32_t atom = adb->FindName(propertyName);
    return FetchEntry(atom != 0 ? FindNamedProperty(atom) : -1, out);
}

int32_t PNodeImp::GetPropertyAt(int32_t index, PVal* out) {
    PAdbLock hold(adb);
    PMR_ASSERT(index >= 0 && index < positionalCount && out != nullptr);
    if (out == nullptr) return kAbsent;
    if (index < 0 || index >= positionalCount) return kNotFound;
    return FetchEntry(index, out);
}

int32_t PNodeImp::RemoveProperty(const PStr& propertyName) {
    PAdbLock hold(adb);
    PMR_ASSERT(propertyName.Length() > 0);
    if (propertyName.Length() <= 0) return kOk;
    auto note = [&](PAdbMonitor* m) { return m->OnRemoveProperty(propertyName); };
    if (adb->AskPreMonitors(note) != 0) return kOk;
    const int32_t atom = adb->FindName(propertyName);
    if (const int32_t i = atom != 0 ? FindNamedProperty(atom) : -1; i >= 0) {
        if (const int32_t failed = CopyOutReaders(properties[i].value); failed != kOk) {
            return failed;
        }
        ReleaseValue(properties[i]);
        adb->ReleaseName(properties[i].key);
        properties.RemoveAt(i);
    }
    adb->TellPostMonitors(note);
    return kOk;
}

int32_t PNodeImp::RemovePropertyAt(int32_t index) {
    PAdbLock hold(adb);
    PMR_ASSERT(index >= 0 && index < positionalCount);
    if (index < 0 || index >= positionalCount) return kOk;
    auto note = [&](PAdbMonitor* m) { return m->OnRemovePropertyAt(index); };
    if (adb->AskPreMonitors(note) != 0) return kOk;
    // A pre-monitor that called back into the node may have shrunk the range past the index;
    // the entry standing there then belongs to the named range and stays.
    if (index < positionalCount) {
        if (const int32_t failed = CopyOutReaders(properties[index].value); failed != kOk) {
            return failed;
        }
        ReleaseValue(properties[index]);
        if (index == positionalCount - 1) {
            // The array's last entry, a named one when there is any, takes the place and so
            // stands first in the named range.
            properties.RemoveAt(index);
            --positionalCount;
        } else {
            properties[index] = PPropInfo{kDeletedKey, PVal()};
        }
    }
    adb->TellPostMonitors(note);
    return kOk;
}

int32_t PNodeImp::GetPropertyNames(PAry<PStr>* out) {
    PAdbLock hold(adb);
    PMR_ASSERT(out != nullptr);
    if (out == nullptr) return kAbsent;
    PStr text;
    for (int32_t i = positionalCount; i < properties.Count(); ++i) {
        adb->GetNameOfAtom(properties[i].key, &text);
        AppendDoubling(*out, text);
    }
    return kOk;
}

int32_t PNodeImp::GetPositionalCount() {
    PAdbLock hold(adb);
    return positionalCount;
}

int32_t PNodeImp::Reserved(int32_t) { return kNotImplemented; }

int32_t PNodeImp::FindLink(PNode* other) const { return links.Find(other); }

int32_t PNodeImp::PutLink(PNode* other, int32_t flags, PLinkValue value) {
    PMR_ASSERT(other != nullptr);
    if (const int32_t i = FindLink(other); i >= 0) {
        links[i] = PLinkInfo{other, flags, value};
        return kOk;
    }
    return AppendDoubling(links, PLinkInfo{other, flags, value}) ? kOk : kAbsent;
}

void PNodeImp::RemoveLink(PNode* other) {
    [[maybe_unused]] const int removed = links.Remove(other);
    PMR_ASSERT(removed);
}

int32_t PNodeImp::MakeLink(PNode* other, int32_t flagsHere, int32_t flagsThere, PLinkValue value) {
    PMR_ASSERT(other != nullptr && other != this);
    // A node holds no record of itself: no file could be loaded with one.
    if (other == this) return kAbsent;
    if (other == nullptr || PutLink(other, flagsHere, value) != kOk) return kLinkNotStored;
    if (Imp(other)->PutLink(this, flagsThere, value) == kOk) return kOk;
    RemoveLink(other);
    return kLinkNotStored;
}

int32_t PNodeImp::Link(PNode* other, float weight) {
    PMR_ASSERT(weight > 0);
    return MakeLink(other, kLinkOutgoing, kLinkIncoming, FromFloat(weight));
}

int32_t PNodeImp::LinkInt(PNode* other, int32_t value) {
    return MakeLink(other, kLinkInteger | kLinkOutgoing, kLinkInteger | kLinkIncoming,
                    FromInt(value));
}

int32_t PNodeImp::LinkUndirected(PNode* other, float weight) {
    PMR_ASSERT(weight > 0);
    return MakeLink(other, kLinkUndirected, kLinkUndirected, FromFloat(weight));
}

int32_t PNodeImp::LinkUndirectedInt(PNode* other, int32_t value) {
    return MakeLink(other, kLinkInteger | kLinkUndirected, kLinkInteger | kLinkUndirected,
                    FromInt(value));
}

int32_t PNodeImp::Unlink(PNode* other) {
    PMR_ASSERT(other != nullptr);
    if (other == nullptr) return kOk;
    RemoveLink(other);
    Imp(other)->RemoveLink(this);
    return kOk;
}

int32_t PNodeImp::UnlinkKind(int32_t kind) {
    PMR_ASSERT(kind == kLinkIncoming || kind == kLinkOutgoing || kind == kLinkUndirected ||
               kind == kFilterAnyKind);
    int32_t removed = 0;
    for (int32_t i = 0; i < links.Count();) {
        const PLinkInfo record = links[i];
        if (kind != kFilterAnyKind && (record.flags & kLinkKindMask) != kind) {
            ++i;
            continue;
        }
        PMR_ASSERT(record.node != nullptr);
        if (record.node != nullptr && record.node != this) Imp(record.node)->RemoveLink(this);
        links.RemoveAt(i);  // the last record moves here and is examined next
        ++removed;
    }
    return removed;
}

int32_t PNodeImp::GetLink(PNode* other, PLinkInfo* out) {
    PMR_ASSERT(out != nullptr);
    if (out == nullptr) return kAbsent;
    const int32_t i = FindLink(other);
    if (i < 0) return kNotFound;
    *out = links[i];
    return kOk;
}

int32_t PNodeImp::GetLinkedNodes(const PLinkFilter* filter, PAry<PNode*>* out) {
    PMR_ASSERT(filter != nullptr && out != nullptr);
    if (filter == nullptr || out == nullptr) return kAbsent;
    const int32_t f = filter->flags;
    const bool typed = (f & (kFilterFloat | kFilterInteger)) != 0;
    for (int32_t i = 0; i < links.Count(); ++i) {
        const PLinkInfo& record = links[i];
        if (!KindMatches(f, record.flags)) continue;
        const bool integer = (record.flags & kLinkInteger) != 0;
        if (typed && !(integer ? (f & kFilterInteger) != 0 : (f & kFilterFloat) != 0)) continue;
        if ((f & kFilterCompareValue) != 0 &&
            !(((f & kFilterInteger) != 0 && IntOf(record.value) == IntOf(filter->value)) ||
              ((f & kFilterFloat) != 0 &&
               FloatsMatch(FloatOf(record.value), FloatOf(filter->value))))) {
            continue;
        }
        AppendDoubling(*out, record.node);
    }
    return kOk;
}

int32_t PNodeImp::GetLinks(const PLinkFilter* filter, PAry<PLinkInfo>* out) {
    PMR_ASSERT(filter != nullptr && out != nullptr);
    if (filter == nullptr || out == nullptr) return kAbsent;
    const int32_t f = filter->flags;
    for (int32_t i = 0; i < links.Count(); ++i) {
        const PLinkInfo& record = links[i];
        if (!KindMatches(f, record.flags)) continue;
        // No value-type test here: the filter's integer bit alone picks the comparison.
        if ((f & kFilterCompareValue) != 0 &&
            !((f & kFilterInteger) != 0
                  ? IntOf(record.value) == IntOf(filter->value)
                  : FloatsMatch(FloatOf(record.value), FloatOf(filter->value)))) {
            continue;
        }
        AppendDoubling(*out, record);
    }
    return kOk;
}

int32_t PNodeImp::GetReferences(PAry<PIoHelper*>* out) {
    bool all = true;
    for (int32_t i = 0; i < links.Count() && all; ++i) {
        PNode* far = links[i].node;
        all = AppendDoubling(*out, far != nullptr ? far->GetIoHelper() : nullptr);
    }
    for (int32_t i = 0; i < properties.Count() && all; ++i) {
        const PVal& v = properties[i].value;
        if (v.kind == PValKind::Node) {
            PNode* node = nullptr;
            v.GetNode(node);
            if (node != nullptr) all = AppendDoubling(*out, node->GetIoHelper());
        } else if (v.kind == PValKind::IoHelper) {
            PMR_ASSERT(HelperOf(v) != nullptr);
            if (HelperOf(v) != nullptr) all = AppendDoubling(*out, HelperOf(v));
        }
    }
    return all ? kOk : kAbsent;
}

int32_t PNodeImp::Write(PAdb* target, PObjStream* stream) {
    PMR_ASSERT(target == adb);
    int32_t result = stream->WriteULong(reserved);
    if (result == kOk) result = stream->WriteStr(name);
    if (result == kOk) {
        result = adb->WriteObjectRef(source != nullptr ? source->GetIoHelper() : nullptr);
    }
    if (result == kOk) result = stream->WriteInt(links.Count());
    for (int32_t i = 0; i < links.Count() && result == kOk; ++i) {
        const PLinkInfo& link = links[i];
        result = adb->WriteObjectRef(link.node != nullptr ? link.node->GetIoHelper() : nullptr);
        if (result == kOk) result = stream->WriteInt(link.flags);
        if (result == kOk) {
            result = (link.flags & kLinkInteger) != 0 ? stream->WriteLong(link.value.number)
                                                      : stream->WriteFloat(link.value.weight);
        }
    }
    if (result == kOk) result = stream->WriteInt(properties.Count());
    for (int32_t i = 0; i < properties.Count() && result == kOk; ++i) {
        PPropInfo& entry = properties[i];
        // An owned stream becomes a value binding, written in the save's second pass.
        if (entry.value.kind == PValKind::OwnedStream) result = BindOwnedStream(i);
        if (result == kOk) result = stream->WriteLong(entry.key);
        if (result == kOk) result = ClaimHeldNode(entry.value);
        if (result == kOk) result = entry.value.Write(adb, stream);
    }
    if (result == kOk) result = stream->WriteInt(positionalCount);
    return result;
}

int32_t PNodeImp::ClaimHeldNode(const PVal& value) {
    PIoHelper* held = nullptr;
    value.GetIoHelper(held);
    if (held == nullptr) return kOk;
    // The load refuses a file in which such a value names a semantics instance, which its adb
    // owns, or a node that anything else names: the holder would destroy it under them.
    if (HasKind(held, kSemanticsRef)) return kAbsent;
    if (!HasKind(held, kNodeRef)) return kOk;
    return adb->objectFile != nullptr ? adb->objectFile->ClaimOwned(held) : kAbsent;
}

int32_t PNodeImp::BindOwnedStream(int32_t i) {
    PPropInfo& entry = properties[i];
    PLspvInfo key;
    const int32_t index = KeyOf(i, &key) ? adb->Bind(key, StreamOf(entry.value)) : -1;
    if (index < 0) return kAbsent;
    // The binding owns the stream now; the entry keeps its index, also after the save.
    entry.value.kind = PValKind::BoundStream;
    entry.value.value.ptr = nullptr;
    entry.value.value.i = index;
    return kOk;
}

bool PNodeImp::KeyOf(int32_t i, PLspvInfo* key) {
    key->owner = this;
    key->named = i >= positionalCount;
    if (!key->named) {
        key->index = i;
        return true;
    }
    return adb->GetNameOfAtom(properties[i].key, &key->name);
}

int32_t PNodeImp::EntryOf(const PLspvInfo& key) const {
    if (key.owner != this) return -1;
    if (!key.named) return key.index >= 0 && key.index < positionalCount ? key.index : -1;
    const int32_t atom = key.name.Length() > 0 ? adb->FindName(key.name) : 0;
    return atom != 0 ? FindNamedProperty(atom) : -1;
}

namespace {

// The smallest stored link entry (reference, flags, value) and property entry (key, kind).
constexpr int32_t kLinkEntryBytes = 12;
constexpr int32_t kPropertyEntryBytes = 8;
// Link entries of files before this version store the value before the flags.
constexpr int32_t kFlagsFirstVersion = 5;
// The link entries read in one piece.
constexpr int32_t kLinkPiece = 64;

}  // namespace

int32_t PNodeImp::Read(PAdb* owner, PObjStream* stream) {
    PSrStream* typed = static_cast<PSrStream*>(stream);
    int32_t current = 0;
    int32_t version = 0;
    typed->GetVersions(&current, &version);
    PMR_ASSERT(owner != nullptr);
    adb = static_cast<PAdbImp*>(owner);
    int32_t result = adb != nullptr ? kOk : kAbsent;
    if (result == kOk) result = stream->ReadULong(&reserved);
    if (result == kOk) result = stream->ReadStr(name);
    if (result == kOk) result = adb->ReadTypedRef(reinterpret_cast<void**>(&source), kDomainRef);
    // Through a stream that cannot tell its size nothing backs a count yet: entries grow as
    // they arrive, and the references in them take their slots (which back-patching fills in
    // place) only once the entries stay put. Entries a failure leaves must be safe to destroy.
    int32_t n = 0;
    if (result == kOk) result = ReadStoredCount(stream, kLinkEntryBytes, &n, kLinkPiece);
    if (result == kOk && n > 0 && adb->objectFile == nullptr) result = kAbsent;
    // Entries come in pieces, one read each. Until the records stay put, each holds its far
    // node's id where the pointer will go.
    int32_t piece[3 * kLinkPiece];
    for (int32_t i = 0; i < n && result == kOk;) {
        const int32_t k = Min(n - i, kLinkPiece);
        result = typed->ReadWords(piece, 3 * k);
        for (const int32_t* entry = piece; entry < piece + 3 * k && result == kOk; entry += 3) {
            PLinkInfo link{};
            link.node =
                reinterpret_cast<PNode*>(static_cast<uintptr_t>(static_cast<uint32_t>(entry[0])));
            // The value's four bytes are read alike as an integer or a float.
            link.flags = version >= kFlagsFirstVersion ? entry[1] : entry[2];
            link.value.number = version >= kFlagsFirstVersion ? entry[2] : entry[1];
            if (!links.AppendUnindexed(link)) result = kAbsent;
        }
        i += k;
    }
    for (int32_t i = 0; i < links.Count(); ++i) {
        const auto id = static_cast<int32_t>(reinterpret_cast<uintptr_t>(links[i].node));
        links[i].node = nullptr;
        if (result == kOk) result = adb->ResolveLinkRef(id, &links[i].node);
    }
    if (result == kOk) result = ReadStoredCount(stream, kPropertyEntryBytes, &n);
    PAry<PDeferredRef> valueRefs;
    if (adb != nullptr) {
        adb->readingNodeValues = 1;
        adb->deferredValueRefs = &valueRefs;
    }
    for (int32_t i = 0; i < n && result == kOk; ++i) {
        if (!GrowDoubling(properties, i)) {
            result = kAbsent;
            break;
        }
        properties.count = i + 1;
        adb->valueEntry = i;
        result = stream->ReadLong(&properties[i].key);
        if (result == kOk) result = properties[i].value.Read(adb, stream);
    }
    if (adb != nullptr) {
        adb->readingNodeValues = 0;
        adb->deferredValueRefs = nullptr;
    }
    for (int32_t i = 0; i < valueRefs.Count() && result == kOk; ++i) {
        const PDeferredRef& ref = valueRefs[i];
        void** slot = &properties[ref.entry].value.value.ptr;
        result = ref.wantHelper != 0 ? adb->objectFile->ResolveRef(ref.id, slot, 1)
                                     : adb->ResolveTypedRef(ref.id, slot, kNodeRef);
    }
    if (result == kOk) result = stream->ReadInt(&positionalCount);
    // A node of the value pass is none of the loaded adb's (the load drops it): the observer
    // would hold a node that ends with the load.
    const bool dropped =
        adb != nullptr && adb->loadState != nullptr && adb->loadState->InValuePass();
    if (PLoadObserver* observer = typed->GetObserver(); observer != nullptr && !dropped) {
        observer->NodeLoaded(this);
    }
    return result;
}
