// PNodeImp: a vertex of one adb. Its property entries hold the positional range (positions 0 to
// P - 1) followed by the named range (keys are name atoms); its link records hold one record per
// far node, mirrored at the far node.
#pragma once

#include <cstdint>
#include <new>

#include "c_str.h"
#include "c_val.h"
#include "node_io.h"
#include "p_adb.h"
#include "pt_ary.h"

class PAdbImp;
class PNodeSlab;

// The link records of a node: the first kInline live in the node itself, so that a scan of a
// small node's links touches the node alone; more move to the heap. Past kIndexFrom records a
// node finds the record for a far node through an index (far node to position), kept up to date
// by Append and RemoveAt and dropped again below kIndexBelow; the index lives in the room the
// inline records leave once they have moved out, so a small node pays nothing for it. Record
// order is the array's: appended at the end, the last record moved into a removed one's place.
class PLinkList {
  public:
    static constexpr int32_t kInline = 4;
    static constexpr int32_t kIndexFrom = 16;
    static constexpr int32_t kIndexBelow = 8;

    PLinkList() = default;
    ~PLinkList() { Free(); }
    PLinkList(const PLinkList&) = delete;
    PLinkList& operator=(const PLinkList&) = delete;

    int32_t Count() const { return count; }
    // Records may be overwritten in place only for the same far node: the index keys on it.
    PLinkInfo& operator[](int32_t i) { return At(i); }
    const PLinkInfo& operator[](int32_t i) const { return At(i); }
    // No range check beyond the debug report: the caller keeps 0 <= i < Count().
    PLinkInfo& At(int32_t i) {
        PMR_ASSERT(i >= 0 && i < count);
        return data[i];
    }
    const PLinkInfo& At(int32_t i) const {
        PMR_ASSERT(i >= 0 && i < count);
        return data[i];
    }

    // The position of the first record whose far node is node, or -1. Only reads: the index is
    // built by the appends that outgrow a scan (and by Reindex), so lookups from several
    // threads that change nothing stay apart.
    int32_t Find(const PNode* node) const;

    // Appends v, growing as needed. 0 on a failed allocation.
    int Append(const PLinkInfo& v);
    // Appends v for a reader that fills in the far nodes afterwards: the index goes, and
    // Reindex builds it again once they are in; lookups scan until then.
    int AppendUnindexed(const PLinkInfo& v);
    // Moves the last record into slot i.
    int RemoveAt(int32_t i);
    // Removes the record for node as RemoveAt does; 0 when there is none.
    int Remove(const PNode* node);

    // Rebuilds the index from the records, when there are enough of them. 1; 0 when a far node
    // stands in two records, -1 when memory fails (then there is no index).
    int Reindex();
    void DropIndex();
    // Whether lookups go through an index.
    bool Indexed() const { return IndexSlots() != nullptr; }

    // Makes index i fit, at least doubling the capacity. On a failed allocation nothing
    // changes. 1 when i fits.
    int Grow(int32_t i);

    // Empty, back in the node.
    void Free();

    PLinkInfo* data = inlineRecords;
    int32_t capacity = kInline;
    int32_t count = 0;

  private:
    // Open addressing with linear probing. A used slot holds a record's position and the high
    // half of its far node's hash, from which the slot's home is taken, so that neither a
    // probe past other nodes nor a removal's backward shift touches their records. At most
    // half the slots are used; the table halves when fewer than an eighth are.
    struct Slot {
        uint32_t hash;
        int32_t at;  // -1: empty
    };
    struct Index {
        Slot* slots;
        uint32_t mask;   // slot count - 1, a power of two
        uint32_t shift;  // 32 - log2(slot count)
    };

    Slot* IndexSlots() const { return data != inlineRecords ? index.slots : nullptr; }
    static uint32_t Hash(const PNode* node);
    uint32_t Home(uint32_t hash) const { return hash >> index.shift; }
    // The slot that holds the record for node (at position at when at >= 0), or -1.
    int64_t SlotOf(const PNode* node, int32_t at) const;
    // Takes position i out: its slot s goes (backward shift), the last record moves into i.
    void RemoveIndexed(int32_t i, uint32_t s);
    // A table of at least 2 * n slots over the first n records: 1; 0 when two records share a
    // far node, -1 when memory fails. The old index stays on failure.
    int Build(int32_t n);
    // Appends v, leaving the index as it is.
    int PushBack(const PLinkInfo& v);

    union {
        PLinkInfo inlineRecords[kInline];
        Index index;  // once the records live on the heap
    };
};

// The array helpers the node's code calls, for its links.
inline int GrowDoubling(PLinkList& links, int32_t i) { return links.Grow(i); }
inline int AppendDoubling(PLinkList& links, const PLinkInfo& v) { return links.Append(v); }

class PNodeImp final : public PNode_Imp {
  public:
    // Every node is made by one of these two, in the node storage of its adb (on the heap
    // without one), and deleted through delete, which gives its storage back. Null when no
    // storage can be had.
    //
    // The node that PAdb::CreateNode makes; the source is only stored, its domain is not told.
    static PNodeImp* Make(PAdbImp* adb, const PStr& name, PSource* source);
    // An empty node for the record reader to fill: no adb, empty name, no source. It lives in
    // the node storage of `storage`, the adb it is read into, or on the heap when that is null.
    static PNodeImp* MakeEmpty(PAdbImp* storage);

    // The node that PAdb::CreateNode makes; the source is only stored, its domain is not told.
    PNodeImp(const PStr& name, PSource* source, PAdbImp* adb);
    // An empty node for the record reader to fill: no adb, empty name, no source.
    PNodeImp();
    // Unless the adb is closing: destroys the objects of IoHelper values, gives back atoms and
    // values, and unlinks the node from every far node. The source is left alone.
    ~PNodeImp();
    PNodeImp(const PNodeImp&) = delete;
    PNodeImp& operator=(const PNodeImp&) = delete;
    // Runs the destructor, then gives the node's storage back to where it came from.
    void operator delete(PNodeImp* node, std::destroying_delete_t);

