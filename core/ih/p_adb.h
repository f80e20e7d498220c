// The graph database: the adb (PAdb, PAdbAdvanced), its nodes (PNode, PNode_Imp), the change
// listeners (PAdbMonitor), the write hook, and the plain records that these interfaces pass.
//
// Every interface here is an abstract class whose virtual functions are exactly its operations in
// slot order; objects end through their owner (ReleaseAdb, DeleteNode, Release), never through a
// destructor of the interface.
#pragma once

#include <cstdint>

#include "c_str.h"
#include "c_val.h"
#include "pt_ary.h"

class PAdb;
class PAdbAdvanced;
class PAdbMonitor;
class PDataDomain;
class PIoHelper;
class PNode;
class PSemanticsModule;
class PSource;
class PStr;
class PStream;
class PVal;
struct PIoInfo;

// ---------------------------------------------------------------------------------------------
// Link records

// Bits of PLinkInfo::flags. The kind is seen from the node that holds the record.
enum : int32_t {
    kLinkIncoming = 1,
    kLinkOutgoing = 2,
    kLinkUndirected = 4,
    kLinkKindMask = 7,
    kLinkInteger = 0x20,  // the value is an integer, not a float weight
};

// Bits of PLinkFilter::flags beyond the kind (bits 0 to 2: 1, 2 or 4, or 7 for every kind).
enum : int32_t {
    kFilterAnyKind = 7,
    kFilterCompareValue = 0x100,
    kFilterFloat = 0x200,
    kFilterInteger = 0x400,
};

// The 32-bit value of a link: a float weight or a signed integer, by the kLinkInteger bit.
union PLinkValue {
    float weight;
    int32_t number;
};

// One end of a link, as a node keeps it.
struct PLinkInfo {
    PNode* node;  // the node at the other end
    int32_t flags;
    PLinkValue value;
};

// Selects links by kind, value type and value. The two reserved words are never read.
struct PLinkFilter {
    int32_t flags;
    int32_t reserved1;
    int32_t reserved2;
    PLinkValue value;
};

// The record of one value binding: which property of which node holds the bound value.
struct PLspvInfo {
    PNode* owner = nullptr;
    bool named = false;  // 1 for a named property, 0 for a positional one
    int32_t index = 0;   // the position, when not named
    PStr name;           // the property's name, when named
};

// One property entry of a node. In the positional range the key is the position (0 or more,
// 0 for a filler) or -1 for a deleted entry; in the named range it is the name's atom (< 0).
struct PPropInfo {
    int32_t key = 0;
    PVal value;
};

// ---------------------------------------------------------------------------------------------

// Consulted by the object writer for each object about to be written, when one is passed to it.
class PWriteHook {
  public:
    // A replacement io helper for `helper` (described by `info`), or null to write it as it is.
    // depth is 0 when the writer counts no levels, else 1.
    virtual PIoHelper* Substitute(PIoInfo* info, PIoHelper* helper, int32_t depth) = 0;

  protected:
    ~PWriteHook() = default;
};

