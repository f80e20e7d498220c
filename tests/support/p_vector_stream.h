// VectorStream: a leaf stream over a growing byte vector, for testing filter streams. Writes
// append, reads take from the front. Its knobs make it fail, end early or take fewer bytes than
// offered, and it counts the calls it receives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "p_result.h"
#include "p_stream.h"

class VectorStream final : public PStream {
  public:
    std::vector<uint8_t> data;
    size_t position = 0;
    int32_t readChunk = INT32_MAX;
    int32_t readError = kOk;  // answered by every Read once readErrorsLeft > 0
    int readErrorsLeft = 0;
    bool endAsEmptyRead = false;  // at the end answer 0 with no bytes instead of 212
    int32_t writeError = kOk;     // answered by Write number failingWrite (0-based)
    int failingWrite = -1;
    int32_t writeShortBy = 0;  // bytes that a failing write leaves untaken, answering 0
    int32_t flushResult = kOk;
    int reads = 0;
    int writes = 0;
    int32_t largestWrite = 0;

    // A recognisable source that filters must pass on.
    PSource* GetSource() override { return reinterpret_cast<PSource*>(this); }
    int32_t GetInfo(PStreamInfo* info) override {
        *info = {1, 0, static_cast<int32_t>(data.size())};
        return kOk;
    }
    int32_t SetUnderlying(PStream*) override { return kAbsent; }
    PStream* GetUnderlying() override { return nullptr; }
    int32_t Flush() override { return flushResult; }
    int32_t Seek(int32_t, int32_t) override { return kOk; }
    int32_t Tell() override { return static_cast<int32_t>(position); }
    void Release() override {}

    int32_t Read(void* buf, int32_t n, int32_t* got) override {
        ++reads;
        if (readErrorsLeft > 0) {
            --readErrorsLeft;
            return readError;
        }
        const size_t k = std::min(
            {static_cast<size_t>(n), static_cast<size_t>(readChunk), data.size() - position});
        if (k == 0 && !endAsEmptyRead) return kEndOfData;
        if (k > 0) std::memcpy(buf, data.data() + position, k);
        position += k;
        *got = static_cast<int32_t>(k);
        return kOk;
    }

    int32_t Write(const void* buf, int32_t n, int32_t* put) override {
        const int index = writes++;
        largestWrite = std::max(largestWrite, n);
        int32_t taken = n;
        if (index == failingWrite) {
            if (writeError != kOk) return writeError;
            taken = std::max(0, n - writeShortBy);
        }
        const uint8_t* bytes = static_cast<const uint8_t*>(buf);
        data.insert(data.end(), bytes, bytes + taken);
        *put = taken;
        return kOk;
    }
};
