// Replaces every form of operator new and delete of the one test executable whose test file
// includes this header, all over malloc and free, so that every allocation of the library's
// objects linked into it passes through TestAllocate, which that test file defines: it answers
// the memory for n bytes, or null (a nothrow form then answers null, the others throw).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

void* TestAllocate(size_t n, bool nothrow);

// g++ 12 takes every free() of memory from operator new for a mismatch once these inline into
// their callers, though here each of them allocates with malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
    void* p = TestAllocate(n, false);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return TestAllocate(n, true); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return TestAllocate(n, true); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
