// PCircBuffer: a byte ring buffer of fixed size. Made shared, it carries a lock and an event and
// becomes a blocking pipe from one producer thread to one consumer thread: the producer never
// blocks (it asks GetFree and writes no more than that), the consumer blocks while the buffer is
// empty and the end of data has not been announced with Close.
#pragma once

#include <cstdint>

class POsEvent;
class POsMutex;

class PCircBuffer {
  public:
    static constexpr int32_t kMaxSize = 65535;

    // size must be 1 to kMaxSize (debug report otherwise). With shared 1 the buffer takes a
    // mutex and an auto-reset event from the OS layer. A size out of range, or a buffer that
    // cannot be allocated, gives a buffer of size 0 that holds nothing; when the lock or the
    // event cannot be made the buffer works unshared, so a read never waits.
    PCircBuffer(int32_t size, int32_t shared);
    ~PCircBuffer();
    PCircBuffer(const PCircBuffer&) = delete;
    PCircBuffer& operator=(const PCircBuffer&) = delete;

    int32_t GetSize() const { return size; }
    // Whether it has its lock and event, so that a read waits for bytes.
    bool IsShared() const { return event != nullptr; }
    int32_t GetFree();
    int32_t GetUsed();

    // Stores up to n bytes (no more than the free space; debug builds report more, and a write
    // after Close) and answers the count stored.
    int32_t Write(const void* data, int32_t n);

    // Shared: returns once it has n bytes, or the buffer is empty and closed. Unshared: one pass
    // over what is held (debug builds report an empty buffer). Answers the count delivered.
    int32_t Read(void* data, int32_t n) { return ReadAtLeast(data, n, n); }

    // As Read, but returns as soon as it has `least` bytes (1 to n), with as many more of those
    // held, up to n, as it found: a reader that buffers takes what has come without waiting for
    // bytes it was not asked for.
    int32_t ReadAtLeast(void* data, int32_t least, int32_t n);

    // Announces the end of data and wakes a waiting reader.
    void Close();

  private:
    void Lock();
    void Unlock();
    // Copies k bytes between the ring and flat memory, wrapping at the end of the ring.
    void CopyIn(const uint8_t* from, int32_t k);
    void CopyOut(uint8_t* to, int32_t k);

    uint8_t* buffer = nullptr;
    int32_t size = 0;
    int32_t used = 0;
    int32_t writePosition = 0;
    int32_t readPosition = 0;
    int32_t closed = 0;
    POsMutex* lock = nullptr;
    POsEvent* event = nullptr;
};
