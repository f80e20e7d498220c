#include "adbload.h"

#include <algorithm>
#include <cstdint>

#include "c_readblk.h"
#include "graphutl.h"
#include "i_adb.h"
#include "i_node.h"
#include "objio.h"
#include "p_result.h"
#include "p_semantics.h"

namespace {

// The flags the far node's record must carry for a record with these flags; 0 when no record
// of the library carries them.
int32_t MirroredFlags(int32_t flags) {
    switch (flags) {
        case kLinkOutgoing:
            return kLinkIncoming;
        case kLinkIncoming:
            return kLinkOutgoing;
        case kLinkUndirected:
            return kLinkUndirected;
        case kLinkInteger | kLinkOutgoing:
            return kLinkInteger | kLinkIncoming;
        case kLinkInteger | kLinkIncoming:
            return kLinkInteger | kLinkOutgoing;
        case kLinkInteger | kLinkUndirected:
            return kLinkInteger | kLinkUndirected;
        default:
            return 0;
    }
}

// Fills a new table of n entries with value; false when memory fails.
bool FillTable(PAry<int32_t>& table, int32_t n, int32_t value) {
    if (n > 0 && !table.Grow(n - 1)) return false;
    for (int32_t i = 0; i < n; ++i) table.SetAt(i, value);
    return true;
}

}  // namespace

bool HasKind(PIoHelper* helper, PRefKind want) {
    PIoInfo info{};
    helper->Describe(&info);
    return info.kind == want.kind && (want.subkind < 0 || info.subkind == want.subkind) &&
           (want.type < 0 || info.type == want.type);
}

int32_t ReadStoredCount(PObjStream* stream, int32_t entryBytes, int32_t* count, int32_t unweighed) {
    int32_t n = 0;
    const int32_t result = stream->ReadInt(&n);
    if (result != kOk) return result;
    if (n < 0) return kBadMagic;
    if (int64_t{n} * entryBytes > INT32_MAX ||
        (n > unweighed && MayHold(stream, n * entryBytes) == 0)) {
        return kEndOfData;
    }
    *count = n;
    return kOk;
}

namespace {

// The object of the helper in *slot when it is of the kind, else null: false then.
bool Settle(void** slot, PRefKind kind) {
    PIoHelper* helper = static_cast<PIoHelper*>(*slot);
    if (helper == nullptr) return true;
    const bool right = HasKind(helper, kind);
    *slot = right ? helper->GetObject() : nullptr;
    return right;
}

}  // namespace

int PAdbLoadState::SettleReferences() {
    bool good = true;
    for (int i = 0; i < refs.Count(); ++i) good &= Settle(refs[i].slot, refs[i].kind);
    refs.Free();
    for (; settledNodes < nodes.Count(); ++settledNodes) {
        PLinkList& links = nodes[settledNodes]->links;
        for (int32_t i = 0; i < links.Count(); ++i) {
            good &= Settle(reinterpret_cast<void**>(&links[i].node), kNodeRef);
        }
    }
    return good ? kOk : kBadMagic;
}

void PAdbLoadState::DropReferences() {
    for (int i = 0; i < refs.Count(); ++i) *refs[i].slot = nullptr;
    refs.Free();
    for (int32_t n = 0; n < nodes.Count(); ++n) {
        PLinkList& links = nodes[n]->links;
        for (int32_t i = 0; i < links.Count(); ++i) links[i].node = nullptr;
    }
}

int PAdbLoadState::CheckNodes(PAdbImp* adb, const PObjectIO& context) {
    PMR_ASSERT(refs.Count() == 0);
    int result = CheckProperties(adb);
    if (result == kOk) result = CheckLinks();
    if (result == kOk) result = CheckReached(adb, context);
    return result;
}

int PAdbLoadState::CheckProperties(PAdbImp* adb) {
    const PStrMap* names = adb->names;
    const int32_t slotCount = names != nullptr ? names->SlotCount() : 0;
    // Per name slot: the keys that name it so far, and the last node that had one.
    PAry<int32_t> keys;
    PAry<int32_t> lastNode;
    if (!FillTable(keys, slotCount, 0) || !FillTable(lastNode, slotCount, -1)) return kAbsent;
    for (int32_t n = 0; n < nodes.Count(); ++n) {
        const PNodeImp* node = nodes[n];
        const int32_t count = node->properties.Count();
        const int32_t p = node->positionalCount;
        if (p < 0 || p > count) return kBadMagic;
        // A node destroys the objects of its io-helper values when it is deleted, so such a
        // value must not name a semantics instance, which its adb owns. A node it may own, when
        // nothing else names that node (checked once the graph is numbered).
        for (int32_t i = 0; i < count; ++i) {
            PIoHelper* helper = nullptr;
            node->properties[i].value.GetIoHelper(helper);
            if (helper == nullptr) continue;
            if (HasKind(helper, kSemanticsRef)) return kBadMagic;
            if (HasKind(helper, kNodeRef)) valuesOwnNodes = 1;
        }
        for (int32_t i = 0; i < p; ++i) {
            if (node->properties[i].key < -1) return kBadMagic;
        }
        for (int32_t i = p; i < count; ++i) {
            const int32_t atom = node->properties[i].key;
            const int64_t slot = -int64_t{atom};
            if (atom >= 0 || slot >= slotCount) return kBadMagic;
            const int32_t s = static_cast<int32_t>(slot);
            if (lastNode[s] == n || ++keys[s] > names->RefCount(atom)) return kBadMagic;
            lastNode[s] = n;
        }
    }
    return kOk;
}

