// Stored strings: the first byte's low bit picks the byte order, the rest is a run of stored
// strings read until one fails. Each string read must write back and read again unchanged.
#include "c_str.h"
#include "p_fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InstallFuzzOsal();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    TypedInput input(data, size);
    for (;;) {
        PStr text;
        if (text.Read(&input.reader) != kOk) {
            FUZZ_CHECK(text.Length() == 0);
            break;
        }
        PStr copy;
        CheckRoundTrip(
            input.swap, [&](PSrStream* s) { return s->WriteStr(text); },
            [&](PSrStream* s) { return s->ReadStr(copy); });
        FUZZ_CHECK(copy == text);
    }
    return 0;
}
