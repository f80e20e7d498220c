/*
 * A fixed ring of bytes whose read and write positions wrap at size; when shared, a mutex and an
 * event guard it. Write copies in what fits and sets the event when the buffer turns non-empty.
 * ReadAtLeast copies out what is held and waits on the event while the buffer is empty and not
 * closed; when it drains the buffer it rewinds both positions and resets the event. Close sets the
 * flag and the event so a waiting reader sees the end.
 */
#include "circbuf.h"

#include <new>

#include "i_eng.h"
#include "p_base.h"
#include "posal.h"
#include "pt_ary.h"

PCircBuffer::PCircBuffer(int32_t size, int32_t shared) {
    PMR_ASSERT(size >= 1 && size <= kMaxSize);
    if (size >= 1 && size <= kMaxSize) {
        buffer = new (std::nothrow) uint8_t[size];
        // On failure size stays 0, so every write stores 0 bytes.
        if (buffer != nullptr) this->size = size;
    }
    if (shared == 1) {
        Posal* osal = GetGlobalOsal();
        lock = osal->NewMutex();
        event = osal->NewEvent();
        // The lock and event come as a pair: with either missing, the buffer runs unshared.
        if (lock == nullptr || event == nullptr) {
            if (lock != nullptr) lock->Release();
            if (event != nullptr) event->Release();
            lock = nullptr;
            event = nullptr;
        }
    }
}

PCircBuffer::~PCircBuffer() {
    delete[] buffer;
    if (lock != nullptr) lock->Release();
    if (event != nullptr) event->Release();
}

void PCircBuffer::Lock() {
    if (lock != nullptr) lock->Lock();
}

void PCircBuffer::Unlock() {
    if (lock != nullptr) lock->Unlock();
}

int32_t PCircBuffer::GetFree() {
    Lock();
    const int32_t free = size - used;
    Unlock();
    return free;
}

int32_t PCircBuffer::GetUsed() {
    Lock();
    const int32_t held = used;
    Unlock();
    return held;
}

void PCircBuffer::CopyIn(const uint8_t* from, int32_t k) {
    Posal* osal = GetGlobalOsal();
    // For example, size 10, writePosition 8 and k 5: 2 bytes go to 8 and 9, 3 go to 0 through 2,
    // and the position ends at 3.
    const int32_t first = Min(k, size - writePosition);
    osal->MemCopy(buffer + writePosition, from, first);
    if (k > first) osal->MemCopy(buffer, from + first, k - first);
    writePosition += k;
    if (writePosition >= size) writePosition -= size;
}

void PCircBuffer::CopyOut(uint8_t* to, int32_t k) {
    Posal* osal = GetGlobalOsal();
    const int32_t first = Min(k, size - readPosition);
    osal->MemCopy(to, buffer + readPosition, first);
    if (k > first) osal->MemCopy(to + first, buffer, k - first);
    readPosition += k;
    if (readPosition >= size) readPosition -= size;
}

int32_t PCircBuffer::Write(const void* data, int32_t n) {
    PMR_ASSERT(data != nullptr);
    if (data == nullptr || n <= 0) return 0;
    Lock();
    PMR_ASSERT(closed == 0);
    PMR_ASSERT(n <= size - used);
    const int32_t k = Min(n, size - used);
    const bool wasEmpty = used == 0;
    if (k > 0) {
        CopyIn(static_cast<const uint8_t*>(data), k);
        used += k;
        // Signalled under the lock, like the reset in Read, so the event never disagrees with
        // the buffer for longer than one reader's look.
        if (wasEmpty && event != nullptr) event->Set();
    }
    Unlock();
    return k;
}

int32_t PCircBuffer::ReadAtLeast(void* data, int32_t least, int32_t n) {
    PMR_ASSERT(data != nullptr);
    PMR_ASSERT(least <= n);
    if (data == nullptr) return 0;
    uint8_t* to = static_cast<uint8_t*>(data);
    int32_t total = 0;
    // A least of 0 or less returns 0 at once.
    while (n > 0 && total < least) {
        Lock();
        if (used == 0) {
            const int32_t ended = closed;
            // The lock is released before the wait so the writer can take it; after the wait the
            // loop looks again.
            Unlock();
            PMR_ASSERT(event != nullptr);  // an unshared buffer is read only while it holds bytes
            if (ended != 0 || event == nullptr) break;
            event->Wait();
            continue;
        }
        // Takes everything held, up to n, not only least.
        const int32_t k = Min(n, used);
        CopyOut(to, k);
        used -= k;
        if (used == 0) {
            // Rewinding on empty keeps the next copies from wrapping, and the reset makes the next
            // wait block until a write sets the event.
            readPosition = 0;
            writePosition = 0;
            if (event != nullptr) event->Reset();
        }
        Unlock();
        total += k;
        to += k;
        n -= k;
        // Unshared, one pass is all.
        if (event == nullptr) break;
    }
    return total;
}

void PCircBuffer::Close() {
    Lock();
    closed = 1;
    if (event != nullptr) event->Set();
    Unlock();
}
