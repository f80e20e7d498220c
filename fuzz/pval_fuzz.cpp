// Stored values: the first byte's low bit picks the byte order, the rest is a run of stored
// values read until one fails. Each value read must write back and read again as the same kind
// and payload. There is no adb, so node and helper references are refused.
#include "c_val.h"
#include "p_fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InstallFuzzOsal();
    return 0;
}

static void CheckSame(const PVal& a, const PVal& b) {
    FUZZ_CHECK(a.Kind() == b.Kind());
    PStr textA, textB;
    a.GetString(textA);
    b.GetString(textB);
    FUZZ_CHECK(textA == textB);
    int32_t lengthA = 0, lengthB = 0;
    a.GetBlob(lengthA, nullptr);
    b.GetBlob(lengthB, nullptr);
    FUZZ_CHECK(lengthA == lengthB);
    if (lengthA > 0) {
        std::vector<uint8_t> bytesA(lengthA), bytesB(lengthB);
        a.GetBlob(lengthA, bytesA.data());
        b.GetBlob(lengthB, bytesB.data());
        FUZZ_CHECK(bytesA == bytesB);
    }
    int32_t intA = 0, intB = 0;
    a.GetInt(intA);
    b.GetInt(intB);
    FUZZ_CHECK(intA == intB);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    TypedInput input(data, size);
    for (;;) {
        PVal value;
        if (value.Read(nullptr, &input.reader) != kOk) {
            FUZZ_CHECK(value.Kind() == static_cast<int32_t>(PValKind::Empty));
            break;
        }
        PVal copy;
        CheckRoundTrip(
            input.swap, [&](PSrStream* s) { return value.Write(nullptr, s); },
            [&](PSrStream* s) { return copy.Read(nullptr, s); });
        CheckSame(value, copy);
    }
    return 0;
}