    PAdb* GetAdb() override;
    PIoHelper* GetIoHelper() override;
    void GetName(PStr* out) override;
    int32_t SetName(const PStr& name) override;
    int32_t SetSource(PSource* source) override;
    PSource* GetSource() override;
    int32_t SetProperty(const PStr& name, PVal& value) override;
    int32_t SetPropertyAt(int32_t index, PVal& value) override;
    int32_t GetProperty(const PStr& name, PVal* out) override;
    int32_t GetPropertyAt(int32_t index, PVal* out) override;
    int32_t RemoveProperty(const PStr& name) override;
    int32_t RemovePropertyAt(int32_t index) override;
    int32_t GetPropertyNames(PAry<PStr>* out) override;
    int32_t GetPositionalCount() override;

    int32_t Reserved(int32_t unused) override;
    int32_t Link(PNode* other, float weight) override;
    int32_t LinkInt(PNode* other, int32_t value) override;
    int32_t LinkUndirected(PNode* other, float weight) override;
    int32_t LinkUndirectedInt(PNode* other, int32_t value) override;
    int32_t Unlink(PNode* other) override;
    int32_t UnlinkKind(int32_t kind) override;
    int32_t GetLink(PNode* other, PLinkInfo* out) override;
    int32_t GetLinkedNodes(const PLinkFilter* filter, PAry<PNode*>* out) override;
    int32_t GetLinks(const PLinkFilter* filter, PAry<PLinkInfo>* out) override;
    void Delete() override;

    // Internal operations; none takes the lock.

    // Deletes the node (the io helper's DestroyObject). 0.
    int32_t Destroy();
    // The index of the first named entry whose key is atom, or -1.
    int32_t FindNamedProperty(int32_t atom) const;
    // Settles a value before it goes into an entry: a Stream value is copied into a new chain
    // of the store and becomes StoredStream with the chain's start. 0, or the store's failure
    // (the value is then unchanged and no chain is left).
    int32_t PrepareStoredValue(PVal& value);
    // 100 for a value that no caller may set (StoredStream, BoundStream: what a fetch hands out
    // of a stored or bound value that it cannot open) and for a Stream value while the adb has
    // no store to copy it into, else 0.
    int32_t CanStore(const PVal& value) const;
    // Turns out, a copy of stored, into what a caller receives.
    void PrepareFetchedValue(PVal& stored, PVal& out);
    // Before a stored value is replaced or removed: the streams lent over its chain take copies
    // of their own, the one step of giving a value back that can fail. 0, or the copy's
    // failure, and then nothing has changed.
    int32_t CopyOutReaders(const PVal& value);
    // Gives back what an entry's value holds outside the node before it is replaced or removed.
    void ReleaseValue(PPropInfo& entry);
    // Appends the io helpers of the objects the node refers to. 0, or 100 when out cannot grow.
    int32_t GetReferences(PAry<PIoHelper*>* out);
    // Turns the OwnedStream value of entry i into a binding of the adb and the entry's value
    // into BoundStream with its index. 0, or 100 when the bindings cannot grow.
    int32_t BindOwnedStream(int32_t i);
    // Before an IoHelper value is written: a node it holds is claimed for it alone (100 when
    // something else names that node in this save), a semantics instance refused with 100.
    int32_t ClaimHeldNode(const PVal& value);
    // Fills *key with the key under which entry i's stream value is bound: this node, and the
    // entry's position or name. False when the name cannot be copied.
    bool KeyOf(int32_t i, PLspvInfo* key);
    // The entry that a key of this node names, or -1.
    int32_t EntryOf(const PLspvInfo& key) const;
    // The node record's body, inside an object pass with the adb's running object file set.
    int32_t Write(PAdb* adb, PObjStream* stream);
    int32_t Read(PAdb* adb, PObjStream* stream);

    // Overwrites the record for other, or appends one: 0, or 100 when the records cannot grow.
    int32_t PutLink(PNode* other, int32_t flags, PLinkValue value);
    // Removes the record for other (the last record takes its place), if there is one.
    void RemoveLink(PNode* other);
    // The index of the record for other, or -1.
    int32_t FindLink(PNode* other) const;

    uint32_t reserved = 0;
    PAdbImp* adb = nullptr;
    PStr name;
    PSource* source = nullptr;
    PLinkList links;
    PAry<PPropInfo> properties;
    int32_t positionalCount = 0;
    PNodeIO io{this};
    // The slab of the adb's node storage the node lives in; null for a node on the heap.
    PNodeSlab* slab = nullptr;

  private:
    // Puts a node made by construct into storage's node storage, or on the heap.
    template <typename Construct>
    static PNodeImp* Place(PAdbImp* storage, Construct construct);

    int32_t MakeLink(PNode* other, int32_t flagsHere, int32_t flagsThere, PLinkValue value);
    // PrepareStoredValue, then the copy of the settled value that an entry will hold: 0, or the
    // failure, and then no chain is left.
    int32_t SettleValue(PVal& value, PVal* stored);
    // The changes of SetProperty and SetPropertyAt once the monitors let them through: 0, or
    // 100 (memory) or the store's failure, and then nothing changes and the value with its
    // stream stays the caller's.
    int32_t PutNamed(const PStr& propertyName, PVal& value);
    int32_t PutPositional(int32_t index, PVal& value);
    // Fetches entry i into out when it is present: 0, else 213.
    int32_t FetchEntry(int32_t i, PVal* out);
};
