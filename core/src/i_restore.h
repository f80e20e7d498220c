// PRestoreAdbImp, the asynchronous loader behind PRestoreAdb: an 8192-byte shared ring buffer
// that the host writes into, the input stream through which the load reads it, and the consumer
// thread that runs the load.
//
// Lifetime: the host's Release ends the input and waits on an event that the consumer thread
// sets as its very last act, then frees everything. A Release on the consumer thread itself
// (from an observer callback) cannot wait for its own thread, so it only ends the input and
// leaves the freeing to the thread, which does it once it is done.
#pragma once

#include <atomic>
#include <cstdint>

#include "p_restore.h"
#include "p_stream.h"
#include "posal.h"

class PCircBuffer;
class PEngine;
class PLoadObserver;

class PRestoreAdbImp final : public PRestoreAdb {
  public:
    static constexpr int32_t kBufferSize = 8192;

    class InputStream;
    class ConsumerThread;

    // Makes a loader whose thread runs engine->LoadAdb(reserved, input, 0, observer) over the
    // bytes written, and sets *out to it. Answers 0; or 100 with *out null (when out is not
    // null) when the loader's parts cannot be made or no thread can be started.
    static int32_t Start(PEngine* engine, int32_t reserved, PLoadObserver* observer,
                         PRestoreAdb** out);

    PRestoreAdbImp(const PRestoreAdbImp&) = delete;
    PRestoreAdbImp& operator=(const PRestoreAdbImp&) = delete;

    int GetFreeSpace() override;
    int Write(const void* data, int* length) override;
    int IsDone() override;
    PAdb* GetAdb() override;
    void Release() override;

  private:
    PRestoreAdbImp() = default;
    ~PRestoreAdbImp();

    POsThreadCtrl* control = nullptr;
    ConsumerThread* consumer = nullptr;
    InputStream* input = nullptr;
    PCircBuffer* buffer = nullptr;
    // Set by the consumer thread when it will touch the loader no more.
    POsEvent* finished = nullptr;
    // Host side only: Write(null, -1) was called.
    int32_t inputEnded = 0;
};

// A read-only stream over the ring buffer that cannot seek: only seeks that do not move pass.
// It takes whatever the ring holds when it must wait for bytes anyway, and serves the load's
// small reads from its own copy: the ring empties at once, so the host can push again while the
// load parses, and most reads take no lock.
class PRestoreAdbImp::InputStream final : public PStream {
  public:
    explicit InputStream(PCircBuffer* buffer) : buffer(buffer) {}
    ~InputStream() = default;
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // Null.
    PSource* GetSource() override;
    // {0, 0, -1}; 0.
    int32_t GetInfo(PStreamInfo* info) override;
    // A leaf: 100.
    int32_t SetUnderlying(PStream* lower) override;
    PStream* GetUnderlying() override;
    // Nothing to write out: 0 (debug builds report the call).
    int32_t Flush() override;
    // 0 for a seek that does not move (to the bytes read so far from the start, or by 0 from the
    // current position); any other is refused with 100 and debug builds report it.
    int32_t Seek(int32_t offset, int32_t origin) override;
    // The bytes read so far (their low 32 bits).
    int32_t Tell() override;
    // Nothing: the loader owns the stream.
    void Release() override;
    // Waits until count bytes have come or the input has ended and the buffer is empty; 212 when
    // count is above 0 and no byte came.
    int32_t Read(void* data, int32_t count, int32_t* delivered) override;
    // Read-only: 101 (debug builds report the call).
    int32_t Write(const void* data, int32_t count, int32_t* taken) override;

  private:
    int32_t bytesRead = 0;
    PCircBuffer* buffer;
    // Bytes taken from the ring and not yet read: ahead[next] up to ahead[end].
    uint8_t ahead[kBufferSize];
    int32_t next = 0;
    int32_t end = 0;
};

// The consumer thread's work: the load, then the loader's done flag and the second LoadDone.
class PRestoreAdbImp::ConsumerThread final : public POsThread {
  public:
    ConsumerThread(PRestoreAdbImp* loader, PEngine* engine, InputStream* input, int32_t reserved,
                   PLoadObserver* observer)
        : input(input), reserved(reserved), observer(observer), engine(engine), loader(loader) {}
    ~ConsumerThread() = default;
    ConsumerThread(const ConsumerThread&) = delete;
    ConsumerThread& operator=(const ConsumerThread&) = delete;

    // Loads, sets done, tells the observer; answers the load's result.
    int Run(POsThreadCtrl* control) override;
    // The thread's last touch of the loader: frees it when it was released on this thread,
    // otherwise sets the loader's finished event.
    void Finish() override;

    // The done flag; once it reads 1, GetResult is the load's adb (published before it).
    int32_t IsDone() const { return done.load(std::memory_order_acquire); }
    PAdb* GetResult() const { return adb; }
    // Whether the calling thread is this consumer's, inside Run.
    bool OnThisThread() const;
    // Called on this thread by Release: the thread frees the loader when it is done.
    void ReleasedHere() { freesLoader = true; }

  private:
    InputStream* input;
    int32_t reserved;
    PLoadObserver* observer;
    std::atomic<int32_t> done{0};
    PAdb* adb = nullptr;
    PEngine* engine;
    PRestoreAdbImp* loader;
    bool freesLoader = false;  // written and read on the consumer thread only
};
