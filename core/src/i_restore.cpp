#include "i_restore.h"

#include <new>

#include "circbuf.h"
#include "genutl.h"
#include "i_adb.h"
#include "i_eng.h"
#include "osal_imp.h"
#include "p_base.h"
#include "p_engine.h"
#include "p_load.h"
#include "p_result.h"
#include "pt_ary.h"

namespace {
constexpr int32_t kEndOfInput = -1;
constexpr int32_t kLoadMode = 0;

// The consumer whose Run is on the calling thread, so that Release can tell whether it is
// called from an observer callback of a load on a loader's thread, and of which load.
thread_local PRestoreAdbImp::ConsumerThread* runningConsumer = nullptr;

// Loaders handed over to their threads and not yet freed by them.
std::atomic<int32_t> handedOver{0};
// Loaders made and not yet released.
std::atomic<int32_t> unreleased{0};

void HandedOverLoaderFreed() {
    if (handedOver.fetch_sub(1) == 1) handedOver.notify_all();
}
}  // namespace

int32_t PRestoreAdbImp::Start(PEngine* engine, int32_t reserved, PLoadObserver* observer,
                              PRestoreAdb** out) {
    PMR_ASSERT(out != nullptr && engine != nullptr);
    if (out == nullptr) return kAbsent;
    *out = nullptr;
    if (engine == nullptr) return kAbsent;
    auto* loader = new (std::nothrow) PRestoreAdbImp;
    if (loader == nullptr) return kAbsent;
    Posal* osal = GetGlobalOsal();
    loader->buffer = new (std::nothrow) PCircBuffer(kBufferSize, 1);
    // A buffer without its lock and event would not wait for bytes: the load would see its
    // input end at the first empty moment.
    const bool buffered = loader->buffer != nullptr && loader->buffer->GetSize() == kBufferSize &&
                          loader->buffer->IsShared();
    if (buffered) loader->input = new (std::nothrow) InputStream(loader->buffer);
    if (loader->input != nullptr) {
        loader->consumer =
            new (std::nothrow) ConsumerThread(loader, engine, loader->input, reserved, observer);
    }
    if (loader->consumer != nullptr) loader->finished = osal->NewEvent();
    if (loader->finished != nullptr) loader->control = osal->NewThread(loader->consumer);
    // Never a loader without its thread: IsDone would answer 0 forever.
    PMR_ASSERT(loader->control != nullptr);
    if (loader->control == nullptr) {
        delete loader;
        return kAbsent;
    }
    unreleased.fetch_add(1);
    *out = loader;
    return kOk;
}

PRestoreAdbImp::~PRestoreAdbImp() {
    delete consumer;
    delete input;
    delete buffer;
    if (finished != nullptr) finished->Release();
    if (control != nullptr) control->Release();
}

int PRestoreAdbImp::GetFreeSpace() { return consumer->IsDone() != 0 ? -1 : buffer->GetFree(); }

int PRestoreAdbImp::Write(const void* data, int* length) {
    if (consumer->IsDone() != 0) {
        if (length != nullptr) *length = 0;
        return kWriteFailed;
    }
    PMR_ASSERT(length != nullptr);
    if (length == nullptr) return kAbsent;
    const int32_t offered = *length;
    *length = 0;
    if (data == nullptr && offered == kEndOfInput) {
        // Close is the last touch: the load may end at once, and an observer that releases the
        // loader in its LoadDone frees it on the other thread.
        inputEnded = 1;
        buffer->Close();
        return kOk;
    }
    const bool allowed =
        offered >= 0 && (data != nullptr || offered == 0) && (inputEnded == 0 || offered == 0);
    PMR_ASSERT(allowed);
    if (!allowed) return kAbsent;
    // More than the free space is the host's fault but stores what fits; the ring is never
    // handed more than it may take. Only the host writes, so the space can only grow meanwhile.
    const int32_t free = buffer->GetFree();
    PMR_ASSERT(offered <= free);
    const int32_t fits = Min(offered, free);
    if (fits > 0) *length = buffer->Write(data, fits);
    return kOk;
}

int PRestoreAdbImp::IsDone() { return consumer->IsDone(); }

PAdb* PRestoreAdbImp::GetAdb() { return consumer->IsDone() != 0 ? consumer->GetResult() : nullptr; }

void PRestoreAdbImp::Release() {
    unreleased.fetch_sub(1);
    // Ends the input: a load that waits for bytes reads what is left and ends.
    buffer->Close();
    // Inside a callback or a monitor, the loader's thread may be this one, or be waiting for it:
    // for the engine lock or an adb's lock held here, or for a callback running here to end (a
    // loader's last LoadDone, which holds neither lock). There the thread is left to free the
    // loader. Its own load goes on to LoadDone; any other hears no more callbacks, and one under
    // way ends on its own.
    if (runningConsumer != nullptr || PEngineImp::LockHeldHere() || PAdbImp::AnyLockHeldHere()) {
        if (!consumer->OnThisThread()) consumer->CloseObserver();
        if (HandOver()) return;
    }
    finished->Wait();
    delete this;
}