int PAdbLoadState::CheckLinks() {
    // The indexes are built from the settled far nodes; they find the duplicates of a large
    // node, and every node's mirrored records after.
    for (int32_t n = 0; n < nodes.Count(); ++n) {
        PLinkList& links = nodes[n]->links;
        const int indexed = links.Reindex();
        if (indexed < 0) return kAbsent;
        if (indexed == 0) return kBadMagic;  // a far node named twice
        if (links.Indexed()) continue;
        for (int32_t i = 1; i < links.Count(); ++i) {
            for (int32_t k = 0; k < i; ++k) {
                if (links[k].node == links[i].node) return kBadMagic;
            }
        }
    }
    for (int32_t n = 0; n < nodes.Count(); ++n) {
        PNodeImp* node = nodes[n];
        for (int32_t i = 0; i < node->links.Count(); ++i) {
            const PLinkInfo& link = node->links[i];
            if (link.node == nullptr || link.node == node || MirroredFlags(link.flags) == 0) {
                return kBadMagic;
            }
            PLinkList& far = static_cast<PNodeImp*>(link.node)->links;
            const int32_t m = far.Find(node);
            if (m < 0 || far[m].flags != MirroredFlags(link.flags) ||
                far[m].value.number != link.value.number) {
                return kBadMagic;
            }
        }
    }
    return kOk;
}

int PAdbLoadState::CheckReached(PAdbImp* adb, const PObjectIO& context) {
    // What the adb's destruction will reach is what it owns; a node or a semantics instance it
    // would not reach would outlive it.
    PAry<PIoHelper*> start;
    adb->OwnedRoots(&start);
    PAry<PIoHelper*> reached;
    PGraphUtilities numbering;
    int32_t last = 0;
    int32_t result = numbering.Number(&start, &reached, 1, &last);
    // A value binding's record is the object file's and ends with the load.
    for (int32_t i = 0; i < reached.Count() && result == kOk; ++i) {
        if (HasKind(reached[i], kBindingRecord)) result = kBadMagic;
    }
    for (int32_t n = 0; n < nodes.Count() && result == kOk; ++n) {
        if (nodes[n]->io.GetId() < 1) result = kBadMagic;
    }
    for (int32_t i = 0; i < context.MadeCount() && result == kOk; ++i) {
        PIoHelper* made = context.Made(i);
        if (HasKind(made, kSemanticsRef) && made->GetId() < 1) result = kBadMagic;
    }
    if (result == kOk && valuesOwnNodes != 0) result = CheckOwnedNodes(adb, start, reached);
    // The loaded adb numbers its first save from 1, like every adb: no helper may keep an id.
    for (int32_t i = 0; i < reached.Count(); ++i) reached[i]->SetId(-1);
    return result;
}

int PAdbLoadState::CheckOwnedNodes(PAdbImp* adb, const PAry<PIoHelper*>& start,
                                   const PAry<PIoHelper*>& reached) {
    // Per numbered helper (id 1 on, in reached order): how often the roots, the reserved
    // reference and every reached object name it.
    PAry<int32_t> named;
    if (!FillTable(named, reached.Count() + 1, 0)) return kAbsent;
    auto count = [&](PIoHelper* helper) {
        const int32_t id = helper != nullptr ? helper->GetId() : 0;
        if (id >= 1 && id <= reached.Count()) ++named[id];
    };
    for (int32_t i = 0; i < start.Count(); ++i) count(start[i]);
    if (adb->reservedReference != nullptr) count(adb->reservedReference->GetIoHelper());
    PAry<PIoHelper*> references;
    for (int32_t i = 0; i < reached.Count(); ++i) {
        references.count = 0;
        if (reached[i]->GetReferences(&references) != kOk) return kAbsent;
        for (int32_t k = 0; k < references.Count(); ++k) count(references[k]);
    }
    // Deleting the holder destroys the node: the value must be all that names it. A node that
    // owns itself, or is owned around a cycle, is named twice or reached by nothing.
    for (int32_t n = 0; n < nodes.Count(); ++n) {
        const PNodeImp* node = nodes[n];
        for (int32_t i = 0; i < node->properties.Count(); ++i) {
            PIoHelper* helper = nullptr;
            node->properties[i].value.GetIoHelper(helper);
            if (helper == nullptr || !HasKind(helper, kNodeRef)) continue;
            const int32_t id = helper->GetId();
            if (id < 1 || id > reached.Count() || named[id] != 1) return kBadMagic;
        }
    }
    return kOk;
}

