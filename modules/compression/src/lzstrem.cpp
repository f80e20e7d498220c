#include "lzstrem.h"

#include <zlib.h>

#include <new>

#include "p_base.h"
#include "p_result.h"

namespace {
constexpr int32_t kBufferSize = 2048;
}  // namespace

PZLibStream* PZLibStream::Create(bool compressing, int level) {
    PZLibStream* stream = new (std::nothrow) PZLibStream(compressing, level);
    if (stream == nullptr) return nullptr;
    if (stream->zstream == nullptr || stream->buffer == nullptr) {
        delete stream;
        return nullptr;
    }
    return stream;
}

PZLibStream::PZLibStream(bool compressing, int level) : level(level), compressing(compressing) {
    zstream = new (std::nothrow) z_stream{};
    buffer = new (std::nothrow) uint8_t[kBufferSize];
    if (zstream == nullptr || buffer == nullptr) return;
    bufferSize = kBufferSize;
    // Null allocation callbacks and opaque word: zlib's own allocators.
    zstream->next_in = buffer;
    zstream->avail_in = 0;
    zstream->next_out = buffer;
    zstream->avail_out = kBufferSize;
    // A failed set-up leaves zlib without state; every later zlib call then answers
    // Z_STREAM_ERROR, which Read and Write turn into 100.
    if (compressing) {
        deflateInit(zstream, level);
    } else {
        inflateInit(zstream);
    }
}

PZLibStream::~PZLibStream() {
    if (zstream != nullptr && buffer != nullptr) {
        if (compressing) {
            if (ok && lower != nullptr) WriteTail();
            deflateEnd(zstream);
        } else {
            inflateEnd(zstream);
        }
    }
    delete[] buffer;
    delete zstream;
}

// Finishes the zlib stream. Nothing can report a failure here; a lower stream that refuses the
// bytes ends the tail, and the file is then incomplete.
void PZLibStream::WriteTail() {
    int z;
    do {
        zstream->next_out = buffer;
        zstream->avail_out = bufferSize;
        z = deflate(zstream, Z_FINISH);
        if (z != Z_OK && z != Z_STREAM_END) return;
        const int32_t produced = bufferSize - static_cast<int>(zstream->avail_out);
        if (produced > 0 && PutBuffer(produced) != kOk) return;
    } while (z == Z_OK);
}

int32_t PZLibStream::PutBuffer(int32_t count) {
    int32_t put = 0;
    const int32_t result = lower->Write(buffer, count, &put);
    if (result != kOk) return result;
    return put == count ? kOk : kWriteFailed;
}

PSource* PZLibStream::GetSource() {
    PMR_ASSERT(lower != nullptr);
    return lower != nullptr ? lower->GetSource() : nullptr;
}

int32_t PZLibStream::GetInfo(PStreamInfo* info) {
    info->writable = compressing ? 1 : 0;
    info->seekable = 0;
    info->size = -1;
    return kOk;
}

int32_t PZLibStream::SetUnderlying(PStream* newLower) {
    lower = newLower;
    return kOk;
}

PStream* PZLibStream::GetUnderlying() { return lower; }

// Compressed data that zlib still holds back stays there: only the finishing tail forces it
// out, since flushing deflate early would weaken the compression of a whole save.
int32_t PZLibStream::Flush() {
    PMR_ASSERT(lower != nullptr);
    return lower != nullptr ? lower->Flush() : kAbsent;
}

int32_t PZLibStream::Seek(int32_t, int32_t) { return kAbsent; }

int32_t PZLibStream::Tell() { return -1; }

void PZLibStream::Release() { delete this; }

int32_t PZLibStream::Read(void* buf, int32_t n, int32_t* got) {
    PMR_ASSERT(!compressing);
    PMR_ASSERT(lower != nullptr);
    PMR_ASSERT(n >= 0);
    if (compressing) return kNotImplemented;
    if (lower == nullptr || n < 0) return kAbsent;
    if (n == 0) {
        *got = 0;
        return kOk;
    }
    if (atEnd) return kEndOfData;
    if (!ok) return kAbsent;

    zstream->next_out = static_cast<Bytef*>(buf);
    zstream->avail_out = static_cast<uInt>(n);
    int32_t result = kOk;
    for (;;) {
        const int z = inflate(zstream, Z_PARTIAL_FLUSH);
        if (z == Z_STREAM_END) {
            atEnd = true;
            break;
        }
        if (z != Z_OK && z != Z_BUF_ERROR) {
            result = kAbsent;  // damaged data, or zlib without state
            break;
        }
        if (zstream->avail_out == 0) break;
        if (zstream->avail_in > 0) {
            // Input left and room left: zlib made progress and goes on, or it is stuck.
            if (z == Z_BUF_ERROR) {
                result = kAbsent;
                break;
            }
            continue;
        }
        int32_t m = 0;
        result = lower->Read(buffer, bufferSize, &m);
        if (result == kEndOfData || (result == kOk && m == 0)) {
            // The lower stream ended inside the compressed data: what was inflated is
            // delivered, and the end of data follows.
            atEnd = true;
            result = kOk;
            break;
        }
        if (result != kOk) return result;  // nothing consumed: the state stays as it was
        if (m < 0 || m > bufferSize) {
            result = kAbsent;
            break;
        }
        zstream->next_in = buffer;
        zstream->avail_in = static_cast<uInt>(m);
    }
    if (result != kOk) {
        ok = false;
        return result;
    }
    const int32_t produced = n - static_cast<int>(zstream->avail_out);
    if (produced == 0) return kEndOfData;
    *got = produced;
    return kOk;
}

int32_t PZLibStream::Write(const void* buf, int32_t n, int32_t* put) {
    PMR_ASSERT(compressing);
    PMR_ASSERT(lower != nullptr);
    PMR_ASSERT(n >= 0);
    if (!compressing) return kNotImplemented;
    if (lower == nullptr || n < 0) return kAbsent;
    if (!ok) return kWriteFailed;

    // zlib's input pointer is not const; deflate only reads through it.
    zstream->next_in = static_cast<Bytef*>(const_cast<void*>(buf));
    zstream->avail_in = static_cast<uInt>(n);
    zstream->next_out = buffer;
    zstream->avail_out = bufferSize;
    int32_t result = kOk;
    while (zstream->avail_in > 0) {
        if (deflate(zstream, Z_NO_FLUSH) != Z_OK) {
            result = kAbsent;
            break;
        }
        if (zstream->avail_out == 0) {
            result = PutBuffer(bufferSize);
            if (result != kOk) break;
            zstream->next_out = buffer;
            zstream->avail_out = bufferSize;
        }
    }
    const int32_t pending = bufferSize - static_cast<int>(zstream->avail_out);
    if (result == kOk && pending > 0) result = PutBuffer(pending);
    zstream->next_out = buffer;
    zstream->avail_out = bufferSize;
    if (result != kOk) {
        ok = false;
        return result;
    }
    *put = n;
    return kOk;
}

int32_t PZLibStream::SaveParams(PObjStream* writer) {
    int result = writer->WriteLong(kParamVersion);
    if (result == kOk) result = writer->WriteLong(level);
    return result;
}

int32_t PZLibStream::GetModuleKind(int32_t out[2]) {
    out[0] = kKindCompression;
    out[1] = kSubkindZLib;
    return kOk;
}
