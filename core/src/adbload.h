// PAdbLoadState: what one load keeps about the adb and the nodes it makes, so that it can check
// the graph before handing it out and take it apart without a trace when the load fails.
//
// The record readers trust what they read; this is where the file is not trusted. References
// that must be of one kind are read as io helpers and noted with the kind they need; once the
// pass is over, each is checked and turned into its object. Then the node records are checked
// against each other and against the adb's name table.
#pragma once

#include <cstdint>

#include "p_stream.h"
#include "pt_ary.h"

class PAdbImp;
class PNodeImp;
class PObjectIO;

// The kind a noted reference must have: kind, and subkind and type unless -1.
struct PRefKind {
    int32_t kind;
    int32_t subkind;
    int32_t type;
};

constexpr PRefKind kNodeRef{1, 0, 2};
constexpr PRefKind kSemanticsRef{3, -1, -1};
// Data domains and their sources share the data-domain kind.
constexpr PRefKind kDomainRef{4, -1, -1};
// A value binding's record: its helper is the object file's and ends with the load.
constexpr PRefKind kBindingRecord{1, 0, 3};

// Whether the helper describes itself as of the kind.
bool HasKind(PIoHelper* helper, PRefKind want);

// Reads a count from a record that sizes a table of entries of at least entryBytes each: 201
// for a negative count, 212 for one that the stream cannot still hold; else the read's result.
// A count up to `unweighed` is not weighed against the stream, for a reader that takes that
// many entries in one read, which meets the same end of data.
int32_t ReadStoredCount(PObjStream* stream, int32_t entryBytes, int32_t* count,
                        int32_t unweighed = 0);

class PAdbLoadState {
  public:
    PAdbLoadState() = default;
    PAdbLoadState(const PAdbLoadState&) = delete;
    PAdbLoadState& operator=(const PAdbLoadState&) = delete;

    // Every adb and node the engine makes for the load. 0 when the list cannot grow.
    int AddAdb(PAdbImp* adb) { return AppendDoubling(adbs, adb); }
    int AddNode(PNodeImp* node) { return AppendDoubling(nodes, node); }
    // The adb made last, whose records the nodes read now belong to; null before the first.
    PAdbImp* LastAdb() const { return adbs.Count() > 0 ? adbs[adbs.Count() - 1] : nullptr; }

    // Makes room for one more noted reference: 0 when memory fails.
    int Reserve() { return GrowDoubling(refs, refs.Count()); }
    // Notes that *slot, filled with an io helper now or when its record arrives, must name an
    // object of the kind. Reserve must have made room.
    void Note(void** slot, PRefKind kind) { refs.Append(Ref{slot, kind}); }

    // After a pass: every noted slot, and the far node of every link record of the nodes made
    // in it, receives the object of its helper, or null when the helper is of another kind. 0,
    // or 201 when any was.
    int SettleReferences();
    // After a failed pass: every noted slot not yet settled, and every link record's far node,
    // is set to null.
    void DropReferences();

    // After the references are settled: the checks of every node record made for adb (counts,
    // keys, names, mirrored links, io-helper values naming no semantics instance, and a node
    // only when nothing else names it); that every node, and every semantics instance that a
    // record of the context made, is reached from the adb's roots; and that no value binding's
    // record is. 0, 201 for a file that breaks them, 100 when memory fails.
    int CheckNodes(PAdbImp* adb, const PObjectIO& context);

    // After the value pass (or in its place, when a reader's stop ended it or the file has
    // none): gives every BoundStream value of a node made for adb the binding that its node owns
    // under the value's key, whatever index the value held: the one it names when that has its
    // key, else the first such record read, else a new empty binding, as if its bytes had been
    // skipped. A record that no value then names is vacated and its stream released. So no
    // value reads another key's bytes, and no binding that a value names can be taken again as
    // vacant. 0, or 100 when memory fails.
    int PlaceBindings(PAdbImp* adb);

    // From the value pass on, the nodes made are ones no root reaches, which a writer queues
    // there after the bindings they own. The load keeps none of them: nothing would own them.
    void BeginValuePass() { valuePassNodes = nodes.Count(); }
    bool InValuePass() const { return valuePassNodes >= 0; }
    // After the value pass, once its references are settled: forgets the nodes made in it and
    // takes them out of the adb, so that destroying them (the object file's DestroyMade) gives
    // back nothing of what they name, which is the adb's or other records'.
    void DetachValuePassNodes();

    // Once the bindings are placed: takes out of adb's fixed-block map every chain that no
    // stored value of a node made for adb names. A file lists every chain its writer's store
    // held, those of nodes it leaves out too, since its bytes flow around them; the loaded adb
    // has no value to read them. 0, 201 when two values name one position, or 100 when memory
    // fails.
    int KeepNamedChains(PAdbImp* adb);

    // After a failed load, once no object file refers to the objects any more and the object
    // file has destroyed the semantics instances it made: destroys every node made and every
    // adb made, with what they own. Noted slots must have been dropped.
    void DestroyAll();

  private:
    struct Ref {
        void** slot;
        PRefKind kind;
    };

    int CheckProperties(PAdbImp* adb);
    int CheckLinks();
    int CheckReached(PAdbImp* adb, const PObjectIO& context);
    // Once the graph is numbered from start into reached: that every node an io-helper value
    // names is named by nothing else.
    int CheckOwnedNodes(PAdbImp* adb, const PAry<PIoHelper*>& start,
                        const PAry<PIoHelper*>& reached);

    PAry<PAdbImp*> adbs;
    PAry<PNodeImp*> nodes;
    PAry<Ref> refs;
    // The nodes whose link records are settled; the first node of the value pass, -1 before.
    int32_t settledNodes = 0;
    int32_t valuePassNodes = -1;
    // Set by CheckProperties when an io-helper value names a node.
    int32_t valuesOwnNodes = 0;
};
