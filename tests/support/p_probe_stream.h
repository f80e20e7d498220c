// ProbeStream: a seekable leaf stream over a byte vector whose reads, writes and size reporting
// can be limited, to show how callers cope with short counts, unknown sizes, full streams and
// failing layers. It records the count asked by every read and offered by every write.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "p_result.h"
#include "p_stream.h"

class ProbeStream final : public PStream {
  public:
    ProbeStream() = default;
    explicit ProbeStream(std::vector<uint8_t> initial) : bytes(std::move(initial)) {}

    // Limits for the next operations.
    int32_t maxPerRead = INT32_MAX;   // a read delivers at most this many bytes
    int32_t maxPerWrite = INT32_MAX;  // a write takes at most this many bytes
    int32_t capacity = INT32_MAX;     // the stream never grows beyond this
    bool sizeKnown = true;            // GetInfo's size, or -1
    int32_t readError = kOk;          // answered by Read (after delivering failAfter bytes)
    int32_t failAfter = 0;            // bytes a failing Read still delivers first
    int32_t writeError = kOk;         // answered by Write, which then takes nothing
    bool dryAtEnd = false;            // at the end answer 0 with nothing instead of 212
    bool seekable = true;             // false: Seek answers 100 and does not move
    bool tells = true;                // false: Tell answers -1, as a filter does

    std::vector<uint8_t> bytes;
    int32_t position = 0;
    std::vector<int32_t> readSizes;   // the count asked by every Read
    std::vector<int32_t> writeSizes;  // the count offered by every Write
    int32_t releases = 0;

    PSource* GetSource() override { return nullptr; }
    int32_t GetInfo(PStreamInfo* info) override {
        *info = {1, 1, sizeKnown ? static_cast<int32_t>(bytes.size()) : -1};
        return kOk;
    }
    int32_t SetUnderlying(PStream*) override { return kAbsent; }
    PStream* GetUnderlying() override { return nullptr; }
    int32_t Flush() override { return kOk; }
    int32_t Seek(int32_t offset, int32_t origin) override {
        if (!seekable) return kAbsent;
        const int64_t base = origin == 0 ? 0 : origin == 1 ? bytes.size() : position;
        position = static_cast<int32_t>(
            std::clamp<int64_t>(base + offset, 0, static_cast<int64_t>(bytes.size())));
        return kOk;
    }
    int32_t Tell() override { return tells ? position : -1; }
    void Release() override { ++releases; }

    int32_t Read(void* buffer, int32_t count, int32_t* delivered) override {
        readSizes.push_back(count);
        *delivered = 0;
        const int64_t left = static_cast<int64_t>(bytes.size()) - position;
        int32_t k = static_cast<int32_t>(std::min<int64_t>({count, maxPerRead, left}));
        if (readError != kOk) k = std::min(k, failAfter);
        if (k > 0) {
            std::memcpy(buffer, bytes.data() + position, k);
            position += k;
            *delivered = k;
        }
        if (readError != kOk) return readError;
        return count > 0 && k == 0 && !dryAtEnd ? kEndOfData : kOk;
    }
    int32_t Write(const void* buffer, int32_t count, int32_t* taken) override {
        writeSizes.push_back(count);
        *taken = 0;
        if (writeError != kOk) return writeError;
        const int64_t room = static_cast<int64_t>(capacity) - position;
        const int32_t k = static_cast<int32_t>(std::min<int64_t>({count, maxPerWrite, room}));
        if (k <= 0) return kOk;
        if (bytes.size() < static_cast<size_t>(position) + k) bytes.resize(position + k);
        std::memcpy(bytes.data() + position, buffer, k);
        position += k;
        *taken = k;
        return kOk;
    }
};