namespace {

// Whether entry i of node holds a BoundStream value that names, among the first `read`
// bindings, one that its node owns under the entry's key.
bool NamesItsOwnRecord(const PAdbImp* adb, const PNodeImp* node, int32_t i, int32_t read) {
    const PVal& value = node->properties[i].value;
    int32_t index = -1;
    value.GetStreamId(index);
    if (value.kind != PValKind::BoundStream || index < 0 || index >= read) return false;
    const PLspvInfo& key = adb->bindings[index];
    return key.owner == node && node->EntryOf(key) == i;
}

}  // namespace

int PAdbLoadState::PlaceBindings(PAdbImp* adb) {
    const int32_t read = adb->bindings.Count();
    // A record that its key's value does not name (a writer that moves its last binding into a
    // freed index leaves the moved value naming the old one) is that value's.
    for (int32_t index = 0; index < read; ++index) {
        const PLspvInfo& key = adb->bindings[index];
        PNodeImp* node = static_cast<PNodeImp*>(key.owner);
        const int32_t i = node != nullptr ? node->EntryOf(key) : -1;
        if (i < 0 || node->properties[i].value.kind != PValKind::BoundStream ||
            NamesItsOwnRecord(adb, node, i, read)) {
            continue;
        }
        node->properties[i].value.SetStreamId(index, 1);
    }
    // A value whose key has no record reads as one whose bytes were skipped.
    for (int32_t n = 0; n < nodes.Count(); ++n) {
        PNodeImp* node = nodes[n];
        for (int32_t i = 0; i < node->properties.Count(); ++i) {
            PVal& value = node->properties[i].value;
            if (value.kind != PValKind::BoundStream || NamesItsOwnRecord(adb, node, i, read)) {
                continue;
            }
            PLspvInfo key;
            const int32_t made = node->KeyOf(i, &key) ? adb->AddBinding(key, nullptr) : -1;
            if (made < 0) return kAbsent;
            value.SetStreamId(made, 1);
        }
    }
    // What no value names is vacant, so that a later binding may take its index.
    for (int32_t index = 0; index < read; ++index) {
        if (adb->bindings[index].owner != nullptr && !adb->IsClaimed(index)) adb->Unbind(index);
    }
    return kOk;
}

int PAdbLoadState::KeepNamedChains(PAdbImp* adb) {
    PFixedBlocks& map = adb->fixedBlocks;
    if (map.GetCount() == 0) return kOk;
    PAry<int32_t> positions;
    for (int32_t n = 0; n < nodes.Count(); ++n) {
        const PNodeImp* node = nodes[n];
        for (int32_t i = 0; i < node->properties.Count(); ++i) {
            const PVal& value = node->properties[i].value;
            int32_t position = 0;
            value.GetStreamId(position);
            if (value.kind == PValKind::StoredStream && !AppendDoubling(positions, position)) {
                return kAbsent;
            }
        }
    }
    std::sort(positions.data, positions.data + positions.Count());
    // Each value has a chain of its own: removing one of two that shared it would free what
    // the other reads.
    for (int32_t i = 1; i < positions.Count(); ++i) {
        if (positions[i] == positions[i - 1] && positions[i] != PAdbImp::kNoChain) {
            return kBadMagic;
        }
    }
    PAry<int32_t> chains;
    for (int i = 0; i < map.GetCount(); ++i) {
        const PFixedBlocks::FBEntry& extent = map.GetEntry(i);
        if (std::binary_search(positions.data, positions.data + positions.Count(), extent.start) &&
            !AppendDoubling(chains, extent.chain)) {
            return kAbsent;
        }
    }
    std::sort(chains.data, chains.data + chains.Count());
    map.KeepOnly([&chains](const PFixedBlocks::FBEntry& extent) {
        return std::binary_search(chains.data, chains.data + chains.Count(), extent.chain);
    });
    return kOk;
}

void PAdbLoadState::DetachValuePassNodes() {
    PMR_ASSERT(refs.Count() == 0 && valuePassNodes >= 0 && settledNodes == nodes.Count());
    if (valuePassNodes < 0) return;
    // A node of no adb ends alone: it unlinks nothing, destroys no object its values name and
    // gives back no name or binding.
    for (int32_t n = valuePassNodes; n < nodes.Count(); ++n) nodes[n]->adb = nullptr;
    nodes.count = valuePassNodes;
    settledNodes = valuePassNodes;
}

void PAdbLoadState::DestroyAll() {
    PMR_ASSERT(refs.Count() == 0);
    // Closing adbs let their nodes go without unlinking them or giving back names one by one.
    for (int32_t i = 0; i < adbs.Count(); ++i) adbs[i]->state = PAdbImp::kClosing;
    for (int32_t n = 0; n < nodes.Count(); ++n) nodes[n]->Destroy();
    nodes.Free();
    for (int32_t i = 0; i < adbs.Count(); ++i) {
        PAdbImp* adb = adbs[i];
        // Nothing the tables name may be reached again: the nodes and the semantics instances
        // are gone, and other objects belong to the object file that read them.
        adb->semantics.Free();
        adb->rootNodes.Free();
        adb->rootObjects.Free();
        adb->dataDomains.Free();
        adb->reservedReference = nullptr;
        delete adb;
    }
    adbs.Free();
}
