// PDataDomain: a module that gives nodes of an adb a source, an outside data item the node
// stands for. PSource: one such item. PDomainBrowser: the object through which a host looks at a
// domain's entries and makes sources for them. The file-system data domain (kind 4, subkind 2)
// has files as its sources; a host gets an instance with PEngine::NewInstance(4, 2).
//
// Threads: a file-system domain keeps its counts and its list of sources under a lock of its
// own, so nodes of several adbs, each adb used on its own thread, may give sources of one domain
// to nodes and take them back at once (PNode::SetSource), also while a host makes sources or
// deletes them. A browser's cursors serve one thread at a time.
#pragma once

#include <cstdint>

#include "p_module.h"

class PAdb;
class PDomainBrowser;
class PIoHelper;
class PNode;
class PSource;
class PStr;
class PStream;

// Subkind of the file-system data domain within kind 4 (kKindDataDomain).
constexpr int32_t kSubkindFilesysDomain = 2;

// The domain's describe record for hosts. Only the values are fixed: the file-system domain
// gives {2, 3, 3, 0, 1, 1, 1}; nothing in the library reads it.
struct PDomainInfo {
    int32_t words[7];
};

// The record a browser's GetEntryInfo is to fill; the file-system browser never fills it.
struct PBrowserEntryInfo {
    int32_t words[2];
};

class PDataDomain : public PModule {
  public:
    // Slots 0 to 4 (PModule). The registered template creates instances (CreateInstance) and
    // makes no persistent object (CreateObject answers null: a source cannot be rebuilt from a
    // record, so a load that meets one fails); an instance creates neither. Neither has an io
    // helper. Describe gives {4, 2, 1, 1, 1} for the template, {4, 2, 1, 1, 0} for an instance.
    // An instance's CreateInstance, CreateObject and Reserved1, and the domain operations below
    // (but GetDomainInfo) called on the template, are the caller's fault (debug builds report
    // it), and answer as noted: null or 101.

    // Reserved. The file-system domain answers 101.
    virtual int Reserved1(int32_t reserved) = 0;
    // Fills all seven words of *out; answers 0.
    virtual int GetDomainInfo(PDomainInfo* out) = 0;
    // Reserved. The file-system domain answers 101.
    virtual int Reserved2(int32_t reserved) = 0;
    // Reserved. A file-system instance answers 0, the template 101.
    virtual int Reserved3(int32_t reserved) = 0;
    // Counts one reference for the adb of `node`, which PNode::SetSource has just given
    // `source`, a source of this domain. Answers 0; the template answers 101. A null node is the
    // caller's fault (debug builds report it): nothing is counted, 0. So is a source of another
    // domain: its adb is counted all the same.
    virtual int AddNodeRef(PNode* node, PSource* source) = 0;
    // The node that holds `source`, a source of this domain; null when the domain does not
    // track it (the file-system domain never does). A null source or one of another domain is the
    // caller's fault (debug builds report it): null.
    virtual PNode* GetSourceNode(PSource* source) = 0;
    // Gives back one reference of the adb of `node`, whose source (of this domain) PNode::SetSource
    // is about to replace. An adb whose count reaches 0 is forgotten. Answers 0; the template
    // answers 101. A null node, or one of an adb never counted, is the caller's fault (debug
    // builds report it): nothing changes, 0. So is a node whose source is of another domain: its
    // adb's count goes down all the same.
    virtual int ReleaseNodeRef(PNode* node) = 0;
    // Destroys `source`, a source of this domain that a node gave back or its creator no longer
    // needs. A stream it still has open stays safe to release. Answers 0; the template answers
    // 101. A null source or one of another domain is the caller's fault (debug builds report it):
    // nothing changes, 0.
    virtual int DeleteSource(PSource* source) = 0;
    // The domain's browser, made by the first call and owned by the domain; the same browser on
    // every call. Null when it cannot be allocated (a later call tries again), and from the
    // template.
    virtual PDomainBrowser* GetBrowser() = 0;

  protected:
    ~PDataDomain() = default;
};

