// The asynchronous loader: the file is pushed in pieces of random size (the second byte seeds
// them and bounds them at 2 to 8192 bytes), the input ended, and the load awaited. The first
// byte chooses the observer's answers (p_load_fuzz.h); the load is always in mode 0. The
// outcome is judged as for LoadAdb, with LoadDone heard once more from the loader's thread.
#include <thread>

#include "osal_imp.h"
#include "p_load_fuzz.h"
#include "p_restore.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzEngine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    PEngine* engine = FuzzEngine();
    const LoadChoice choice(data[0]);
    const uint32_t largestPiece = 2u << (data[1] % 13);
    uint32_t random = data[1] * 2654435761u + 1;
    const uint8_t* file = data + 2;
    const size_t length = size - 2;
    ScriptedObserver observer(choice);
    const bool observed = choice.store != 0;
    const EngineCensus before = EngineCensus::Of(engine);
    PRestoreAdb* loader = nullptr;
    AllocationWatch::Arm(AllocationAllowance(size, 4));
    FUZZ_CHECK(engine->NewRestoreAdb(0, observed ? &observer : nullptr, &loader) == kOk);
    FUZZ_CHECK(loader != nullptr);
    for (size_t at = 0; at < length;) {
        const int free = loader->GetFreeSpace();
        if (free < 0) break;  // the load has ended
        if (free == 0) {
            std::this_thread::yield();
            continue;
        }
        random = random * 1103515245u + 12345u;
        int piece = static_cast<int>(1 + (random >> 8) % largestPiece);
        piece = std::min<int>({piece, free, static_cast<int>(length - at)});
        const int result = loader->Write(file + at, &piece);
        if (result == kWriteFailed) break;
        FUZZ_CHECK(result == kOk);
        at += piece;
    }
    int end = -1;
    const int ended = loader->Write(nullptr, &end);
    FUZZ_CHECK(ended == kOk || ended == kWriteFailed);
    while (loader->IsDone() == 0) std::this_thread::yield();
    PAdb* adb = loader->GetAdb();
    loader->Release();
    // The loader's thread is joined before the input ends: a thread still being torn down when
    // the leak checker stops the process is one it may not scan, and what that thread still
    // holds would read as leaked.
    AwaitEndingOsThreads();
    AllocationWatch::Disarm();
    if (observed) FUZZ_CHECK(HandedOutAsAnswered(adb, observer.lastResult));
    CheckOutcome(engine, adb, before, observer, observed, 0, 2);
    return 0;
}
