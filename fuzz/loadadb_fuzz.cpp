// LoadAdb over a memory stream with the real engine and every module. The first byte chooses
// the mode and the observer's answers (p_load_fuzz.h); the rest is the file. A failed load must
// hand out no adb, list none and allocate no more than the input can justify; a loaded adb is
// used as a host would, saved, loaded again and saved again, and both saves must be equal.
#include <algorithm>

#include "fixblock.h"
#include "p_load_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzEngine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    PEngine* engine = FuzzEngine();
    const LoadChoice choice(data[0]);
    ScriptedObserver observer(choice);
    const int mode = choice.storeMode ? 1 : 0;
    // A store's layout: a 16-bit length, the file, and what the store holds from the first
    // block position on (zeros fill the space between), so that inputs stay short.
    StoreStream source;
    if (choice.storeLayout && size >= 3) {
        const size_t fileLength = std::min<size_t>(data[1] | data[2] << 8, size - 3);
        source.bytes.assign(data + 3, data + 3 + fileLength);
        if (3 + fileLength < size) {
            source.bytes.resize(std::max<size_t>(source.bytes.size(), kFirstBlockPosition));
            source.bytes.insert(source.bytes.end(), data + 3 + fileLength, data + size);
        }
    } else {
        source.bytes.assign(data + 1, data + size);
    }
    // A store must be writable and seekable and may grow; so may a host's stream be.
    const EngineCensus before = EngineCensus::Of(engine);
    PAdb* adb = nullptr;
    AllocationWatch::Arm(AllocationAllowance(source.bytes.size(), 4));
    const int result =
        engine->LoadAdb(0, &source, mode, choice.store == 0 ? nullptr : &observer, &adb);
    AllocationWatch::Disarm();
    FUZZ_CHECK(HandedOutAsAnswered(adb, result));
    CheckOutcome(engine, adb, before, observer, choice.store != 0, mode, 1);
    return 0;
}
