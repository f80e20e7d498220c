// The fixed-block map and reads through it: the first byte's low bit picks the byte order, then
// a stored map. A map that reads must be in order, write back and read again the same; the
// bytes after it then script chain openings, reads and skips of a block stream over a store.
#include "fbstr.h"
#include "fixblock.h"
#include "p_fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InstallFuzzOsal();
    return 0;
}

namespace {

// A store just past the first block position, so that some extents lie in it and some beyond.
constexpr int32_t kStoreSize = kFirstBlockPosition + 8192;

void CheckSame(const PFixedBlocks& a, const PFixedBlocks& b) {
    FUZZ_CHECK(a.GetCount() == b.GetCount());
    for (int i = 0; i < a.GetCount(); ++i) FUZZ_CHECK(a.GetEntry(i) == b.GetEntry(i));
}

// Each step is an operation byte and its arguments.
void RunScript(PFixedBlocks* map, PStream* store, ScriptReader* script) {
    PFixBlkStream blocks(store, map);
    std::vector<uint8_t> buffer;
    while (script->More()) {
        const uint8_t op = script->Byte();
        switch (op % 4) {
            case 0: {
                const int32_t start = map->GetCount() > 0 && (op & 0x80) == 0
                                          ? map->GetEntry(script->Byte() % map->GetCount()).start
                                          : script->Long();
                blocks.OpenChain(1, start);
                break;
            }
            case 1:
                blocks.OpenChain(0, 0);
                break;
            case 2: {
                const int32_t count = script->Word();
                buffer.resize(count);
                int32_t got = -1;
                const int32_t result = blocks.Read(buffer.data(), count, &got);
                if (result == kOk) FUZZ_CHECK(got >= 0 && got <= count);
                break;
            }
            default:
                blocks.Seek((op & 0x80) != 0 ? script->Long() : script->Word(), 2);
                break;
        }
        blocks.Tell();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    TypedInput input(data, size);
    PFixedBlocks map;
    if (map.Read(&input.reader) == kOk) {
        for (int i = 1; i < map.GetCount(); ++i) {
            FUZZ_CHECK(map.GetEntry(i - 1).start + int64_t{map.GetEntry(i - 1).length} <=
                       map.GetEntry(i).start);
        }
        PFixedBlocks copy;
        CheckRoundTrip(
            input.swap, [&](PSrStream* s) { return map.Write(s); },
            [&](PSrStream* s) { return copy.Read(s); });
        CheckSame(map, copy);

        std::vector<uint8_t> pattern(kStoreSize);
        for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7);
        PMemStream* store = MemStreamOf(pattern.data(), pattern.size());
        ScriptReader script = input.Rest();
        RunScript(&map, store, &script);
        store->Release();
    } else {
        FUZZ_CHECK(map.GetCount() == 0);
    }
    return 0;
}
