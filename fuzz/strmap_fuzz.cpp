// The atom table body: the first byte's low bit picks the byte order, then a stored body. A
// table that reads must write back and read again the same, and the bytes after the body then
// script interning and releasing on it, which must keep it consistent.
#include "p_fuzz_support.h"
#include "strmap.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InstallFuzzOsal();
    return 0;
}

namespace {

void CheckSame(const PStrMap& a, const PStrMap& b) {
    FUZZ_CHECK(a.SlotCount() == b.SlotCount());
    FUZZ_CHECK(a.FreeCount() == b.FreeCount());
    for (int32_t slot = 0; slot < a.SlotCount(); ++slot) {
        PStr textA, textB;
        a.GetText(-slot, &textA);
        b.GetText(-slot, &textB);
        FUZZ_CHECK(textA == textB);
        FUZZ_CHECK(a.RefCount(-slot) == b.RefCount(-slot));
    }
}

// Each step is an operation byte and an argument byte.
void RunScript(PStrMap* map, ScriptReader* script) {
    static const char* const kTexts[] = {"a", "b", "name", "colour", "x1", "x2", "long text here"};
    constexpr int kTextCount = sizeof kTexts / sizeof kTexts[0];
    while (script->More()) {
        const uint8_t op = script->Byte();
        const uint8_t arg = script->Byte();
        PStr text(kTexts[arg % kTextCount]);
        const int32_t atom = -(arg % (map->SlotCount() + 2));
        switch (op % 5) {
            case 0: {
                const int32_t added = map->AddRef(text);
                if (added != 0) FUZZ_CHECK(map->Find(text) == added);
                break;
            }
            case 1: {
                PStr stored;
                map->GetText(atom, &stored);
                if (stored.Length() > 0) FUZZ_CHECK(map->Find(stored) == atom);
                map->Release(atom);
                break;
            }
            case 2:
                map->Remove(text);
                FUZZ_CHECK(map->Find(text) == 0);
                break;
            case 3: {
                PStr stored;
                map->GetText(atom, &stored);
                if (stored.Length() > 0) FUZZ_CHECK(map->AddRef(stored) == atom);
                break;
            }
            default:
                map->Find(text);
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    TypedInput input(data, size);
    PStrMap map(0);
    if (map.Read(&input.reader) == kOk) {
        PStrMap copy(0);
        CheckRoundTrip(
            input.swap, [&](PSrStream* s) { return map.Write(s); },
            [&](PSrStream* s) { return copy.Read(s); });
        CheckSame(map, copy);

        ScriptReader script = input.Rest();
        RunScript(&map, &script);
    } else {
        FUZZ_CHECK(map.SlotCount() == 0);
    }
    return 0;
}
