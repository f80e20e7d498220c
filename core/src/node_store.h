// PNodeStore: the storage an adb makes its nodes in. Slots come from slabs, each twice as large
// as the one before up to a bound, so that making a node costs no allocator call in the common
// case and the nodes of one adb lie together. A deleted node's slot waits in the store for the
// next node made, so an adb's node memory follows the most nodes it has held at once, not how
// many it ever made, whatever the order of deletion.
//
// The store keeps every slab it made until its adb goes; then a slab goes once its last node
// has. A node that no root reaches is not destroyed with its adb: its slot, and so its slab,
// stays with it. Deleting such a node (its Delete) would read the adb that is gone, so that
// storage stays for the process's life; only a node whose adb field is null frees itself after
// its store (as the tests do). A slab of the largest size that goes while an engine lives goes
// to a small cache, from which later adbs take theirs first.
#pragma once

#include <cstddef>

class PNodeSlab;

class PNodeStore {
  public:
    PNodeStore() = default;
    // Lets go of every slab: the free slots and those never handed out go back with it, and a
    // slab whose slots are all back goes at once.
    ~PNodeStore();
    PNodeStore(const PNodeStore&) = delete;
    PNodeStore& operator=(const PNodeStore&) = delete;

    // A slot of size bytes (the same size on every call, at least two pointers, a multiple of
    // the alignment of std::max_align_t or smaller than it), with the slab that *slab receives;
    // the slot a node last freed, else a fresh one. Null when no slab can be had. The caller
    // holds the adb's lock, or has the adb to itself (a load, the adb's end).
    void* Allocate(size_t size, PNodeSlab** slab);

    // Gives back one slot of slab. While the slab's store lives, the slot goes to that store's
    // free slots, so the caller holds the adb's lock or has the adb to itself, as for Allocate.
    // Once the store is gone, any thread may give slots back: the slab goes with its last one.
    static void Free(PNodeSlab* slab, void* slot);

    // Opens the cache of freed slabs (the first VekInitialize), or closes it and gives back what
    // it holds (the last VekFinalize). Closed, it keeps nothing.
    static void KeepFreedSlabs(bool keep);

  private:
    struct FreeSlot;

    // The newest slab, where fresh slots come from; each slab names the one before it.
    PNodeSlab* current = nullptr;
    // The slots given back, the last one first.
    FreeSlot* freed = nullptr;
};
