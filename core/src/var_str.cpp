/*
 * Implements three byte streams and the copy helpers built on them. PMemStream reads and writes a
 * fixed buffer, and PTmpStream forwards to a temporary OS file while keeping its own position.
 * PLmtStream passes transfers to a lower stream but stops at a byte limit counted from where lower
 * stood at construction. The memory stream and the window share BoundedSeek, so their seeks clamp
 * instead of failing. WriteAll, ReadAll and CopyStream repeat short transfers and treat a step
 * that moves nothing as an error, so they cannot spin forever.
 */
#include "var_str.h"

#include <new>

#include "i_eng.h"
#include "p_base.h"
#include "p_result.h"
#include "posal.h"
#include "pt_ary.h"

namespace {

// CopyStream's piece size.
constexpr int32_t kCopyPiece = 1024;

// NewFile flags: random access, temporary (removed when closed).
constexpr int32_t kTempFileFlags = 3;

// The position a Seek of a bounded stream (memory, window) reaches: origin 0 from the start,
// 2 from the position, any other counts back from the end; clamped into 0 to end.
int32_t BoundedSeek(int32_t position, int32_t end, int32_t offset, int32_t origin) {
    // The sum is 64-bit so it cannot wrap: position 2,000,000,000 plus offset 500,000,000 clamps
    // to end instead of turning negative. With end 50 and position 10, origin 2 with offset -20
    // reaches -10 and clamps to 0; origin 1 with offset 5 gives 45.
    int64_t target;
    if (origin == 0) {
        target = offset;
    } else if (origin == 2) {
        target = int64_t{position} + offset;
    } else {
        target = int64_t{end} - offset;
    }
    return static_cast<int32_t>(Min<int64_t>(Max<int64_t>(target, 0), end));
}

}  // namespace

// ---- PMemStream

PMemStream::PMemStream(int32_t size) {
    PMR_ASSERT(size >= 0);
    if (size <= 0) return;
    buffer = new (std::nothrow) uint8_t[size];
    // The size is set only after new succeeds, so a failed allocation leaves size 0 and every read
    // and write sees no room.
    if (buffer != nullptr) this->size = size;
}

// A null buffer forces size 0, so no read or write can touch it.
PMemStream::PMemStream(uint8_t* buffer, int32_t size)
    : buffer(buffer), size(buffer != nullptr ? size : 0) {
    PMR_ASSERT(size >= 0 && (buffer != nullptr || size == 0));
}

PMemStream::~PMemStream() { delete[] buffer; }

PSource* PMemStream::GetSource() { return nullptr; }

int32_t PMemStream::GetInfo(PStreamInfo* info) {
    *info = {1, 1, size};
    return kOk;
}

int32_t PMemStream::SetUnderlying(PStream*) { return kAbsent; }
PStream* PMemStream::GetUnderlying() { return nullptr; }
int32_t PMemStream::Flush() { return kOk; }

int32_t PMemStream::Seek(int32_t offset, int32_t origin) {
    position = BoundedSeek(position, size, offset, origin);
    return kOk;
}

int32_t PMemStream::Tell() { return position; }

void PMemStream::Release() { delete this; }

int32_t PMemStream::Read(void* out, int32_t count, int32_t* delivered) {
    PMR_ASSERT(out != nullptr && count > 0);
    const int32_t k = Max(Min(count, size - position), 0);
    *delivered = 0;
    // For size 8, position 5 and count 10, k is 3. A count of 0 or less, which is reachable when
    // asserts are off, answers kOk with nothing delivered. A positive count at the end answers
    // end-of-data.
    if (k == 0) return count > 0 ? kEndOfData : kOk;
    if (out == nullptr) return kAbsent;
    GetGlobalOsal()->MemCopy(out, buffer + position, k);
    *delivered = k;
    position += k;
    return kOk;
}

int32_t PMemStream::Write(const void* in, int32_t count, int32_t* taken) {
    PMR_ASSERT(in != nullptr && count > 0);
    const int32_t k = Max(Min(count, size - position), 0);
    *taken = 0;
    // A full buffer takes nothing yet answers kOk; WriteAll turns that zero take into a write
    // failure.
    if (k == 0) return kOk;
    if (in == nullptr) return kAbsent;
    GetGlobalOsal()->MemCopy(buffer + position, in, k);
    *taken = k;
    position += k;
    return kOk;
}

// ---- PTmpStream

PTmpStream::PTmpStream() { file = GetGlobalOsal()->NewFile(name, kTempFileFlags); }

PTmpStream::~PTmpStream() {
    if (file != nullptr) file->Release();
}

