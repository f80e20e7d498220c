// FaultStream: a stream over a lower stream that counts its transfers (Read, Write and Flush)
// and makes the Nth one fail, once or from then on, with a result code or a short transfer. A
// fault loop first runs an operation cleanly to learn how many transfers it makes, then once
// for every N below that count. Seeks, Tell and GetInfo pass straight through and are not
// counted: a stream's seek answer is not a code its callers can rely on (an OS file answers 1
// for success).
#pragma once

#include <cstdint>

#include "p_result.h"
#include "p_stream.h"

// The fault that delivers or takes half of the bytes asked (none of 1) and answers 0.
constexpr int32_t kShortTransfer = -1;

class FaultStream final : public PStream {
  public:
    // lower is not owned; Release only counts.
    explicit FaultStream(PStream* lower) : lower(lower) {}

    // Transfer number at (0-based) fails with fault (a result code or kShortTransfer); with
    // persistent every later transfer fails the same way. A negative at disarms.
    void FailAt(int64_t at, int32_t fault, bool persistent) {
        failAt = at;
        this->fault = fault;
        this->persistent = persistent;
    }

    int64_t transfers = 0;  // Read, Write and Flush calls so far
    int64_t faults = 0;     // how many of them failed
    int releases = 0;

    PSource* GetSource() override { return lower->GetSource(); }
    int32_t GetInfo(PStreamInfo* info) override { return lower->GetInfo(info); }
    // It stands for the host's stream, the bottom of any chain it joins: filters that a load or
    // save inserts above the bottom go above it, so their own transfers are the ones failed.
    int32_t SetUnderlying(PStream*) override { return kAbsent; }
    PStream* GetUnderlying() override { return nullptr; }
    PStream* Lower() const { return lower; }
    int32_t Seek(int32_t offset, int32_t origin) override { return lower->Seek(offset, origin); }
    int32_t Tell() override { return lower->Tell(); }
    void Release() override { ++releases; }

    int32_t Flush() override {
        if (Failing()) return fault == kShortTransfer ? kOk : fault;
        return lower->Flush();
    }
    int32_t Read(void* buffer, int32_t count, int32_t* delivered) override {
        *delivered = 0;
        if (!Failing()) return lower->Read(buffer, count, delivered);
        if (fault != kShortTransfer) return fault;
        return count / 2 > 0 ? lower->Read(buffer, count / 2, delivered) : kOk;
    }
    int32_t Write(const void* buffer, int32_t count, int32_t* taken) override {
        *taken = 0;
        if (!Failing()) return lower->Write(buffer, count, taken);
        if (fault != kShortTransfer) return fault;
        return count / 2 > 0 ? lower->Write(buffer, count / 2, taken) : kOk;
    }

  private:
    // Counts a transfer; true when it is to fail.
    bool Failing() {
        const int64_t index = transfers++;
        const bool fails = failAt >= 0 && (index == failAt || (persistent && index > failAt));
        faults += fails ? 1 : 0;
        return fails;
    }

    PStream* lower;
    int64_t failAt = -1;
    int32_t fault = kOk;
    bool persistent = false;
};
