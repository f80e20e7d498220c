// The user block: the first byte picks the byte order (bit 0), whether an observer watches
// (bit 1) and whether the block is taken or left to the stream (bit 2); the rest is the stored
// block.
#include "p_fuzz_support.h"
#include "p_load.h"
#include "srstr.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InstallFuzzOsal();
    return 0;
}

namespace {

// Touches every byte it is shown, so that a block shorter than its length shows.
class TouchingObserver final : public PLoadObserver {
  public:
    int32_t UserData(const void* data, int32_t length) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (int32_t i = 0; i < length; ++i) sum += bytes[i];
        return sum & 1;
    }
    void AdbLoaded(PAdb*) override {}
    void NodeLoaded(PNode*) override {}
    void LoadDone(int32_t, PAdb*) override {}
    int32_t ChooseValueStore(const PLspvInfo*) override { return 1000; }
    int32_t ReadValue(const PLspvInfo*, PStream*) override { return 0; }

    uint32_t sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    PMemStream* in = MemStreamOf(data + 1, size - 1);
    TouchingObserver observer;
    {
        PSrStream reader(in, nullptr, (mode & 2) != 0 ? &observer : nullptr, 0);
        reader.SetSwap(mode & 1);
        const int32_t result = reader.ReadUserBlock();
        if ((mode & 4) != 0) {
            void* block = nullptr;
            int32_t length = -1;
            reader.TakeUserBlock(&block, &length);
            FUZZ_CHECK(length >= 0 && (length == 0) == (block == nullptr));
            if (result != kOk && result != 1) FUZZ_CHECK(block == nullptr);
            const auto* bytes = static_cast<const uint8_t*>(block);
            for (int32_t i = 0; i < length; ++i) observer.sum += bytes[i];
            delete[] bytes;
        }
    }
    in->Release();
    return 0;
}
