// LoadAdb of typed (compressed) files. The first byte chooses the mode and the observer's
// answers (p_load_fuzz.h). With bit 0 of the second byte set the rest is the file as it stands;
// otherwise the next two bytes give the length of the file's clear head (header, filter words
// and parameters) and what follows the head is compressed here, so that the fuzzer works on
// the body's plain bytes behind a valid compressed stream.
#include "i_lz.h"
#include "p_load_fuzz.h"

namespace {
PZLibCompressionImp* compression = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzEngine();
    compression = new PZLibCompressionImp;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    PEngine* engine = FuzzEngine();
    const LoadChoice choice(data[0]);
    const bool raw = (data[1] & 1) != 0;
    StoreStream file;
    if (raw) {
        file.bytes.assign(data + 2, data + size);
    } else if (size >= 4) {
        const size_t head = (data[2] | data[3] << 8) % (size - 3);
        const uint8_t* body = data + 4 + head;
        file.bytes.assign(data + 4, body);
        PCompStream* encoder = nullptr;
        FUZZ_CHECK(compression->CreateEncoder(nullptr, &encoder) == kOk);
        file.Seek(0, 1);
        encoder->SetUnderlying(&file);
        int32_t put = 0;
        if (body < data + size) {
            FUZZ_CHECK(encoder->Write(body, static_cast<int32_t>(data + size - body), &put) == kOk);
        }
        encoder->Release();
    }
    ScriptedObserver observer(choice);
    const int mode = choice.storeMode ? 1 : 0;
    file.Seek(0, 0);
    const EngineCensus before = EngineCensus::Of(engine);
    PAdb* adb = nullptr;
    // Compressed data may inflate a thousandfold; the body's plain bytes may not be multiplied.
    AllocationWatch::Arm(AllocationAllowance(size, raw ? 1100 : 4));
    const int result =
        engine->LoadAdb(0, &file, mode, choice.store == 0 ? nullptr : &observer, &adb);
    AllocationWatch::Disarm();
    FUZZ_CHECK(HandedOutAsAnswered(adb, result));
    FUZZ_CHECK(mode == 0 || result != kOk);
    CheckOutcome(engine, adb, before, observer, choice.store != 0, mode, 1);
    return 0;
}
