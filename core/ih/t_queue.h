// PQueue<T*>: a first-in first-out queue of non-null pointers in a ring of slots. A full ring
// grows by 10 slots, re-packing its wrapped part so that the entries keep their order. Every slot
// that holds no entry holds null, so Replace can scan all slots to learn whether a pointer is
// queued.
#pragma once

#include <type_traits>

#include "p_result.h"
#include "pt_ary.h"

template <typename P>
class PQueue {
    static_assert(std::is_pointer_v<P>, "PQueue holds pointers");

  public:
    static constexpr int kGrowth = 10;

    PQueue() = default;
    // Frees the slots only; the queued objects are neither released nor deleted.
    ~PQueue() = default;
    PQueue(const PQueue&) = delete;
    PQueue& operator=(const PQueue&) = delete;

    int Count() const { return count; }
    int Capacity() const { return slots.capacity; }

    // Appends p at the tail, growing a full ring. Answers 1, or 0 when the ring cannot grow; the
    // queue is unchanged then. A null p is the caller's fault (debug builds report it): 0,
    // unchanged.
    int Enqueue(P p) {
        Validate();
        PMR_ASSERT(p != nullptr);
        if (p == nullptr) return 0;
        if (count >= Capacity() && !Grow()) return 0;
        slots[tail] = p;
        Advance(tail);
        ++count;
        Validate();
        return 1;
    }

    // Takes the oldest entry; null when the queue is empty.
    P Dequeue() {
        Validate();
        if (count == 0) return nullptr;
        P p = slots[head];
        slots[head] = nullptr;
        Advance(head);
        --count;
        Validate();
        return p;
    }

    // Puts replacement into the lowest slot (in slot order, over all slots) that holds old.
    // Answers 0, or 100 when no slot holds old; a null old is never queued. A null replacement
    // is the caller's fault (debug builds report it): it is put in all the same.
    int Replace(P old, P replacement) {
        PMR_ASSERT(replacement != nullptr);
        if (old == nullptr) return kAbsent;
        for (int i = 0; i < slots.Count(); ++i) {
            if (slots[i] == old) {
                slots[i] = replacement;
                return kOk;
            }
        }
        return kAbsent;
    }

    // One step around the ring.
    void Advance(int& i) const {
        ++i;
        if (i >= Capacity()) i = 0;
    }

    // Debug check of the invariant: the queued range holds non-null entries, every other slot
    // null.
    void Validate() const {
#if PMR_CHECKS
        PMR_ASSERT(count >= 0 && count <= Capacity());
        for (int i = 0; i < slots.Count(); ++i) {
            const int offset = (i - head + Capacity()) % Capacity();
            PMR_ASSERT((offset < count) == (slots[i] != nullptr));
        }
#endif
    }

    PAry<P> slots;
    int32_t count = 0;
    int32_t head = 0;
    int32_t tail = 0;

  private:
    // Adds kGrowth null slots to the full ring. When the ring wraps (head above 0) the part
    // from head to the old end moves up by kGrowth, so the new free slots follow the tail.
    int Grow() {
        PMR_ASSERT(count == Capacity() && tail == head);
        const int oldCapacity = Capacity();
        if (!slots.Grow(oldCapacity + kGrowth - 1)) return 0;
        for (int i = oldCapacity; i < oldCapacity + kGrowth; ++i) slots.SetAt(i, nullptr);
        const int d = Capacity() - count;
        if (head == 0) {
            tail = count;
        } else {
            for (int i = count - 1; i >= head; --i) {
                slots[i + d] = slots[i];
                slots[i] = nullptr;
            }
            head += d;
        }
        return 1;
    }
};
