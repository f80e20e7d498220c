// The ring buffer, unshared, against a model: two bytes choose the size, then each step writes
// (no more than the free space), reads (while it holds bytes) or closes. The bytes written count
// up, so the model is the count held and the next byte due.
#include "circbuf.h"
#include "p_fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InstallFuzzOsal();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScriptReader script(data, size);
    const int32_t bufferSize = 1 + script.Word() % PCircBuffer::kMaxSize;
    PCircBuffer ring(bufferSize, 0);
    FUZZ_CHECK(ring.GetSize() == bufferSize);
    std::vector<uint8_t> bytes;
    uint8_t nextWritten = 0;
    uint8_t nextDue = 0;
    int32_t held = 0;
    bool closed = false;
    while (script.More()) {
        const uint8_t op = script.Byte();
        const int32_t n = (op & 0x80) != 0 ? script.Word() : script.Byte();
        switch (op % 3) {
            case 0: {
                if (closed) break;
                const int32_t count = n < ring.GetFree() ? n : ring.GetFree();
                bytes.resize(count);
                for (uint8_t& b : bytes) b = nextWritten++;
                FUZZ_CHECK(ring.Write(bytes.data(), count) == count);
                held += count;
                break;
            }
            case 1: {
                if (ring.GetUsed() == 0) break;
                bytes.assign(n, 0);
                const int32_t got = ring.Read(bytes.data(), n);
                FUZZ_CHECK(got >= 0 && got <= n && got <= held);
                for (int32_t i = 0; i < got; ++i) FUZZ_CHECK(bytes[i] == nextDue++);
                held -= got;
                break;
            }
            default:
                ring.Close();
                closed = true;
                break;
        }
        FUZZ_CHECK(ring.GetUsed() == held);
        FUZZ_CHECK(ring.GetFree() == bufferSize - held);
    }
    return 0;
}