PSource* PTmpStream::GetSource() { return nullptr; }

int32_t PTmpStream::GetInfo(PStreamInfo* info) {
    PMR_ASSERT(file != nullptr);
    if (file == nullptr) return kAbsent;
    int32_t fileSize = 0;
    file->GetSize(&fileSize);
    *info = {1, 1, fileSize};
    return kOk;
}

int32_t PTmpStream::SetUnderlying(PStream*) { return kAbsent; }
PStream* PTmpStream::GetUnderlying() { return nullptr; }

int32_t PTmpStream::Flush() {
    PMR_ASSERT(file != nullptr);
    return file != nullptr ? file->Flush() : kAbsent;
}

int32_t PTmpStream::Seek(int32_t offset, int32_t origin) {
    PMR_ASSERT(file != nullptr);
    PMR_ASSERT(origin == 0 || origin == 2);
    // Here 0 means failure, following the file's seek convention rather than kOk.
    if (file == nullptr || (origin != 0 && origin != 2)) return 0;
    const int64_t target = origin == 0 ? int64_t{offset} : int64_t{position} + offset;
    // The check runs before the file moves, so the tracked position always fits in 32 bits.
    if (target < 0 || target > INT32_MAX) return 0;
    // The file's Seek takes the origin first. The tracked position changes only on answer 1, so
    // after a failed seek Tell still reports the old spot.
    const int32_t answer = file->Seek(origin, offset);
    if (answer == 1) position = static_cast<int32_t>(target);
    return answer;
}

int32_t PTmpStream::Tell() { return position; }

void PTmpStream::Release() { delete this; }

int32_t PTmpStream::Read(void* out, int32_t count, int32_t* delivered) {
    PMR_ASSERT(file != nullptr);
    PMR_ASSERT(out != nullptr && count >= 1);
    *delivered = 0;
    if (file == nullptr) return kReadFailed;
    if (count < 1) return kOk;
    if (out == nullptr) return kAbsent;
    int32_t got = 0;
    const int32_t rc = file->Read(out, count, &got);
    if (rc != kOk) return rc;
    // A file read that succeeded but delivered nothing means the file has ended.
    if (got <= 0) return kEndOfData;
    *delivered = got;
    position += got;
    return kOk;
}

int32_t PTmpStream::Write(const void* in, int32_t count, int32_t* taken) {
    PMR_ASSERT(file != nullptr);
    PMR_ASSERT(in != nullptr && count >= 1);
    *taken = 0;
    if (file == nullptr) return kWriteFailed;
    if (count < 1) return kOk;
    if (in == nullptr) return kAbsent;
    // Positions are 32-bit signed: a write that would carry the position past them is refused.
    if (int64_t{position} + count > INT32_MAX) return kWriteFailed;
    int32_t written = 0;
    const int32_t rc = file->Write(in, count, &written);
    *taken = written;
    // taken reports what the file wrote even on failure, but the position only advances on kOk.
    if (rc == kOk) position += written;
    return rc;
}

// ---- PLmtStream

PLmtStream::PLmtStream(PStream* lower, int32_t limit, int32_t owns)
    : lower(lower), limit(Max(limit, 0)), start(0), owns(owns) {
    PMR_ASSERT(lower != nullptr);
    PMR_ASSERT(limit >= 0);
    // start is the window's byte 0 in lower. A negative Tell is kept as it is, and Seek later
    // refuses to move the window.
    if (lower != nullptr) start = lower->Tell();
}

PLmtStream::~PLmtStream() {
    if (owns == 1 && lower != nullptr) lower->Release();
}

PSource* PLmtStream::GetSource() { return lower != nullptr ? lower->GetSource() : nullptr; }

int32_t PLmtStream::GetInfo(PStreamInfo* info) {
    if (lower == nullptr) return kAbsent;
    const int32_t rc = lower->GetInfo(info);
    // A lower stream that cannot tell its size (a filter) still shows no more than the limit.
    info->size = info->size < 0 ? limit : Min(info->size, limit);
    return rc;
}

int32_t PLmtStream::SetUnderlying(PStream* newLower) {
    PMR_ASSERT(lower == nullptr);
    lower = newLower;
    return kOk;
}

PStream* PLmtStream::GetUnderlying() { return lower; }

int32_t PLmtStream::Flush() { return lower != nullptr ? lower->Flush() : kAbsent; }

