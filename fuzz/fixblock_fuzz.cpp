// The fixed-block map and reads through it: the first byte's low bit picks the byte order, then
// a stored map. A map that reads must be in order, write back and read again the same; the
// bytes after it then script chain openings, reads and skips of a block stream over a store,
// and operations on the map itself, each answer checked against a plain linear model of the
// map (the walks the map's operations were first written as).
#include <algorithm>
#include <vector>

#include "fbstr.h"
#include "fixblock.h"
#include "p_fuzz_support.h"
#include "p_linear_block_map.h"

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

void CheckModel(const PFixedBlocks& map, const LinearMap& model) {
    FUZZ_CHECK(map.GetCount() == static_cast<int>(model.extents.size()));
    for (int i = 0; i < map.GetCount(); ++i) FUZZ_CHECK(map.GetEntry(i) == model.extents[i]);
}

// A position the script names: near an extent of the model (its start, its end, or a few bytes
// off either), or any.
int32_t PositionOf(const LinearMap& model, ScriptReader* script) {
    const uint8_t how = script->Byte();
    if (model.extents.empty() || how % 4 == 3) return script->Long();
    const LinearMap::Extent& e = model.extents[script->Byte() % model.extents.size()];
    const int32_t off = static_cast<int8_t>(script->Byte());
    const int64_t at =
        (how % 4 == 0 ? int64_t{e.start} : LinearMap::End(e)) + (how % 4 == 2 ? off : 0);
    return static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(at, INT32_MAX)));
}

// One operation on the map and the model (the operation byte's high nibble picks it), its
// answers compared; the flow index is carried from run to run.
void ModelStep(uint8_t op, PFixedBlocks* map, LinearMap* model, ScriptReader* script, int* flow) {
    switch ((op >> 4) % 7) {
        case 0: {
            const int32_t start = std::max(1, PositionOf(*model, script));
            const int32_t length = 1 + script->Word();
            const uint8_t pick = script->Byte();
            int32_t chain = 0;
            if (pick % 3 == 0 || model->extents.empty()) {
                chain = map->NewChainId();
                FUZZ_CHECK(chain == model->NewChainId());
            } else if (pick % 3 == 1) {
                chain = model->extents[script->Byte() % model->extents.size()].chain;
            } else {
                chain = 1 + script->Word();
            }
            if (chain <= 0 || int64_t{start} + length > INT32_MAX || !model->Free(start, length)) {
                break;
            }
            FUZZ_CHECK(map->Add(start, length, chain) == 1);
            model->Add(start, length, chain);
            break;
        }
        case 1: {
            const int32_t start = PositionOf(*model, script);
            map->RemoveChain(start);
            model->RemoveChain(start);
            break;
        }
        case 2:
            FUZZ_CHECK(map->NewChainId() == model->NewChainId());
            break;
        case 3: {
            const int32_t start = PositionOf(*model, script);
            const int i = model->FindByStart(start);
            FUZZ_CHECK(map->FindByStart(start) == i);
            FUZZ_CHECK(map->IsChainStart(start) ==
                       (i >= 0 && model->ChainStart(model->extents[i].chain) == start));
            if (i >= 0) {
                const int32_t chain = model->extents[i].chain;
                FUZZ_CHECK(map->ChainStart(chain) == model->ChainStart(chain));
                int next = -1;
                for (size_t j = i + 1; j < model->extents.size() && next < 0; ++j) {
                    if (model->extents[j].chain == chain) next = static_cast<int>(j);
                }
                FUZZ_CHECK(map->ChainNext(i) == next);
            }
            break;
        }
        case 4:
        case 5: {
            int position = PositionOf(*model, script);
            int length = 1 + script->Word();
            int cursor = (op >> 4) % 7 == 4 ? -1 : script->Byte() % (model->extents.size() + 2);
            if ((script->Byte() & 1) != 0) *flow = script->Long();
            int p1 = position, l1 = length, c1 = cursor;
            int p2 = position, l2 = length, c2 = cursor;
            FUZZ_CHECK(map->MapRun(&p1, &l1, &c1, flow) == model->MapRun(&p2, &l2, &c2));
            FUZZ_CHECK(p1 == p2 && l1 == l2 && c1 == c2);
            break;
        }
        default: {
            const int32_t chain = 1 + script->Word();
            FUZZ_CHECK(map->ChainStart(chain) == model->ChainStart(chain));
            break;
        }
    }
}

// Each step is an operation byte and its arguments.
void RunScript(PFixedBlocks* map, PStream* store, ScriptReader* script) {
    PFixBlkStream blocks(store, map);
    std::vector<uint8_t> buffer;
    LinearMap model;
    for (int i = 0; i < map->GetCount(); ++i) model.extents.push_back(map->GetEntry(i));
    int flow = 0;
    while (script->More()) {
        const uint8_t op = script->Byte();
        if (op % 4 == 1 && op >= 0x10) {
            ModelStep(op, map, &model, script, &flow);
            CheckModel(*map, model);
            continue;
        }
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
