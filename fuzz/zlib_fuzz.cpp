// The zlib decoder: its parameter record, then the compressed data, read through the decoding
// stream in chunks whose sizes the first byte chooses, until it ends or fails.
#include "i_lz.h"
#include "p_fuzz_support.h"
#include "srstr.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InstallFuzzOsal();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int32_t chunk = 1 + data[0] * 37;
    PMemStream* in = MemStreamOf(data + 1, size - 1);
    auto* module = new PZLibCompressionImp;
    {
        PSrStream reader(in, nullptr, nullptr, 0);
        PCompStream* decoder = nullptr;
        if (module->CreateDecoder(&reader, &decoder) == kOk) {
            FUZZ_CHECK(decoder != nullptr);
            decoder->SetUnderlying(in);
            std::vector<uint8_t> out(chunk);
            // Bounded so that a small input inflating to a great deal stays quick.
            for (int64_t total = 0; total < (int64_t{64} << 20);) {
                int32_t got = -1;
                const int32_t result = decoder->Read(out.data(), chunk, &got);
                if (result != kOk) break;
                FUZZ_CHECK(got >= 0 && got <= chunk);
                if (got == 0) break;
                total += got;
            }
            decoder->Release();
        }
    }
    module->Release();
    in->Release();
    return 0;
}
