// PLspvIo: the persistence helper of one value binding, the record of the file's value pass. A
// save makes one per binding, holding the binding's record, stream and index; a load makes an
// empty one per record, which reads the record and binds its value where the load observer
// chooses. Its record identity is {kind 1, subkind 0, type 3}.
//
// The record body: the owner node's reference, a bool (named), the name (a counted string) or
// the Int position, the Long size, then exactly size raw bytes. A vacant binding (one whose
// property let it go), and one whose owner the save did not write, is written with no owner and
// size 0, so that the file keeps one record per binding in index order.
//
// PStoreWindow: a window of fixed length onto the bytes of one value in a store, laid out around
// the store's fixed blocks as they stood when the window was made, or over one chain's extents.
// An adb that hands one to a caller lends it: before the store's bytes under it change, or the
// adb ends, the adb copies it out, and from then on it reads its own copy.
#pragma once

#include <cstdint>

#include "p_adb.h"
#include "p_stream.h"
#include "pt_ary.h"

class PAdbImp;
class PFixedBlocks;

// Whether copy, a copy of key, holds key's name: a copy of a text can fail, and a binding would
// then stand under another key.
inline bool NameCopied(const PLspvInfo& copy, const PLspvInfo& key) {
    return (copy.name == key.name) != 0;
}

class PLspvIo final : public PIoHelper {
  public:
    // For writing: a copy of the binding's record, its stream (or null) and its index.
    PLspvIo(const PLspvInfo& info, PStream* data, int32_t bindingIndex);
    // For reading: empty, no stream, binding index -1.
    PLspvIo();
    PLspvIo(const PLspvIo&) = delete;
    PLspvIo& operator=(const PLspvIo&) = delete;

    // {1, 0, 3}; 0.
    int32_t Describe(PIoInfo* info) override;
    // Null: a binding record stands for no object of its own.
    void* GetObject() override;
    int32_t GetId() override;
    int32_t SetId(int32_t id) override;
    // Writes the record body; a binding whose owner the save did not write, as a vacant one.
    // Outside a save into the store the stream is rewound and stays bound; in one, the binding
    // then holds a window over the bytes just written. A stream that cannot tell its size
    // answers 100 before anything is written; a failed copy leaves the stream bound. Answers
    // the first failure.
    int32_t Write(PAdb* adb, PObjStream* w) override;
    // Reads the record body and appends a binding for it; every record with an owner, one of
    // no bytes too, is offered to the load observer. The owner must name a node of the passes
    // before (201 otherwise), or a record of this pass: a node no root reaches, which the load
    // drops, so the binding is appended vacant and its bytes skipped. A negative size, an
    // observer answer outside 1000 to 1003 and a copy or skip that fails stop the record (100 or
    // the stream's error) with nothing bound; 1003 makes the observer's ReadValue answer the
    // result.
    int32_t Read(PAdb* adb, PObjStream* r) override;
    // Adds nothing; 0.
    int32_t GetReferences(PAry<PIoHelper*>* out) override;
    // Never called (debug report); 0.
    int32_t DestroyObject() override;
    char GetFlag() override;
    // Deletes the helper.
    void Release() override;

    int32_t id = -1;
    PLspvInfo info;
    PStream* data = nullptr;
    int32_t bindingIndex = -1;

  private:
    ~PLspvIo() = default;
};

class PStoreWindow final : public PStream {
  public:
    // A window of size bytes (>= 0) that begins at store position start and flows around every
    // extent of map (null: contiguous). Null when the bytes would pass 2^31 or memory fails.
    static PStoreWindow* Make(PStream* store, const PFixedBlocks* map, int32_t start, int32_t size);
    // A window over the chain of map that starts at chainStart, its extents in order. Null when
    // no extent starts there, the chain passes 2^31 bytes or memory fails.
    static PStoreWindow* OfChain(PStream* store, const PFixedBlocks* map, int32_t chainStart);
    PStoreWindow(const PStoreWindow&) = delete;
    PStoreWindow& operator=(const PStoreWindow&) = delete;

    PSource* GetSource() override;
    // The store's record with the size cut to the window's; the store's result.
    int32_t GetInfo(PStreamInfo* info) override;
    // Not a filter: 100.
    int32_t SetUnderlying(PStream* lower) override;
    // The store.
    PStream* GetUnderlying() override;
    int32_t Flush() override;
    // Origin 0 from the start, 2 from the position, any other counts back from the end; then
    // clamped into the window. The store is moved to the byte at the new position; answers 0
    // when it stands there, else 100, whatever the store's own seek answers.
    int32_t Seek(int32_t offset, int32_t origin) override;
    int32_t Tell() override;
    void Release() override;
    // The window's bytes from the position on, each run read where it lies in the store, which
    // is positioned before every run. 212 when count is above 0 and none are left or the store
    // gave none; a failure after some bytes gives the short count.
    int32_t Read(void* buffer, int32_t count, int32_t* delivered) override;
    // Writes no further than the window's end, into the same runs.
    int32_t Write(const void* buffer, int32_t count, int32_t* taken) override;

    // The start of the chain the window shows; 0 for a window over the file a store holds.
    int32_t ChainStart() const { return chainStart; }
    // Moves the window's bytes into a copy of its own (CopyOutValue), keeping its position;
    // it touches the store no more and is lent no longer. When the copy fails nothing changes:
    // the window reads the store as before. Answers 0 or the failure.
    int32_t CopyOut();
    // For a window whose store goes away uncopied: every read and write answers 211 or 210
    // from now on, so that it never shows other bytes. A window with a copy of its own keeps it.
    void CutOff();

    // The adb that lent the window, told of its release; null while it is not lent.
    PAdbImp* lender = nullptr;
    // Where the window stands in its lender's list of lent windows, while it is lent.
    int32_t lentAt = -1;

  private:
    struct Run {
        int32_t start;   // in the store
        int32_t length;  // bytes
    };

    PStoreWindow(PStream* store, int32_t size) : store(store), limit(size) {}
    ~PStoreWindow();

    // The store position of window byte `at` (< limit) and the bytes left in its run.
    void Locate(int32_t at, int32_t* physical, int32_t* inRun) const;
    template <typename Transfer>
    int32_t Move(int32_t count, int32_t* moved, Transfer transfer);

    // The store; after CopyOut the window's own copy (owned), or null when it was cut off.
    PStream* store;
    bool ownsStore = false;
    int32_t limit;
    int32_t position = 0;
    int32_t chainStart = 0;
    PAry<Run> runs;
};
