/*
 * Implements the byte stream over one POsFile, tracking its own int32_t position beside the
 * file's. Read and Write clamp each request with Representable so the position cannot pass
 * INT32_MAX, and they advance it by what the file reports. Seek checks the target before moving
 * the file and updates the position only when the file succeeds. Release goes through the source's
 * CloseStream while the source is alive, or deletes the stream itself once it has been cut loose.
 * Either way, the destructor releases the file.
 */
#include "i_strm.h"

#include <cstdint>

#include "i_src.h"
#include "p_result.h"
#include "posal.h"

namespace {
// POsFile::Seek whence values.
constexpr int32_t kFromStart = 0;
constexpr int32_t kFromCurrent = 2;

// How many of `count` bytes fit before the position would pass the largest int32_t.
int32_t Representable(int32_t position, int32_t count) {
    // Widening to int64_t keeps INT32_MAX - position from overflowing. For example, position
    // 2147483640 and count 100 give 7.
    return static_cast<int32_t>(Min<int64_t>(count, int64_t{INT32_MAX} - position));
}
}  // namespace

PDDomFilesysStream::PDDomFilesysStream(PDDomFilesysSrc* source, POsFile* file, bool writable,
                                       bool randomAccess)
    : source(source), file(file), writable(writable), randomAccess(randomAccess) {
    PMR_ASSERT(source != nullptr && file != nullptr);
}

PDDomFilesysStream::~PDDomFilesysStream() { file->Release(); }

PSource* PDDomFilesysStream::GetSource() { return source; }

int32_t PDDomFilesysStream::GetInfo(PStreamInfo* info) {
    PMR_ASSERT(info != nullptr);
    if (info == nullptr) return kOk;
    int32_t size = 0;
    file->GetSize(&size);
    *info = PStreamInfo{writable ? 1 : 0, randomAccess ? 1 : 0, size};
    return kOk;
}

int32_t PDDomFilesysStream::SetUnderlying(PStream*) { return kAbsent; }

PStream* PDDomFilesysStream::GetUnderlying() { return nullptr; }

int32_t PDDomFilesysStream::Flush() { return file->Flush(); }

int32_t PDDomFilesysStream::Seek(int32_t offset, int32_t origin) {
    int64_t target = 0;
    if (origin == kFromStart) {
        target = offset;
    } else if (origin == kFromCurrent) {
        // The sum is taken in int64_t, so position 2147483000 plus offset 1000 is seen as
        // 2147484000, above INT32_MAX, instead of wrapping.
        target = int64_t{position} + offset;
    } else {
        PMR_ASSERT(false);  // from the end is not offered
        return 0;
    }
    // A position the stream cannot tell is refused before the file moves.
    if (target < 0 || target > INT32_MAX) return 0;
    // The position changes only after the file has moved, so a failed file seek leaves Tell
    // unchanged.
    if (file->Seek(origin, offset) == 0) return 0;
    position = static_cast<int32_t>(target);
    return 1;
}

int32_t PDDomFilesysStream::Tell() { return position; }

void PDDomFilesysStream::Release() {
    if (source != nullptr) {
        // CloseStream deletes this stream, so no member may be touched after it returns.
        source->CloseStream(this);
    } else {
        delete this;
    }
}

int32_t PDDomFilesysStream::Read(void* buffer, int32_t count, int32_t* delivered) {
    PMR_ASSERT(delivered != nullptr && count >= 0 && (buffer != nullptr || count == 0));
    int32_t got = 0;
    int32_t result = kOk;
    if (buffer != nullptr && count > 0) {
        const int32_t asked = Representable(position, count);
        // At position INT32_MAX, asked is 0 and the file is not read. got stays 0 and result kOk,
        // so the call answers end of data.
        if (asked > 0) result = file->Read(buffer, asked, &got);
        if (got > 0) {
            position += got;
        } else if (result == kOk) {
            result = kEndOfData;
        }
    }
    if (delivered != nullptr) *delivered = got;
    return result;
}

int32_t PDDomFilesysStream::Write(const void* buffer, int32_t count, int32_t* taken) {
    PMR_ASSERT(taken != nullptr && count >= 0 && (buffer != nullptr || count == 0));
    int32_t put = 0;
    int32_t result = kOk;
    if (buffer != nullptr && count > 0) {
        const int32_t offered = Representable(position, count);
        // At INT32_MAX nothing can be offered, so the write fails without touching the file.
        result = offered > 0 ? file->Write(buffer, offered, &put) : kWriteFailed;
        // Advances by the bytes the file took even when its result reports failure, so a partial
        // write still moves the position.
        position += put;
    }
    if (taken != nullptr) *taken = put;
    return result;
}
