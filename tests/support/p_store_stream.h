// StoreStream: a seekable leaf stream over a byte vector that grows to take writes anywhere, as
// an adb's store does. It records every write as {position, count} and can be made to fail or
// to take only part of each write.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "p_result.h"
#include "p_stream.h"

class StoreStream final : public PStream {
  public:
    std::vector<uint8_t> bytes;
    int32_t position = 0;
    std::vector<std::pair<int32_t, int32_t>> writes;  // {position, count} per write taken
    int failingWrite = -1;                            // 0-based index of a write that fails
    int32_t writeError = kWriteFailed;
    int32_t maxPerWrite = INT32_MAX;  // a write takes at most this many bytes
    int32_t readError = kOk;          // answered by every Read when set

    PSource* GetSource() override { return nullptr; }
    int32_t GetInfo(PStreamInfo* info) override {
        *info = {1, 1, static_cast<int32_t>(bytes.size())};
        return kOk;
    }
    int32_t SetUnderlying(PStream*) override { return kAbsent; }
    PStream* GetUnderlying() override { return nullptr; }
    int32_t Flush() override { return kOk; }
    int32_t Seek(int32_t offset, int32_t origin) override {
        const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(bytes.size()) : position;
        position = static_cast<int32_t>(base + offset);
        return kOk;
    }
    int32_t Tell() override { return position; }
    void Release() override {}

    int32_t Read(void* buf, int32_t n, int32_t* got) override {
        *got = 0;
        if (readError != kOk) return readError;
        const int64_t left = std::max<int64_t>(0, int64_t(bytes.size()) - position);
        const int32_t k = static_cast<int32_t>(std::min<int64_t>(n, left));
        if (n > 0 && k == 0) return kEndOfData;
        if (k > 0) std::memcpy(buf, bytes.data() + position, k);
        position += k;
        *got = k;
        return kOk;
    }

    int32_t Write(const void* buf, int32_t n, int32_t* put) override {
        *put = 0;
        if (static_cast<int>(writes.size()) == failingWrite) return writeError;
        n = std::min(n, maxPerWrite);
        if (bytes.size() < size_t(position) + n) bytes.resize(size_t(position) + n);
        std::memcpy(bytes.data() + position, buf, n);
        writes.emplace_back(position, n);
        position += n;
        *put = n;
        return kOk;
    }

    // Fills [start, start + count) with one byte value, growing the store as needed.
    void Fill(int32_t start, int32_t count, uint8_t value) {
        if (bytes.size() < size_t(start) + count) bytes.resize(size_t(start) + count);
        std::fill(bytes.begin() + start, bytes.begin() + start + count, value);
    }
};