// A change listener attached to one adb (PAdbAdvanced::AddMonitor). As a pre-monitor, an answer
// other than 0 vetoes the change; as a post-monitor its answer is ignored. Node notifications
// carry the operation's arguments only, never the node. Called with the adb's lock held. The
// engine's lock comes before any adb's (p_engine.h): a monitor calls no engine operation that
// takes the engine lock unless its thread already holds it, as inside a load's callback. Such a
// call can wait for good for a load that waits for this adb; debug builds report it.
class PAdbMonitor {
  public:
    // PAdb::Save of `target` (null: into the store) with the header flags.
    virtual int32_t OnSave(PStream* target, int32_t flags) = 0;
    // PAdb::SaveFiltered through `filter` into `target`.
    virtual int32_t OnSaveFiltered(PStream* target, PStream* filter, int32_t flags) = 0;
    // Sent by no operation of the library.
    virtual int32_t OnSaveSelection(PStream* target, void* selection, int32_t flags) = 0;
    // PAdb::SetUserData.
    virtual int32_t OnSetUserData(const void* data, int32_t length) = 0;
    // PAdb::CreateNode. A vetoing pre-monitor may store the node the call returns in *result;
    // post-monitors see the new node there and may replace it.
    virtual int32_t OnCreateNode(const PStr& name, PSource* source, PNode** result) = 0;
    // PAdb::CreateSemanticNode; *result as for OnCreateNode.
    virtual int32_t OnCreateSemanticNode(const PStr& name, PSource* source, void* data,
                                         PNode** result) = 0;
    // PAdb::DeleteNode; post-monitors get the destroyed node's pointer, an identity only.
    virtual int32_t OnDeleteNode(PNode* node) = 0;
    virtual int32_t OnSetRootNode(int32_t index, PNode* node) = 0;
    virtual int32_t OnSetRootObject(int32_t index, PIoHelper* object) = 0;
    virtual int32_t OnLink(PNode* from, PNode* to, float weight) = 0;
    virtual int32_t OnLinkInt(PNode* from, PNode* to, int32_t value) = 0;
    virtual int32_t OnLinkUndirected(PNode* a, PNode* b, float weight) = 0;
    virtual int32_t OnLinkUndirectedInt(PNode* a, PNode* b, int32_t value) = 0;
    virtual int32_t OnUnlink(PNode* node, PNode* other) = 0;
    // PNode::SetProperty; pre-monitors see the caller's value, post-monitors the stored one.
    virtual int32_t OnSetProperty(const PStr& name, PVal& value) = 0;
    virtual int32_t OnSetPropertyAt(int32_t index, PVal& value) = 0;
    virtual int32_t OnRemoveProperty(const PStr& name) = 0;
    virtual int32_t OnRemovePropertyAt(int32_t index) = 0;
    virtual int32_t OnSetName(const PStr& name) = 0;
    virtual int32_t OnSetSource(PSource* source) = 0;
    // The adb's destruction ends the monitor's attachment; nothing else is called afterwards.
    virtual void Release() = 0;

  protected:
    ~PAdbMonitor() = default;
};

// ---------------------------------------------------------------------------------------------

