// PAry<T>: growable array {data, capacity, count}. Writing at or past the capacity grows the
// storage to the next multiple of 10 above the index; removal moves the last element into the
// hole, so order is not kept. PSAry<T> adds a linear Find.
//
// Plain elements (trivially copyable: pointers, numbers, plain records) live in raw storage and
// are copied bitwise; class elements are array-new'd (so default-constructed), copied in by
// assignment and moved by move assignment when the array grows or an element is removed, so
// that neither can lose an element to a failed copy. An array is never copied as a whole.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "p_base.h"

template <typename T>
inline T Min(T a, T b) {
    return b < a ? b : a;
}

template <typename T>
inline T Max(T a, T b) {
    return a < b ? b : a;
}

template <typename T>
class PAry {
  public:
    PAry() = default;
    ~PAry() { Free(); }
    PAry(const PAry&) = delete;
    PAry& operator=(const PAry&) = delete;

    int Count() const { return count; }

    T& operator[](int i) { return At(i); }
    const T& operator[](int i) const { return At(i); }

    // An index outside 0 <= i < Count() is the caller's fault (debug builds report it), and no
    // build checks it further.
    T& At(int i) {
        PMR_ASSERT(i >= 0 && i < count);
        return data[i];
    }
    const T& At(int i) const {
        PMR_ASSERT(i >= 0 && i < count);
        return data[i];
    }

    // Stores v at i, growing as needed. 0 for a negative index or a failed allocation.
    int SetAt(int i, const T& v) {
        if (i < 0) return 0;
        if (i >= capacity && (!Grow(i) || i >= capacity)) return 0;
        data[i] = v;
        count = Max(count, i + 1);
        return 1;
    }

    int Append(const T& v) { return SetAt(count, v); }

    // Moves the last element into slot i. The vacated last slot keeps content until it is
    // overwritten or the array is freed: a class element there holds what slot i held.
    int RemoveAt(int i) {
        if (i < 0 || i >= count) return 0;
        if (i != count - 1) data[i] = std::move(data[count - 1]);
        --count;
        return 1;
    }

    void Free() {
        Release(data);
        data = nullptr;
        capacity = 0;
        count = 0;
    }

    // Makes index i fit: capacity becomes the next multiple of 10 above i. On a failed or
    // impossible allocation the array is left exactly as it was. 1 when i now fits.
    int Grow(int i) {
        i = Max(i, 0);
        if (i < capacity) return 1;
        const int64_t newCapacity = int64_t{i} / 10 * 10 + 10;
        if (newCapacity > INT32_MAX ||
            static_cast<uint64_t>(newCapacity) > SIZE_MAX / sizeof(T) / 2) {
            return 0;
        }
        T* fresh = Allocate(static_cast<int>(newCapacity));
        if (fresh == nullptr) return 0;
        if (data != nullptr) {
            if constexpr (kPlain) {
                if (count > 0) std::memcpy(static_cast<void*>(fresh), data, sizeof(T) * count);
            } else {
                // Moved, not copied: a copy of an element that owns memory can fail.
                for (int k = 0; k < count; ++k) fresh[k] = std::move(data[k]);
            }
            Release(data);
        }
        data = fresh;
        capacity = static_cast<int>(newCapacity);
        return i < capacity ? 1 : 0;
    }

    T* data = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;

  private:
    static constexpr bool kPlain = std::is_trivially_copyable_v<T>;

    static T* Allocate(int n) {
        if constexpr (kPlain) {
            return static_cast<T*>(::operator new[](sizeof(T) * n, std::nothrow));
        } else {
            return new (std::nothrow) T[n];
        }
    }

    static void Release(T* p) {
        if (p == nullptr) return;
        if constexpr (kPlain) {
            ::operator delete[](static_cast<void*>(p));
        } else {
            delete[] p;
        }
    }
};

template <typename T>
class PSAry : public PAry<T> {
  public:
    // Index of the first element equal to v, or -1.
    int Find(const T& v) const {
        for (int i = 0; i < this->count; ++i) {
            if (this->data[i] == v) return i;
        }
        return -1;
    }
};

// Makes index i of the array fit, growing its capacity at least twofold, so that a long run of
// appends costs few reallocations. 1 when i fits.
template <typename T>
int GrowDoubling(PAry<T>& a, int i) {
    if (i < a.capacity) return 1;
    const int64_t doubled = Min<int64_t>(int64_t{a.capacity} * 2, INT32_MAX - 1);
    return a.Grow(static_cast<int>(Max<int64_t>(i, doubled)));
}

// Appends v after GrowDoubling. 1, or 0 when the array cannot grow.
template <typename T>
int AppendDoubling(PAry<T>& a, const T& v) {
    return GrowDoubling(a, a.count) ? a.Append(v) : 0;
}
