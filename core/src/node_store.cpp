#include "node_store.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <type_traits>

#include "p_base.h"
#include "pt_ary.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define PMR_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define PMR_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define PMR_POISON(p, n) ((void)(p), (void)(n))
#define PMR_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// The slab header, followed by its slots.
class PNodeSlab {
  public:
    // A store's first slab is small, so that an adb of few nodes takes little; each next one
    // is twice as large, up to a bound, so that a large graph takes few allocator calls.
    static constexpr int32_t kFirstSlots = 32;
    static constexpr int32_t kMaxSlots = 4096;
    static constexpr size_t kHeader = 64;

    // Each slot counts once until it is given back to the heap with the slab: a live node, a
    // free slot its store keeps, or one never handed out. The store counts once more.
    std::atomic<int32_t> holds{0};
    int32_t slots = 0;
    int32_t used = 0;
    size_t slotSize = 0;
    // The store that keeps the slab's free slots; null once it has let the slab go.
    std::atomic<PNodeStore*> store{nullptr};
    // The store's slab before this one.
    PNodeSlab* older = nullptr;

    uint8_t* Slots() { return reinterpret_cast<uint8_t*>(this) + kHeader; }

    static PNodeSlab* Make(int32_t slots, size_t slotSize);

    // Drops n holds; the last one gives the slab back, to the cache or the heap.
    void Drop(int32_t n);

    // Hands the slab's memory back to the heap.
    void Free();
};

// A slot its store keeps for the next node. Poisoned under AddressSanitizer but while the store
// reads or writes it.
struct PNodeStore::FreeSlot {
    FreeSlot* next;
    PNodeSlab* slab;
};

namespace {

// Slabs of the largest size that no store uses any more, kept for the next adb while an engine
// lives: a host that makes and drops large graphs then finds its node memory in place instead of
// having the allocator hand pages back and fault them in again. Closed until the first
// VekInitialize and again from the last VekFinalize, which gives back what it holds: a slab
// whose last node goes while it is closed goes back to the heap. Constant initialised with a
// trivial destructor, so that a slab that goes at the process's end still finds it.
class SlabCache {
  public:
    constexpr SlabCache() = default;

    PNodeSlab* Take(size_t slotSize) {
        std::lock_guard<std::mutex> hold(lock);
        for (int32_t i = count - 1; i >= 0; --i) {
            if (kept[i]->slotSize != slotSize) continue;
            PNodeSlab* slab = kept[i];
            kept[i] = kept[--count];
            return slab;
        }
        return nullptr;
    }

    bool Keep(PNodeSlab* slab) {
        std::lock_guard<std::mutex> hold(lock);
        if (!open || count == kKept) return false;
        kept[count++] = slab;
        return true;
    }

    void Open() {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
    }

    // Gives back every slab it holds and keeps none until opened again.
    void Close() {
        std::lock_guard<std::mutex> hold(lock);
        open = false;
        while (count > 0) kept[--count]->Free();
    }

  private:
    static constexpr int32_t kKept = 32;

    std::mutex lock;
    PNodeSlab* kept[kKept] = {};
    int32_t count = 0;
    bool open = false;
};

constinit SlabCache slabCache;
static_assert(std::is_trivially_destructible_v<SlabCache>);

}  // namespace

PNodeSlab* PNodeSlab::Make(int32_t slots, size_t slotSize) {
    PNodeSlab* slab = slots == kMaxSlots ? slabCache.Take(slotSize) : nullptr;
    if (slab == nullptr) {
        void* raw = ::operator new(kHeader + slots * slotSize, std::nothrow);
        if (raw == nullptr) return nullptr;
        slab = new (raw) PNodeSlab;
        slab->slots = slots;
        slab->slotSize = slotSize;
        PMR_POISON(slab->Slots(), slots * slotSize);
    }
    slab->holds.store(slots + 1, std::memory_order_relaxed);
    slab->used = 0;
    return slab;
}

void PNodeSlab::Drop(int32_t n) {
    if (holds.fetch_sub(n, std::memory_order_acq_rel) != n) return;
    if (slots == kMaxSlots && slabCache.Keep(this)) return;  // every slot is poisoned
    Free();
}

void PNodeSlab::Free() {
    PMR_UNPOISON(Slots(), slots * slotSize);
    this->~PNodeSlab();
    ::operator delete(static_cast<void*>(this));
}

void PNodeStore::KeepFreedSlabs(bool keep) {
    if (keep) {
        slabCache.Open();
    } else {
        slabCache.Close();
    }
}

static_assert(sizeof(PNodeSlab) <= PNodeSlab::kHeader);

PNodeStore::~PNodeStore() {
    // The store's hold on each slab stays until the free slots are counted out, so no slab
    // goes while its slots are still listed.
    while (freed != nullptr) {
        FreeSlot* slot = freed;
        PMR_UNPOISON(slot, sizeof(FreeSlot));
        freed = slot->next;
        PNodeSlab* slab = slot->slab;
        PMR_POISON(slot, sizeof(FreeSlot));
        slab->Drop(1);
    }
    for (PNodeSlab* slab = current; slab != nullptr;) {
        PNodeSlab* older = slab->older;
        slab->store.store(nullptr, std::memory_order_release);
        slab->Drop(1 + slab->slots - slab->used);  // the store's hold and the slots never used
        slab = older;
    }
}

void* PNodeStore::Allocate(size_t size, PNodeSlab** slab) {
    PMR_ASSERT(current == nullptr || current->slotSize == size);
    PMR_ASSERT(size >= sizeof(FreeSlot));
    if (freed != nullptr) {
        FreeSlot* slot = freed;
        PMR_UNPOISON(slot, size);
        freed = slot->next;
        *slab = slot->slab;
        return slot;
    }
    if (current == nullptr || current->used == current->slots) {
        const int32_t slots = current == nullptr ? PNodeSlab::kFirstSlots
                                                 : Min(current->slots * 2, PNodeSlab::kMaxSlots);
        PNodeSlab* fresh = PNodeSlab::Make(slots, size);
        if (fresh == nullptr) return nullptr;
        fresh->store.store(this, std::memory_order_relaxed);
        fresh->older = current;
        current = fresh;
    }
    uint8_t* slot = current->Slots() + current->used * size;
    ++current->used;
    PMR_UNPOISON(slot, size);
    *slab = current;
    return slot;
}

void PNodeStore::Free(PNodeSlab* slab, void* slot) {
    PNodeStore* store = slab->store.load(std::memory_order_acquire);
    if (store != nullptr) store->freed = new (slot) FreeSlot{store->freed, slab};
    PMR_POISON(slot, slab->slotSize);
    if (store == nullptr) slab->Drop(1);  // the slab may go with this hold
}