// The graph database. Every operation but GetAdvanced and IsClosing runs under the adb's
// re-entrant lock; changing operations ask the pre-monitors first (the first non-zero answer is a
// veto: nothing changes, no post-monitor hears) and tell the post-monitors afterwards.
//
// Adbs' locks have no order among themselves, and the library never holds two at once. Code that
// runs under one adb's lock (a monitor, a persistent object's Write, or a hierarchy or semantics
// call made from there) and calls into another adb takes that adb's lock too: it must not run
// while another thread nests the two the other way round, or both wait for good.
class PAdb {
  public:
    // The adb's second interface; lives as long as the adb. Takes no lock.
    virtual PAdbAdvanced* GetAdvanced() = 0;
    // 1 while the adb is being destroyed, else 0. Takes no lock.
    virtual int32_t IsClosing() = 0;
    // Null buffer: the user data's length. Otherwise copies min(size, length) bytes into buffer
    // and answers that count. A negative size is the caller's fault (debug builds report it): 0.
    virtual int32_t GetUserData(void* buffer, int32_t size) = 0;
    // Replaces the user data with a copy of `length` bytes (none for length 0). 0, also when
    // vetoed or when the copy cannot be allocated (the adb then has none). A negative length, or
    // a positive one without data, is the caller's fault (debug builds report it): nothing changes,
    // 0.
    virtual int32_t SetUserData(const void* data, int32_t length) = 0;
    // The modification flags: 1 structure or user data, 2 node content, 4 links; 0 after a save.
    virtual int32_t GetModified() = 0;
    // Makes `stream` the store when the adb has none and it reports writable and seekable; the
    // adb then owns it. Otherwise nothing changes and the caller keeps it. 0. A null stream
    // is the caller's fault (debug builds report it): 0.
    virtual int32_t AttachStore(PStream* stream) = 0;
    // Writes the adb as an object file to `target`, or into its store (target null). The first
    // failing step's result, a veto code, or 0. 100, before any monitor hears of it, when called
    // while a save of this adb writes (from a monitor, or a persistent object's Write). A target
    // given to an adb with a store, or none to one without, is the caller's fault (debug builds
    // report it): the save goes into the store all the same, or answers 100.
    virtual int32_t Save(PStream* target, int32_t flags) = 0;
    // Writes the adb through the filter stream into target and releases the filter in every
    // case. 204 when the adb has a store or fixed blocks; 100 as Save. A null target or filter
    // is the caller's fault (debug builds report it): 100.
    virtual int32_t SaveFiltered(PStream* target, PStream* filter, int32_t flags) = 0;
    // During a save pass: writes a reference to `object` (0 for null), queueing it when it is
    // not numbered yet. The write's result. A call outside a pass is the caller's fault (debug
    // builds report it): 100.
    virtual int32_t WriteObjectRef(PIoHelper* object) = 0;
    // During a load pass: reads a reference into *out: null, the io helper (wantHelper 1) or its
    // object; a later record is patched in when it arrives. The read's result; 100 outside a
    // pass, as WriteObjectRef.
    virtual int32_t ReadObjectRef(void** out, int32_t wantHelper) = 0;
    // A new node with that name and source (null allowed), standing in no table; its source's
    // data domain is listed. Null when it cannot be allocated; a veto answers the node the
    // vetoing monitor stored. The adb destroys with itself only the nodes that its root nodes,
    // root objects and semantics instances reach (through links and node values): delete any
    // other node through DeleteNode before the adb is released, or it is leaked.
    virtual PNode* CreateNode(const PStr& name, PSource* source) = 0;
    // CreateNode through this interface, then hands the node and data to the current semantics
    // instance, if one is selected (its answer ignored).
    virtual PNode* CreateSemanticNode(const PStr& name, PSource* source, void* data) = 0;
    // The node holding `source` as its data domain tells it; null when the domain knows none. A
    // null source is the caller's fault (debug builds report it): null.
    virtual PNode* GetSourceNode(PSource* source) = 0;
    // Clears the node's root entry, if any, and destroys it (unlinked from every node). 0, also
    // when vetoed. A node value does not own the node it names: one that names the node deleted
    // is left as it stands, and must be removed, or its node deleted, before the adb walks its
    // nodes again (a save, or its release). The node's memory serves the adb's next node, so a
    // pointer to it kept anywhere may then name that one. A null node is the caller's fault
    // (debug builds report it): 0.
    virtual int32_t DeleteNode(PNode* node) = 0;
    // Grows the root-node table to index + 1 (new entries null) and stores node (null clears).
    // A replaced node is not destroyed. 0, or the veto code; 100 when the table cannot grow to
    // index + 1 (index INT32_MAX, or memory): the table stays as it was, the node is no root,
    // and no post-monitor hears of it. A negative index is the caller's fault (debug builds report
    // it): nothing changes, 0. So is a node of another adb or one that stands in the table already:
    // it is stored all the same.
    virtual int32_t SetRootNode(int32_t index, PNode* node) = 0;
    // The root entry at index; null when empty. An index out of range is the caller's fault (debug
    // builds report it): null.
    virtual PNode* GetRootNode(int32_t index) = 0;
    // As SetRootNode, for the root objects; the adb saves them and destroys them with itself.
    virtual int32_t SetRootObject(int32_t index, PIoHelper* object) = 0;
    // The root object at index; null when empty; null for an index out of range, as GetRootNode.
    virtual PIoHelper* GetRootObject(int32_t index) = 0;
    // Link operations: the node's own operation under the lock with notifications. 0, 214 when a
    // record cannot be stored (then neither end holds one), or the veto code. A null node, or
    // both nodes one, is the caller's fault (debug builds report it): 100, with nothing changed and
    // no monitor asked or told (214 for a null second node). A float weight not above 0 (NaN
    // included) is the caller's fault too: it is stored all the same.
    virtual int32_t Link(PNode* from, PNode* to, float weight) = 0;
    virtual int32_t LinkInt(PNode* from, PNode* to, int32_t value) = 0;
    virtual int32_t LinkUndirected(PNode* a, PNode* b, float weight) = 0;
    virtual int32_t LinkUndirectedInt(PNode* a, PNode* b, int32_t value) = 0;
    // Removes the link between the two nodes at both ends. 0 or the veto code. Two nodes with no
    // link between them are the caller's fault (debug builds report it): nothing changes, 0. So
    // is a null node: 100 for the first, 0 for the second.
    virtual int32_t Unlink(PNode* node, PNode* other) = 0;
    // Copies node's record for other into *out: 0, or 213 when there is none. A null node or
    // out is the caller's fault (debug builds report it): 213, or 100 for out.
    virtual int32_t GetLink(PNode* node, PNode* other, PLinkInfo* out) = 0;
    // Appends the far nodes of node's links that the filter selects. 0. A null node, filter or
    // out is the caller's fault (debug builds report it): 100.
    virtual int32_t GetLinkedNodes(PNode* node, const PLinkFilter* filter, PAry<PNode*>* out) = 0;
    // Appends copies of node's link records that the filter selects. 0; 100 for a null node,
    // filter or out, as GetLinkedNodes.
    virtual int32_t GetLinks(PNode* node, const PLinkFilter* filter, PAry<PLinkInfo>* out) = 0;
    // Reserved: 101.
    virtual int32_t Reserved1(int32_t unused) = 0;
    virtual int32_t Reserved2(int32_t unused) = 0;
    virtual int32_t Reserved3(int32_t unused) = 0;
    // Attaches the instance: *index receives its position, then the instance's AttachAdb answer
    // is returned. The adb owns the instance once it answers 0; on any other answer it is not
    // listed and stays the caller's. A null instance is the caller's fault (debug builds report
    // it): 100.
    virtual int32_t AddSemantics(PSemanticsModule* module, int32_t* index) = 0;
    // Makes the attached instance at index current; -1 selects none. 0. An index out of range
    // is the caller's fault (debug builds report it): nothing changes, 0.
    virtual int32_t SelectSemantics(int32_t index) = 0;
    // Appends every attached instance in attach order. 0. A null out is the caller's fault (debug
    // builds report it): 100.
    virtual int32_t GetSemantics(PAry<PSemanticsModule*>* out) = 0;
    // Reserved: 101.
    virtual int32_t Reserved4(int32_t unused1, int32_t unused2) = 0;

