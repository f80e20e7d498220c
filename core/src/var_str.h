// The small leaf and window streams that hold and move the bytes of stream-valued properties:
// PMemStream (a fixed-size memory buffer), PTmpStream (a temporary file that disappears when the
// stream is released), PLmtStream (a window of fixed length onto another stream), and
// CopyStream. None of them locks; each is used by one thread at a time.
//
// They live on the heap and end through Release.
#pragma once

#include <cstdint>

#include "c_str.h"
#include "p_stream.h"

class POsFile;

class PMemStream final : public PStream {
  public:
    // A buffer of size bytes (contents undefined), position 0. Size 0 is a valid empty stream; a
    // negative size is refused (debug report) and, like a buffer that cannot be allocated,
    // leaves a stream of size 0, which takes no bytes.
    explicit PMemStream(int32_t size);
    // Takes over buffer (allocated with new[], size bytes, or null with size 0), position 0.
    PMemStream(uint8_t* buffer, int32_t size);
    PMemStream(const PMemStream&) = delete;
    PMemStream& operator=(const PMemStream&) = delete;

    PSource* GetSource() override;
    // {1, 1, size}; 0.
    int32_t GetInfo(PStreamInfo* info) override;
    // A leaf: 100.
    int32_t SetUnderlying(PStream* lower) override;
    PStream* GetUnderlying() override;
    int32_t Flush() override;
    // Origin 0 sets the position to offset, 2 adds offset to it, any other sets it to
    // size - offset; then clamped into 0 to size. Answers 0.
    int32_t Seek(int32_t offset, int32_t origin) override;
    int32_t Tell() override;
    // Frees the buffer and the stream.
    void Release() override;
    // Up to count bytes from the position; 212 when count is above 0 and none are left.
    int32_t Read(void* buffer, int32_t count, int32_t* delivered) override;
    // Up to count bytes, as many as fit before the end; answers 0 also for a short take. The
    // stream never grows.
    int32_t Write(const void* buffer, int32_t count, int32_t* taken) override;

  private:
    ~PMemStream();

    uint8_t* buffer = nullptr;
    int32_t size = 0;
    int32_t position = 0;
};

class PTmpStream final : public PStream {
  public:
    // Asks the OS layer for a temporary random-access file. When none could be made the stream
    // has no file: GetInfo answers 100, reads 211, writes 210 and seeks 0.
    PTmpStream();
    PTmpStream(const PTmpStream&) = delete;
    PTmpStream& operator=(const PTmpStream&) = delete;

    PSource* GetSource() override;
    // {1, 1, the file's size}; 0.
    int32_t GetInfo(PStreamInfo* info) override;
    // A leaf: 100.
    int32_t SetUnderlying(PStream* lower) override;
    PStream* GetUnderlying() override;
    int32_t Flush() override;
    // Origin 0 from the start, 2 from the position; origin 1 (from the end) is outside the
    // contract (debug report). Answers the file's seek answer: 1 success, 0 failure. The
    // tracked position moves only when the file's seek succeeded.
    int32_t Seek(int32_t offset, int32_t origin) override;
    int32_t Tell() override;
    // Closes the file, which removes it, and frees the stream.
    void Release() override;
    // 211 when the file read failed, 212 when count is above 0 and nothing was left.
    int32_t Read(void* buffer, int32_t count, int32_t* delivered) override;
    // The file's answer: 0, or 210 when the write failed.
    int32_t Write(const void* buffer, int32_t count, int32_t* taken) override;

  private:
    ~PTmpStream();

    POsFile* file = nullptr;
    int32_t position = 0;
    PStr name;
};

class PLmtStream final : public PStream {
  public:
    // A window of limit bytes beginning where lower stands now. lower must not be null. With
    // owns 1 the window releases lower when it is released.
    //
    // The window does not position lower before a read or write: it counts on lower standing at
    // start + position, which holds after construction and after every Seek of the window.
    PLmtStream(PStream* lower, int32_t limit, int32_t owns);
    PLmtStream(const PLmtStream&) = delete;
    PLmtStream& operator=(const PLmtStream&) = delete;

    PSource* GetSource() override;
    // Lower's record with the size cut to the limit (the limit when lower cannot tell its
    // size); lower's result.
    int32_t GetInfo(PStreamInfo* info) override;
    // Replaces the lower stream; 0.
    int32_t SetUnderlying(PStream* lower) override;
    PStream* GetUnderlying() override;
    int32_t Flush() override;
    // Positions as the memory stream does, with the limit for the size, then seeks lower to
    // start + position; answers lower's seek answer. The window then stands where lower says it
    // does, so a seek lower refused moves neither. Over a lower stream that could not tell its
    // position when the window was made, only a seek that does not move passes (0); any other
    // answers 100.
    int32_t Seek(int32_t offset, int32_t origin) override;
    int32_t Tell() override;
    void Release() override;
    // Reads no further than the limit: 212 when count is above 0 and the window is used up, or
    // when lower failed with nothing delivered; an error after some bytes passes on, with the
    // position advanced by what came.
    int32_t Read(void* buffer, int32_t count, int32_t* delivered) override;
    // Writes no further than the limit. Answers 210 when fewer bytes than offered were taken.
    int32_t Write(const void* buffer, int32_t count, int32_t* taken) override;

  private:
    ~PLmtStream();

    PStream* lower;
    int32_t limit;
    int32_t position = 0;
    int32_t start;
    int32_t owns;
};

// Copies count bytes from source to destination in pieces of at most 1024 bytes, or skips them
// in source when destination is null. Answers the first error of either stream (212 when source
// ends), 210 when destination takes fewer bytes than offered, 100 when source stops delivering
// without an error before count bytes came.
int32_t CopyStream(PStream* destination, PStream* source, int32_t count);

// Writes all count bytes, writing again after a short take: the stream's error, or 210 when it
// stops taking bytes.
int32_t WriteAll(PStream* stream, const void* data, int32_t count);

// Reads exactly count bytes, reading again after a short delivery: the stream's error, or 212
// when the data end first.
int32_t ReadAll(PStream* stream, void* data, int32_t count);
