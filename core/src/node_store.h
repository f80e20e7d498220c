// PNodeStore: the storage an adb makes its nodes in. Slots come from slabs handed out in order,
// so that making a node costs no allocator call in the common case and the nodes of one adb lie
// together in creation order. A slab stays until its adb has let it go and every node made in it
// has been given back: a node that nothing reaches is not destroyed with its adb and keeps its
// storage until it is deleted. Slots are not reused; a slab goes back whole, the largest ones,
// while an engine lives, to a small cache from which later adbs take them first.
#pragma once

#include <cstddef>

class PNodeSlab;

class PNodeStore {
  public:
    PNodeStore() = default;
    // Lets go of the slab in hand; its slots that were handed out stay until given back.
    ~PNodeStore();
    PNodeStore(const PNodeStore&) = delete;
    PNodeStore& operator=(const PNodeStore&) = delete;

    // A slot of size bytes (the same size on every call, a multiple of the alignment of
    // std::max_align_t or smaller than it), with the slab that *slab receives; null when no
    // slab can be had. The caller holds the adb's lock.
    void* Allocate(size_t size, PNodeSlab** slab);

    // Gives back one slot of slab; the slab goes once all its slots are back and its store has
    // let it go. Safe from any thread.
    static void Free(PNodeSlab* slab, void* slot);

    // Opens the cache of freed slabs (the first VekInitialize), or closes it and gives back what
    // it holds (the last VekFinalize). Closed, it keeps nothing.
    static void KeepFreedSlabs(bool keep);

  private:
    PNodeSlab* current = nullptr;
};