  protected:
    ~PAdb() = default;
};

// Extends an adb: monitors, the write hook and root-slot reservation. Every operation holds the
// owner adb's lock.
class PAdbAdvanced {
  public:
    // Reserved: 101.
    virtual int32_t Reserved1(int32_t unused) = 0;
    virtual int32_t Reserved2(int32_t unused) = 0;
    // Appends the monitor to the pre-monitors (pre != 0) or post-monitors; the adb releases it
    // at its end. 0. A null monitor is the caller's fault (debug builds report it): nothing
    // changes, 0. So is one already in that list: it stands there twice.
    virtual int32_t AddMonitor(PAdbMonitor* monitor, int32_t pre) = 0;
    // Removes the monitor from that list keeping the others' order; it becomes the caller's
    // again. 0. A monitor not in the list, or null, is the caller's fault (debug builds report it):
    // nothing changes, 0.
    virtual int32_t RemoveMonitor(PAdbMonitor* monitor, int32_t pre) = 0;
    // Keeps the hook, not owned, replacing any earlier one. 0. A null hook is the caller's fault
    // (debug builds report it): the adb then keeps none.
    virtual int32_t SetWriteHook(PWriteHook* hook) = 0;
    // The hook kept, or null.
    virtual PWriteHook* GetWriteHook() = 0;
    // Reserved: 101.
    virtual int32_t Reserved3(int32_t unused) = 0;
    // Reserves n root-node slots (each set to null through PAdb::SetRootNode) and answers the
    // first one's index. An n of 0 or less is the caller's fault (debug builds report it): nothing
    // is reserved, and the answer is the next index.
    virtual int32_t ReserveRootSlots(int32_t n) = 0;

  protected:
    ~PAdbAdvanced() = default;
};

// ---------------------------------------------------------------------------------------------

