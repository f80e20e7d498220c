// Shared set-up of the fuzz targets: the process's OS layer for strings, values and the engine,
// silent debug reports, a memory stream over the input, the input as a typed stream, a reader of
// script bytes, and the write-back check of a stored form.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "c_diag.h"
#include "c_str.h"
#include "c_val.h"
#include "i_eng.h"
#include "osal_imp.h"
#include "p_result.h"
#include "p_store_stream.h"
#include "p_stream.h"
#include "srstr.h"
#include "var_str.h"

// Debug builds report some malformed input by design and go on; the fuzzer judges only what
// happens next.
inline void IgnoreReport(const char*, const char*) {}

// Gives strings, values and the adb the process's OS layer, as the unit tests do.
inline void InstallFuzzOsal() {
    Posal* osal = ProcessOsal();
    SetGlobalOsal(osal);
    PStr::SetOsal(osal);
    PVal::SetOsal(osal);
    SetAssertionHandler(IgnoreReport);
}

// A stream over a copy of the bytes, at position 0; the caller releases it.
inline PMemStream* MemStreamOf(const uint8_t* data, size_t size) {
    auto* stream = new PMemStream(static_cast<int32_t>(size));
    int32_t taken = 0;
    if (size > 0) stream->Write(data, static_cast<int32_t>(size), &taken);
    stream->Seek(0, 0);
    return stream;
}

// Takes script bytes from the front of the input; 0 once they are spent.
class ScriptReader {
  public:
    ScriptReader(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint16_t Word() {
        const uint8_t low = Byte();
        return static_cast<uint16_t>(low | Byte() << 8);
    }
    int32_t Long() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
        return static_cast<int32_t>(v);
    }

  private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// Stops the run with a message when a property the target checks does not hold.
#define FUZZ_CHECK(cond)                                                                   \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

// Writes with write(typed stream) into fresh bytes, then reads them back with read(typed
// stream), both in the byte order swap; each must answer 0.
template <typename Write, typename Read>
void CheckRoundTrip(int32_t swap, Write write, Read read) {
    StoreStream out;
    PSrStream writer(&out, nullptr, nullptr, 0);
    writer.SetSwap(swap);
    FUZZ_CHECK(write(&writer) == kOk);
    out.Seek(0, 0);
    PSrStream reader(&out, nullptr, nullptr, 0);
    reader.SetSwap(swap);
    FUZZ_CHECK(read(&reader) == kOk);
}

// The input as a typed stream: the first byte's low bit is the byte order, the rest the bytes.
// The input must not be empty.
class TypedInput {
  public:
    TypedInput(const uint8_t* data, size_t size)
        : data(data), size(size), stream(MemStreamOf(data + 1, size - 1)) {
        reader.SetSwap(swap);
    }
    ~TypedInput() { stream->Release(); }
    TypedInput(const TypedInput&) = delete;
    TypedInput& operator=(const TypedInput&) = delete;

    // The bytes after those read so far, as a script.
    ScriptReader Rest() const {
        const size_t at = 1 + static_cast<size_t>(stream->Tell());
        return ScriptReader(data + at, size - at);
    }

    const uint8_t* data;
    size_t size;
    const int32_t swap = data[0] & 1;
    PMemStream* stream;
    PSrStream reader{stream, nullptr, nullptr, 0};
};
