// PRestoreAdbImp, the asynchronous loader behind PRestoreAdb: an 8192-byte shared ring buffer
// that the host writes into, the input stream through which the load reads it, and the consumer
// thread that runs the load.
//
// Lifetime: the host's Release ends the input and waits on an event that the consumer thread
// sets as its very last act, then frees everything. A Release that must not wait hands the
// freeing to the thread, which does it once it is done: on the consumer thread itself (from an
// observer callback), which cannot wait for itself, and inside any other callback or a monitor
// (on a loader's thread, under the engine lock or under an adb's lock), where the thread may be
// waiting for the releasing one. The latter also closes the observer's gate, so that no callback
// begins after the Release; one under way ends on its own.
#pragma once

#include <atomic>
#include <cstdint>

#include "p_load.h"
#include "p_restore.h"
#include "p_stream.h"
#include "posal.h"

class PCircBuffer;
class PEngine;

class PRestoreAdbImp final : public PRestoreAdb {
  public:
    static constexpr int32_t kBufferSize = 8192;

    class InputStream;
    class ObserverGate;
    class ConsumerThread;

    // Makes a loader whose thread runs engine->LoadAdb(reserved, input, 0, observer) over the
    // bytes written, and sets *out to it. Answers 0; or 100 with *out null (when out is not
    // null) when the loader's parts cannot be made or no thread can be started.
    static int32_t Start(PEngine* engine, int32_t reserved, PLoadObserver* observer,
                         PRestoreAdb** out);

    // Waits until the thread of every loader released without waiting has freed it. The last
    // VekFinalize does, so that no such thread meets a destroyed engine.
    static void AwaitReleasedLoaders();

    // True while a loader made by Start has not been released. Nothing waits for it: the last
    // VekFinalize reports it in debug builds, as the host must release every loader first.
    static bool AnyUnreleased();

    PRestoreAdbImp(const PRestoreAdbImp&) = delete;
    PRestoreAdbImp& operator=(const PRestoreAdbImp&) = delete;

    int GetFreeSpace() override;
    int Write(const void* data, int* length) override;
    int IsDone() override;
    PAdb* GetAdb() override;
    void Release() override;

  private:
    // Who frees the loader: the host's Release while the thread runs, or the thread once it is
    // done when Release handed it over; kFinished once the thread has left it (but the event).
    enum Ownership : int32_t { kRunning, kHandedOver, kFinished };

    PRestoreAdbImp() = default;
    ~PRestoreAdbImp();

    // Leaves the freeing to the consumer thread; false when the thread has already finished.
    bool HandOver();

    POsThreadCtrl* control = nullptr;
    ConsumerThread* consumer = nullptr;
    InputStream* input = nullptr;
    PCircBuffer* buffer = nullptr;
    // Set by the consumer thread when it will touch the loader no more.
    POsEvent* finished = nullptr;
    // Host side only: Write(null, -1) was called.
    int32_t inputEnded = 0;
    std::atomic<int32_t> ownership{kRunning};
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

// The host's observer as the load sees it: every call passes on until Close, after which none
// does and the load goes on as without an observer.
class PRestoreAdbImp::ObserverGate final : public PLoadObserver {
  public:
    explicit ObserverGate(PLoadObserver* observer) : observer(observer) {}
    ~ObserverGate() = default;
    ObserverGate(const ObserverGate&) = delete;
    ObserverGate& operator=(const ObserverGate&) = delete;

    // No callback begins from here on; one under way is not waited for.
    void Close() { open.store(false); }

    int32_t UserData(const void* data, int32_t length) override;
    void AdbLoaded(PAdb* adb) override;
    void NodeLoaded(PNode* node) override;
    void LoadDone(int32_t result, PAdb* adb) override;
    int32_t ChooseValueStore(const PLspvInfo* binding) override;
    int32_t ReadValue(const PLspvInfo* binding, PStream* window) override;

  private:
    bool Open() const { return open.load(); }

    PLoadObserver* observer;
    std::atomic<bool> open{true};
};

// The consumer thread's work: the load, then the loader's done flag and the second LoadDone.
class PRestoreAdbImp::ConsumerThread final : public POsThread {
  public:
    ConsumerThread(PRestoreAdbImp* loader, PEngine* engine, InputStream* input, int32_t reserved,
                   PLoadObserver* observer)
        : input(input),
          reserved(reserved),
          gate(observer),
          hasObserver(observer != nullptr),
          engine(engine),
          loader(loader) {}
    ~ConsumerThread() = default;
    ConsumerThread(const ConsumerThread&) = delete;
    ConsumerThread& operator=(const ConsumerThread&) = delete;

    // Loads, sets done, tells the observer; answers the load's result.
    int Run(POsThreadCtrl* control) override;
    // The thread's last touch of the loader: frees it when Release handed it over, otherwise
    // sets the loader's finished event.
    void Finish() override;

    // The done flag; once it reads 1, GetResult is the load's adb (published before it).
    int32_t IsDone() const { return done.load(std::memory_order_acquire); }
    PAdb* GetResult() const { return adb; }
    // Whether the calling thread is this consumer's, inside Run.
    bool OnThisThread() const;
    // The observer hears nothing from here on (ObserverGate::Close).
    void CloseObserver() { gate.Close(); }

  private:
    PLoadObserver* Observer() { return hasObserver ? &gate : nullptr; }

    InputStream* input;
    int32_t reserved;
    ObserverGate gate;
    bool hasObserver;
    std::atomic<int32_t> done{0};
    PAdb* adb = nullptr;
    PEngine* engine;
    PRestoreAdbImp* loader;
};