class PSource {
  public:
    // The domain the source belongs to, which deletes it (PDataDomain::DeleteSource).
    virtual PDataDomain* GetDomain() = 0;
    // Reserved; answers 0.
    virtual int Reserved1() = 0;
    // Copies the source's path into *out; answers 0. A null out is the caller's fault (debug builds
    // report it): 0.
    virtual int GetPath(PStr* out) = 0;
    // The io helper a node's stored record refers to. A file-system source refuses to write
    // its record (101), so an adb whose nodes hold such sources cannot be saved.
    virtual PIoHelper* GetIoHelper() = 0;
    // Opens the source's file as a byte stream, owned by the source until the stream's Release.
    // Mode 1 creates the file, or empties an existing one, and the stream is writable whatever
    // `writable` says; any other mode opens an existing file, writable as `writable` says.
    // `randomAccess` is reported as the stream's seekable flag. Null while a stream of this
    // source is open, when the file cannot be opened or created, or when memory runs out.
    virtual PStream* OpenStream(int mode, int randomAccess, int writable) = 0;
    // Closes the source's open stream `stream` (its Release comes here) and frees it; the source
    // can then open again. Answers 0. A stream that is not this source's open stream is the
    // caller's fault (debug builds report it): nothing changes, 0.
    virtual int CloseStream(PStream* stream) = 0;

  protected:
    ~PSource() = default;
};

// Cursors are 32-bit handles (indices into the browser's cursor table); -1 stands for no
// cursor. Attribute numbers start at 1, root numbers at 0.
class PDomainBrowser {
  public:
    // The domain that owns the browser and every source it makes.
    virtual PDataDomain* GetDomain() = 0;
    // Closes the cursor; its handle is the next one handed out. Closing -1 changes nothing.
    // Answers 0. A closed cursor or a handle outside the table is the caller's fault (debug builds
    // report it): nothing changes, 0.
    virtual int CloseCursor(int cursor) = 0;
    // The number of entry attributes (1 for the file system: "Name").
    virtual int GetAttributeCount() = 0;
    // Stores the name of attribute `attribute` (1: "Name") in *out; answers 0. Another
    // attribute, or a null out, is the caller's fault (debug builds report it): "Name" all the
    // same (nothing for a null out), 0.
    virtual int GetAttributeName(int attribute, PStr* out) = 0;
    // The value of an attribute of the cursor's entry. The file-system browser keeps none:
    // fills nothing and answers 101. A cursor that is not open, or an attribute other than 1,
    // is the caller's fault (debug builds report it): 101.
    virtual int GetAttributeValue(int cursor, int attribute, PStr* out) = 0;
    // Information on the cursor's entry. The file-system browser keeps none: fills nothing and
    // answers 101. A cursor that is not open is the caller's fault (debug builds report it): 101.
    virtual int GetEntryInfo(int cursor, PBrowserEntryInfo* out) = 0;
    // A source for the cursor's entry; the file-system browser answers null. A cursor that is
    // not open is the caller's fault (debug builds report it): null.
    virtual PSource* CreateSourceAt(int cursor) = 0;
    // A new source of this browser's domain on a copy of `path`, owned by the caller until it
    // gives it to a node (PNode::SetSource) or back to the domain (DeleteSource). `reserved` is
    // not used. Null for a null path and when memory runs out.
    virtual PSource* CreateSource(const char* path, int32_t reserved) = 0;
    // The number of roots (1 for the file system).
    virtual int GetRootCount() = 0;
    // A new cursor on root `root` (0, the path "\"); the lowest free handle, or -1 when memory
    // runs out. Another root is the caller's fault (debug builds report it): a cursor on root 0.
    virtual int OpenRootCursor(int root) = 0;
    // A new cursor on the path of `source`; the lowest free handle, or -1 when memory runs out.
    // A null source is the caller's fault (debug builds report it): -1.
    virtual int OpenSourceCursor(PSource* source) = 0;
    // A cursor on the first child of the cursor's entry. The file-system browser lists no
    // directories and answers -1. A cursor that is not open is the caller's fault (debug builds
    // report it): -1.
    virtual int OpenChildCursor(int cursor) = 0;
    // Reserved; answers 0. A cursor that is not open is the caller's fault (debug builds report
    // it): 0.
    virtual int Reserved1(int cursor) = 0;

  protected:
    ~PDomainBrowser() = default;
};
