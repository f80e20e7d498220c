/*
 * Reads a block of a given length into a new buffer whose size follows the bytes that actually
 * arrive, so a forged length cannot force a large allocation. Remaining asks the stream for its
 * size and position; MayHold and ReadNewBlock both use it. When the size is known, a length beyond
 * it is refused before anything is allocated. Otherwise the buffer starts at 64 KiB and grows by
 * doubling after each piece is read.
 */
#include "c_readblk.h"

#include <cstring>
#include <new>

#include "p_result.h"
#include "p_stream.h"
#include "pt_ary.h"

namespace {

// The first piece of a block whose stream cannot tell its size; each later piece doubles it.
constexpr int32_t kFirstPiece = 64 * 1024;

// What r still holds from its position, or -1 when it cannot tell.
int64_t Remaining(PObjStream* r) {
    PStreamInfo info{};
    const int32_t at = r->Tell();
    if (r->GetInfo(&info) != kOk || info.size < 0 || at < 0) return -1;
    return Max<int64_t>(int64_t{info.size} - at, 0);
}

}  // namespace

int32_t MayHold(PObjStream* r, int32_t length) {
    const int64_t remaining = Remaining(r);
    return remaining < 0 || length <= remaining ? 1 : 0;
}

int32_t ReadNewBlock(PObjStream* r, int32_t length, uint8_t** out) {
    if (length < 1) return kAbsent;
    const int64_t remaining = Remaining(r);
    if (remaining >= 0 && length > remaining) return kEndOfData;
    // Example with the size unknown and length 200000: pieces of 65536, then 131072, then 200000
    // (the doubled 262144 is capped at the length).
    int32_t capacity = remaining >= 0 ? length : Min(length, kFirstPiece);
    uint8_t* block = new (std::nothrow) uint8_t[capacity];
    if (block == nullptr) return kAbsent;
    int32_t filled = 0;
    for (;;) {
        const int32_t rc = r->ReadBytes(block + filled, capacity - filled);
        if (rc != kOk) {
            delete[] block;
            return rc;
        }
        // A successful ReadBytes fills the buffer to its end, so filled is always the current
        // capacity.
        filled = capacity;
        if (filled == length) break;
        const int32_t grown = static_cast<int32_t>(Min<int64_t>(int64_t{capacity} * 2, length));
        uint8_t* bigger = new (std::nothrow) uint8_t[grown];
        if (bigger == nullptr) {
            delete[] block;
            return kAbsent;
        }
        std::memcpy(bigger, block, filled);
        delete[] block;
        block = bigger;
        capacity = grown;
    }
    *out = block;
    return kOk;
}