// A vertex of one adb: name, optional source, positional and named properties, links. The
// operations of this interface run under the adb's lock; the changing ones notify the monitors
// and answer 0 also when vetoed.
class PNode {
  public:
    // The owning adb.
    virtual PAdb* GetAdb() = 0;
    // The node's embedded persistence helper. Takes no lock.
    virtual PIoHelper* GetIoHelper() = 0;
    // Copies the name into *out. A null out is the caller's fault (debug builds report it): nothing
    // happens.
    virtual void GetName(PStr* out) = 0;
    virtual int32_t SetName(const PStr& name) = 0;
    // Hands a replaced source back to its domain (which deletes it) and announces the new one
    // to its domain. The current source given again changes nothing. 0.
    virtual int32_t SetSource(PSource* source) = 0;
    // The source, or null.
    virtual PSource* GetSource() = 0;
    // Sets the named property. An empty name is the caller's fault (debug builds report it):
    // nothing changes, 0. A Stream value is copied into the adb's store and the caller's value
    // becomes StoredStream; an OwnedStream's stream goes to the node. 0 (also when vetoed). 100
    // before any monitor hears of it for a StoredStream or BoundStream value (what a fetch gives of
    // a stored or bound value it cannot hand out names the node's own chain or binding) and for a
    // Stream value without a store; 100 when memory fails or when a Stream value comes while a save
    // of this adb writes (from a monitor, or a persistent object's Write), the store's write
    // failure, or the failure to copy out a stream that a fetch of the replaced stored value handed
    // out. On any answer but 0 nothing changes, no post-monitor hears of it, and the value and its
    // stream stay the caller's.
    virtual int32_t SetProperty(const PStr& name, PVal& value) = 0;
    // Sets the positional property at index, growing the positional range with Empty fillers.
    // Answers as SetProperty. A negative index is the caller's fault (debug builds report it):
    // nothing changes, 0.
    virtual int32_t SetPropertyAt(int32_t index, PVal& value) = 0;
    // Copies the named property into *out (a stored stream comes back as a new Stream; an owned
    // stream moves to the caller). 0, or 213 when the node has none of that name. An empty name
    // or a null out is the caller's fault (debug builds report it): 213, or 100 for out. A Stream
    // handed out over the adb's store (a stored value, or a bound one that the store holds) moves
    // the store to each run it reads, under no lock: read it only while no other thread saves this
    // adb, changes a stream value of it (sets, replaces or removes one, or deletes its node) or
    // reads another such stream of it. Otherwise it may read other bytes and report no error.
    virtual int32_t GetProperty(const PStr& name, PVal* out) = 0;
    // As GetProperty for the positional entry at index: 213 for a deleted entry. An index
    // outside the positional range, or a null out, is the caller's fault (debug builds report it):
    // 213, or 100 for out.
    virtual int32_t GetPropertyAt(int32_t index, PVal* out) = 0;
    // Removes the named property; a name without a property changes nothing. 0 (also when
    // vetoed), or the failure to copy out a stream that a fetch of the stored value handed out
    // and that still reads the store; then nothing changes and no post-monitor hears of it. An
    // empty name is the caller's fault (debug builds report it): nothing changes, 0.
    virtual int32_t RemoveProperty(const PStr& name) = 0;
    // Deletes the positional entry at index (the last one shrinks the range). Answers as
    // RemoveProperty. An index outside the range is the caller's fault (debug builds report it):
    // nothing changes, 0.
    virtual int32_t RemovePropertyAt(int32_t index) = 0;
    // Appends the names of the named properties in their order. 0. A null out is the caller's fault
    // (debug builds report it): 100.
    virtual int32_t GetPropertyNames(PAry<PStr>* out) = 0;
    // The number of positional entries, deleted ones and fillers included.
    virtual int32_t GetPositionalCount() = 0;

  protected:
    ~PNode() = default;
};

// The node's link operations and its end. They take no lock and send no notifications: the
// adb's link operations wrap them.
class PNode_Imp : public PNode {
  public:
    // Reserved: 101.
    virtual int32_t Reserved(int32_t unused) = 0;
    // Outgoing float link to other (incoming at other); relinking overwrites both records.
    // 0, or 214 when a record cannot be stored (then neither end holds one). In each of the four
    // link operations, other null or this node is the caller's fault (debug builds report it): 214,
    // or 100 for this node, and nothing changes. A weight not above 0 (NaN included) is the
    // caller's fault as well: it is stored all the same.
    virtual int32_t Link(PNode* other, float weight) = 0;
    // As Link, with an integer value.
    virtual int32_t LinkInt(PNode* other, int32_t value) = 0;
    // Undirected float link at both ends; 0 or 214.
    virtual int32_t LinkUndirected(PNode* other, float weight) = 0;
    // Undirected integer link at both ends; 0 or 214.
    virtual int32_t LinkUndirectedInt(PNode* other, int32_t value) = 0;
    // Removes the records for other here and for this node at other. 0. A null other, or one
    // without a link to this node, is the caller's fault (debug builds report it): nothing changes,
    // 0.
    virtual int32_t Unlink(PNode* other) = 0;
    // Removes every link of that kind (7: all) at both ends; answers how many. A kind other than
    // 1, 2, 4 or 7 is the caller's fault (debug builds report it): it removes nothing, 0.
    virtual int32_t UnlinkKind(int32_t kind) = 0;
    // Copies the record for other into *out: 0, or 213 when there is none. A null out is the
    // caller's fault (debug builds report it): 100.
    virtual int32_t GetLink(PNode* other, PLinkInfo* out) = 0;
    // Appends the far nodes that the filter selects (kind, value type, value). 0. A null filter
    // or out is the caller's fault (debug builds report it): 100.
    virtual int32_t GetLinkedNodes(const PLinkFilter* filter, PAry<PNode*>* out) = 0;
    // Appends copies of the records that the filter selects (kind, value). 0; 100 for a null
    // filter or out, as GetLinkedNodes.
    virtual int32_t GetLinks(const PLinkFilter* filter, PAry<PLinkInfo>* out) = 0;
    // Destroys the node: it is unlinked from every node and its properties are released.
    virtual void Delete() = 0;

  protected:
    ~PNode_Imp() = default;
};
