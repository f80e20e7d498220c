// ByteObjStream: a little-endian typed stream over a byte vector, for testing stored bodies
// without the library's typed stream. Writes append; reads take from `position` and answer 212
// when the bytes end first. `failingWrite` makes the write of that index (0-based) answer 210.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "c_str.h"
#include "p_result.h"
#include "p_stream.h"

// Writes always append to the end of data and reads take from position, so one object can be
// filled and then read back without rewinding.
class ByteObjStream final : public PObjStream {
  public:
    std::vector<uint8_t> data;
    size_t position = 0;
    // Matched against the write counter before it is bumped. For example, with 1, the first
    // WriteBytes succeeds, the second answers kWriteFailed and appends nothing, and the third
    // succeeds. With -1 nothing ever matches.
    int failingWrite = -1;
    // Counts every WriteBytes call, failed ones included. A typed write makes one call, and
    // WriteStr makes one or two.
    int writes = 0;

    PSource* GetSource() override { return nullptr; }
    int32_t GetInfo(PStreamInfo* info) override {
        *info = {1, 0, static_cast<int32_t>(data.size())};
        return kOk;
    }
    int32_t SetUnderlying(PStream*) override { return kAbsent; }
    PStream* GetUnderlying() override { return nullptr; }
    int32_t Flush() override { return kOk; }
    // Nothing moves here: position changes only through reads.
    int32_t Seek(int32_t, int32_t) override { return kOk; }
    int32_t Tell() override { return static_cast<int32_t>(position); }
    void Release() override {}

    int32_t WriteBytes(const void* p, int32_t n) override {
        // The index is counted before the check, so a failed write still uses up its number.
        if (writes++ == failingWrite) return kWriteFailed;
        const uint8_t* b = static_cast<const uint8_t*>(p);
        data.insert(data.end(), b, b + n);
        return kOk;
    }
    // A bool is stored as a 4-byte int of 0 or 1, which ReadBool reads back the same way.
    int32_t WriteBool(int32_t flag) override { return WriteInt(flag != 0 ? 1 : 0); }
    int32_t WriteChar(char c) override { return WriteBytes(&c, 1); }
    int32_t WriteShort(int16_t v) override { return WriteBytes(&v, 2); }
    int32_t WriteInt(int32_t v) override { return WriteBytes(&v, 4); }
    int32_t WriteLong(int32_t v) override { return WriteBytes(&v, 4); }
    int32_t WriteUShort(uint16_t v) override { return WriteBytes(&v, 2); }
    int32_t WriteUInt(uint32_t v) override { return WriteBytes(&v, 4); }
    int32_t WriteULong(uint32_t v) override { return WriteBytes(&v, 4); }
    int32_t WriteFloat(float v) override { return WriteBytes(&v, 4); }
    int32_t WriteStr(const PStr& s) override {
        const int32_t r = WriteShort(s.Length());
        // The 2-byte length goes first, then the text with no terminator. For example, "abc" gives
        // 03 00 'a' 'b' 'c' in two writes, while an empty string writes only the length, in one
        // write.
        return r != kOk || s.Length() == 0 ? r : WriteBytes(s.Text(), s.Length());
    }

    int32_t ReadBytes(void* p, int32_t n) override {
        // The check subtracts rather than adds, and position never passes data.size(). A short or
        // negative request copies nothing and leaves position as it was.
        if (n < 0 || data.size() - position < static_cast<size_t>(n)) return kEndOfData;
        if (n > 0) std::memcpy(p, data.data() + position, n);
        position += n;
        return kOk;
    }
    int32_t ReadBool(int32_t* flag) override {
        const int32_t r = ReadInt(flag);
        // Any nonzero stored int reads back as 1.
        if (r == kOk) *flag = *flag != 0 ? 1 : 0;
        return r;
    }
    int32_t ReadChar(char* c) override { return ReadBytes(c, 1); }
    int32_t ReadShort(int16_t* v) override { return ReadBytes(v, 2); }
    int32_t ReadInt(int32_t* v) override { return ReadBytes(v, 4); }
    int32_t ReadLong(int32_t* v) override { return ReadBytes(v, 4); }
    int32_t ReadUShort(uint16_t* v) override { return ReadBytes(v, 2); }
    int32_t ReadUInt(uint32_t* v) override { return ReadBytes(v, 4); }
    int32_t ReadULong(uint32_t* v) override { return ReadBytes(v, 4); }
    int32_t ReadFloat(float* v) override { return ReadBytes(v, 4); }
    int32_t ReadStr(PStr& s) override {
        int16_t n = 0;
        int32_t r = ReadShort(&n);
        // A zero length answers kOk and leaves s unchanged.
        if (r != kOk || n <= 0) return r;
        std::vector<char> text(n);
        // s is assigned only when all n bytes are there. Otherwise the length stays consumed and s
        // keeps its old value.
        if ((r = ReadBytes(text.data(), n)) == kOk) s = PStr(text.data(), n);
        return r;
    }

    // Appends stored words in the stream's byte order, to build bodies by hand.
    ByteObjStream& Int(int32_t v) {
        // The chaining helpers drop the write result, but they still advance the write counter.
        WriteInt(v);
        return *this;
    }
    ByteObjStream& Short(int16_t v) {
        WriteShort(v);
        return *this;
    }
    ByteObjStream& Bytes(const char* text) {
        // No length prefix and no terminator are written, unlike WriteStr.
        WriteBytes(text, static_cast<int32_t>(std::strlen(text)));
        return *this;
    }
};