bool PRestoreAdbImp::HandOver() {
    handedOver.fetch_add(1);
    if (ownership.exchange(kHandedOver) == kRunning) return true;
    // The thread only sets the event still.
    HandedOverLoaderFreed();
    return false;
}

void PRestoreAdbImp::AwaitReleasedLoaders() {
    for (int32_t n = handedOver.load(); n != 0; n = handedOver.load()) handedOver.wait(n);
}

bool PRestoreAdbImp::AnyUnreleased() { return unreleased.load() != 0; }

int PRestoreAdbImp::ConsumerThread::Run(POsThreadCtrl*) {
    AwaitThisOsThreadAtItsEnd();
    runningConsumer = this;
    const int32_t result = engine->LoadAdb(reserved, input, kLoadMode, Observer(), &adb);
    done.store(1, std::memory_order_release);
    if (hasObserver) gate.LoadDone(result, adb);
    runningConsumer = nullptr;
    return result;
}

void PRestoreAdbImp::ConsumerThread::Finish() {
    PRestoreAdbImp* owner = loader;
    if (owner->ownership.exchange(kFinished) == kHandedOver) {
        delete owner;  // and this consumer with it
        HandedOverLoaderFreed();
        return;
    }
    // From here on the host's Release may free everything, this object and the event included.
    owner->finished->Set();
}

int32_t PRestoreAdbImp::ObserverGate::UserData(const void* data, int32_t length) {
    return Open() ? observer->UserData(data, length) : kOk;
}

void PRestoreAdbImp::ObserverGate::AdbLoaded(PAdb* adb) {
    if (Open()) observer->AdbLoaded(adb);
}

void PRestoreAdbImp::ObserverGate::NodeLoaded(PNode* node) {
    if (Open()) observer->NodeLoaded(node);
}

void PRestoreAdbImp::ObserverGate::LoadDone(int32_t result, PAdb* adb) {
    if (Open()) observer->LoadDone(result, adb);
}

int32_t PRestoreAdbImp::ObserverGate::ChooseValueStore(const PLspvInfo* binding) {
    return Open() ? observer->ChooseValueStore(binding) : kValueSkip;
}

int32_t PRestoreAdbImp::ObserverGate::ReadValue(const PLspvInfo* binding, PStream* window) {
    return Open() ? observer->ReadValue(binding, window) : kOk;
}

bool PRestoreAdbImp::ConsumerThread::OnThisThread() const { return runningConsumer == this; }

PSource* PRestoreAdbImp::InputStream::GetSource() { return nullptr; }

int32_t PRestoreAdbImp::InputStream::GetInfo(PStreamInfo* info) {
    PMR_ASSERT(info != nullptr);
    if (info == nullptr) return kAbsent;
    *info = {0, 0, -1};
    return kOk;
}

int32_t PRestoreAdbImp::InputStream::SetUnderlying(PStream*) { return kAbsent; }

PStream* PRestoreAdbImp::InputStream::GetUnderlying() { return nullptr; }

int32_t PRestoreAdbImp::InputStream::Flush() {
    PMR_ASSERT(!"the loader's input stream is not written");
    return kOk;
}

int32_t PRestoreAdbImp::InputStream::Seek(int32_t offset, int32_t origin) {
    constexpr int32_t kFromStart = 0;
    constexpr int32_t kFromHere = 2;
    const bool stays =
        (origin == kFromStart && offset == bytesRead) || (origin == kFromHere && offset == 0);
    PMR_ASSERT(stays);
    return stays ? kOk : kAbsent;
}

int32_t PRestoreAdbImp::InputStream::Tell() { return bytesRead; }

void PRestoreAdbImp::InputStream::Release() {}

int32_t PRestoreAdbImp::InputStream::Read(void* data, int32_t count, int32_t* delivered) {
    PMR_ASSERT(delivered != nullptr && count >= 0 && (data != nullptr || count == 0));
    if (delivered == nullptr) return kAbsent;
    *delivered = 0;
    if (count <= 0) return kOk;
    if (data == nullptr) return kAbsent;
    Posal* osal = GetGlobalOsal();
    uint8_t* to = static_cast<uint8_t*>(data);
    int32_t got = Min(count, end - next);
    if (got > 0) osal->MemCopy(to, ahead + next, got);
    next += got;
    const int32_t wanted = count - got;
    if (wanted >= kBufferSize) {
        got += buffer->Read(to + got, wanted);
    } else if (wanted > 0) {
        // Never waits for more than the load asked for: the bytes after the file's last record
        // may never come.
        next = 0;
        end = buffer->ReadAtLeast(ahead, wanted, kBufferSize);
        const int32_t k = Min(wanted, end);
        if (k > 0) osal->MemCopy(to + got, ahead, k);
        next = k;
        got += k;
    }
    if (got == 0) return kEndOfData;
    *delivered = got;
    bytesRead = Advanced(bytesRead, got);
    return kOk;
}

int32_t PRestoreAdbImp::InputStream::Write(const void*, int32_t, int32_t* taken) {
    PMR_ASSERT(!"the loader's input stream is read-only");
    if (taken != nullptr) *taken = 0;
    return kNotImplemented;
}