int32_t PLmtStream::Seek(int32_t offset, int32_t origin) {
    const int32_t target = BoundedSeek(position, limit, offset, origin);
    if (lower == nullptr) return kAbsent;
    // A lower stream that could not tell where it stood (a filter) cannot be positioned: the
    // window stays where its reads brought it.
    if (start < 0) return target == position ? kOk : kAbsent;
    // Example: start 100, limit 50, Seek(30, 0) gives target 30 and asks lower for 130. The 64-bit
    // sum keeps start + target from wrapping.
    const int64_t at = int64_t{start} + target;
    if (at > INT32_MAX) return kAbsent;
    const int32_t answer = lower->Seek(static_cast<int32_t>(at), 0);
    // The window stands where the lower stream does, which a refused seek has not moved.
    const int64_t now = int64_t{lower->Tell()} - start;
    // If lower refused and stayed at 120, now is 20 and the window reports 20. A reported place
    // outside 0 to limit falls back to target.
    position = now >= 0 && now <= limit ? static_cast<int32_t>(now) : target;
    return answer;
}

int32_t PLmtStream::Tell() { return position; }

void PLmtStream::Release() { delete this; }

int32_t PLmtStream::Read(void* out, int32_t count, int32_t* delivered) {
    *delivered = 0;
    // With limit 50, position 40 and count 20, c is 10. A used-up window gives c 0.
    const int32_t c = Min(count, limit - position);
    if (c <= 0) return count > 0 ? kEndOfData : kOk;
    if (lower == nullptr) return kEndOfData;
    int32_t got = 0;
    const int32_t rc = lower->Read(out, c, &got);
    // Clamping keeps a lower stream that reports more than c, or a negative count, from carrying
    // position past the limit or backwards.
    got = Max(Min(got, c), 0);
    // What came was consumed from lower, so the window moves past it even when lower then
    // failed; otherwise the window and lower would disagree on where they stand.
    position += got;
    *delivered = got;
    // A lower error with nothing delivered is reported as end-of-data.
    if (rc != kOk && got == 0) return kEndOfData;
    return rc;
}

int32_t PLmtStream::Write(const void* in, int32_t count, int32_t* taken) {
    *taken = 0;
    if (count <= 0) return kOk;
    const int32_t c = Min(count, limit - position);
    // A full window answers 210, unlike the memory stream's zero-take kOk.
    if (c < 1) return kWriteFailed;
    if (lower == nullptr) return kWriteFailed;
    int32_t took = 0;
    const int32_t rc = lower->Write(in, c, &took);
    took = Max(Min(took, c), 0);
    position += took;
    *taken = took;
    if (rc != kOk) return rc;
    // A take clipped by the limit also answers 210: with limit 50, position 40 and count 20, ten
    // bytes are written, taken is 10 and the answer is 210.
    return took < count ? kWriteFailed : kOk;
}

// ---- copying

int32_t WriteAll(PStream* stream, const void* data, int32_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
        int32_t taken = 0;
        const int32_t rc = stream->Write(p, count, &taken);
        if (rc != kOk) return rc;
        // A zero take would loop forever, and more than count would push count below zero and p
        // past the data.
        if (taken <= 0 || taken > count) return kWriteFailed;
        p += taken;
        count -= taken;
    }
    return kOk;
}

int32_t ReadAll(PStream* stream, void* data, int32_t count) {
    uint8_t* p = static_cast<uint8_t*>(data);
    while (count > 0) {
        int32_t delivered = 0;
        const int32_t rc = stream->Read(p, count, &delivered);
        if (rc != kOk) return rc;
        // The same guard applies to reads: zero or more than asked stops the loop with
        // end-of-data.
        if (delivered <= 0 || delivered > count) return kEndOfData;
        p += delivered;
        count -= delivered;
    }
    return kOk;
}

int32_t CopyStream(PStream* destination, PStream* source, int32_t count) {
    // The piece is a fixed 1024-byte stack buffer. A count of 0 or less copies nothing and answers
    // kOk.
    uint8_t piece[kCopyPiece];
    while (count > 0) {
        int32_t delivered = 0;
        const int32_t rc = source->Read(piece, Min(count, kCopyPiece), &delivered);
        if (rc != kOk) return rc;
        // A delivery of nothing, or of more than was asked, stops the loop; the count still owed
        // then decides the answer below.
        if (delivered <= 0 || delivered > Min(count, kCopyPiece)) break;
        if (destination != nullptr) {
            const int32_t wrc = WriteAll(destination, piece, delivered);
            if (wrc != kOk) return wrc;
        }
        count -= delivered;
    }
    // Example: count 3000, and the source delivers 1024, then 1024, then nothing. count is left at
    // 952 and the answer is kAbsent.
    return count != 0 ? kAbsent : kOk;
}
