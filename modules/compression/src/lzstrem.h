// PZLibStream: the zlib filter stream. A compressing stream deflates what is written through it
// into its lower stream and finishes the zlib stream when it is released; a decompressing one
// inflates what it draws from its lower stream. One 2048-byte transfer buffer carries every byte
// between zlib and the lower stream.
#pragma once

#include <cstdint>

#include "p_comp.h"

struct z_stream_s;

class PZLibStream final : public PCompStream {
  public:
    // A new stream at the given level (-1 for zlib's default, or 1 to 9; decompressing streams
    // ignore it), or null when its record or buffer cannot be allocated. A zlib set-up that
    // fails shows up as 100 from the first Read or Write.
    static PZLibStream* Create(bool compressing, int level);

    PSource* GetSource() override;
    int32_t GetInfo(PStreamInfo* info) override;
    int32_t SetUnderlying(PStream* lower) override;
    PStream* GetUnderlying() override;
    int32_t Flush() override;
    int32_t Seek(int32_t offset, int32_t origin) override;
    int32_t Tell() override;
    void Release() override;
    int32_t Read(void* buf, int32_t n, int32_t* got) override;
    int32_t Write(const void* buf, int32_t n, int32_t* put) override;
    int32_t SaveParams(PObjStream* writer) override;
    int32_t GetModuleKind(int32_t out[2]) override;

    static constexpr int32_t kParamVersion = 1;
    static constexpr int32_t kDefaultLevel = -1;

  private:
    PZLibStream(bool compressing, int level);
    ~PZLibStream();

    // Hands the first count bytes of buffer to the lower stream. 0, the lower stream's error, or
    // 210 when it took fewer bytes than offered.
    int32_t PutBuffer(int32_t count);
    void WriteTail();

    PStream* lower = nullptr;  // not owned
    z_stream_s* zstream = nullptr;
    int32_t level;  // what SaveParams stores
    bool compressing;
    // Cleared when the stream is spent: by a failed Write (no further output, no tail) or by a
    // Read that found the compressed data damaged or cut short.
    bool ok = true;
    bool atEnd = false;  // the compressed data have ended: every further Read answers 212
    uint8_t* buffer = nullptr;
    int32_t bufferSize = 0;
};
