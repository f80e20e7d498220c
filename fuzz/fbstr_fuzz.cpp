// The fixed-block stream over a store, against a byte-array model. The input first lays out a
// map (extents above 10240, some near 2^31), then scripts operations: chain openings, reads,
// writes (allocating a new chain or not), seeks, detaching and attaching the map, removing
// chains, and a failing lower transfer. After every step the bytes delivered, the answers, both
// positions, the store's bytes and the map must be what the model says.
#include <algorithm>
#include <iterator>
#include <map>

#include "fbstr.h"
#include "fixblock.h"
#include "p_fault_stream.h"
#include "p_fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InstallFuzzOsal();
    return 0;
}

namespace {

// Stores hold at most this many bytes; a write beyond takes what fits.
constexpr int32_t kCapacity = kFirstBlockPosition + 32768;
// Where the input may put extents near the top of the position range.
constexpr int32_t kHighStart = INT32_MAX - 70000;

// The bytes of a store: kCapacity allocated once and reused by every input, since zeroing a
// fresh store's first 10240 bytes would cost more than the rest of a run.
struct Area {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kCapacity);
    size_t used = 0;
    uint8_t* data() { return buffer.data(); }
    size_t size() const { return used; }
    void resize(size_t n) { used = std::max(used, n); }
    void Clear() {
        std::memset(buffer.data(), 0, used);
        used = 0;
    }
    bool operator==(const Area& other) const {
        return used == other.used && std::memcmp(buffer.data(), other.buffer.data(), used) == 0;
    }
};
Area storeBytes;
Area modelBytes;

// A store that grows up to kCapacity. Positions may lie anywhere below 2^31: reads there find
// nothing, writes take nothing.
class CappedStore final : public PStream {
  public:
    Area& bytes = storeBytes;
    int64_t position = 0;

    PSource* GetSource() override { return nullptr; }
    int32_t GetInfo(PStreamInfo* info) override {
        *info = {1, 1, static_cast<int32_t>(bytes.size())};
        return kOk;
    }
    int32_t SetUnderlying(PStream*) override { return kAbsent; }
    PStream* GetUnderlying() override { return nullptr; }
    int32_t Flush() override { return kOk; }
    int32_t Seek(int32_t offset, int32_t origin) override {
        const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(bytes.size()) : position;
        position = std::clamp<int64_t>(base + offset, 0, INT32_MAX);
        return kOk;
    }
    int32_t Tell() override { return static_cast<int32_t>(position); }
    void Release() override {}
    int32_t Read(void* buffer, int32_t count, int32_t* delivered) override {
        const int64_t left = std::max<int64_t>(0, int64_t(bytes.size()) - position);
        *delivered = static_cast<int32_t>(std::min<int64_t>(count, left));
        if (count > 0 && *delivered == 0) return kEndOfData;
        if (*delivered > 0) std::memcpy(buffer, bytes.data() + position, *delivered);
        position += *delivered;
        return kOk;
    }
    int32_t Write(const void* buffer, int32_t count, int32_t* taken) override {
        *taken = static_cast<int32_t>(std::clamp<int64_t>(kCapacity - position, 0, count));
        if (*taken == 0) return kOk;
        if (bytes.size() < size_t(position + *taken)) bytes.resize(position + *taken);
        std::memcpy(bytes.data() + position, buffer, *taken);
        position += *taken;
        return kOk;
    }
};

struct Extent {
    int32_t length;
    int32_t chain;
};

// What the stream and its map should be: extents by start (map order), the store's bytes, the
// stream's positions and modes, and a lower-transfer fault waiting for the next transfer.
class Model {
  public:
    std::map<int32_t, Extent> extents;
    Area& store = modelBytes;
    int32_t physical = 0;
    uint32_t logical = 0;
    bool mapped = true;
    int cursor = -1;
    bool allocating = false;
    int32_t chain = 0;
    int32_t lastChainId = 0;
    int32_t fault = kOk;  // kOk: none pending
    bool faultFired = false;

    // Records a run as the map's Add does: it extends the extent of its chain that ends at
    // start, or is a new extent.
    void Add(int32_t start, int32_t length, int32_t id) {
        for (auto& [s, e] : extents) {
            if (e.chain == id && int64_t{s} + e.length == start) {
                e.length += length;
                return;
            }
        }
        extents[start] = {length, id};
    }

    int32_t NewChainId() {
        int32_t highest = lastChainId;
        for (const auto& [s, e] : extents) highest = std::max(highest, e.chain);
        if (highest == INT32_MAX) return 0;
        return lastChainId = highest + 1;
    }

    // The next run of at most want bytes at or after p: the free bytes around every extent
    // (cursor -1), or the bytes of the open chain from the cursor's extent on. False when none.
    bool NextRun(int32_t p, int32_t want, int* runCursor, int32_t* start, int32_t* length) {
        if (*runCursor < 0) {
            int64_t q = p;
            auto next = extents.upper_bound(p);
            if (next != extents.begin()) {
                const auto before = std::prev(next);
                q = std::max<int64_t>(q, int64_t{before->first} + before->second.length);
            }
            while (next != extents.end() && next->first <= q) {
                q = std::max<int64_t>(q, int64_t{next->first} + next->second.length);
                ++next;
            }
            int64_t room = int64_t{INT32_MAX} - q;
            if (next != extents.end()) room = std::min<int64_t>(room, next->first - q);
            if (std::min<int64_t>(want, room) <= 0) return false;
            *start = static_cast<int32_t>(q);
            *length = static_cast<int32_t>(std::min<int64_t>(want, room));
            return true;
        }
        if (*runCursor >= static_cast<int>(extents.size())) return false;
        auto at = std::next(extents.begin(), *runCursor);
        const int32_t id = at->second.chain;
        for (int index = *runCursor; at != extents.end(); ++at, ++index) {
            const int64_t end = int64_t{at->first} + at->second.length;
            if (at->second.chain != id || end <= p) continue;
            *start = std::max(p, at->first);
            *length = static_cast<int32_t>(std::min<int64_t>(want, end - *start));
            *runCursor = index;
            return true;
        }
        return false;
    }

    // One lower transfer of count bytes at position: what a store of this model's bytes behind
    // the fault stream answers, and how many bytes it moves.
    int32_t Lower(bool writing, int32_t position, int32_t count, const uint8_t* in, uint8_t* out,
                  int32_t* moved) {
        *moved = 0;
        if (fault != kOk) {
            faultFired = true;
            if (fault != kShortTransfer) return fault;
            count /= 2;
            if (count == 0) return kOk;
        }
        if (writing) {
            *moved = static_cast<int32_t>(std::clamp<int64_t>(kCapacity - position, 0, count));
            if (*moved == 0) return kOk;
            if (store.size() < size_t(position) + *moved) store.resize(size_t(position) + *moved);
            std::memcpy(store.data() + position, in, *moved);
            return kOk;
        }
        const int64_t left = std::max<int64_t>(0, int64_t(store.size()) - position);
        *moved = static_cast<int32_t>(std::min<int64_t>(count, left));
        if (count > 0 && *moved == 0) return kEndOfData;
        if (*moved > 0) std::memcpy(out, store.data() + position, *moved);
        return kOk;
    }

    // A read, write or skip of count bytes through the map.
    int32_t Flow(int kind, int32_t count, const uint8_t* in, uint8_t* out, int32_t* moved) {
        enum { kRead, kWrite, kSkip };
        int flowing = -1;
        int* runCursor = kind == kWrite ? &flowing : &cursor;
        int32_t total = 0;
        int32_t result = kOk;
        while (total < count) {
            int32_t start = 0;
            int32_t length = 0;
            if (!NextRun(physical, count - total, runCursor, &start, &length)) {
                if (total == 0) result = kEndOfData;
                break;
            }
            int32_t done = length;
            if (kind != kSkip) {
                result = Lower(kind == kWrite, start, length, in ? in + total : nullptr,
                               out ? out + total : nullptr, &done);
                if (kind == kWrite && allocating && done > 0) Add(start, done, chain);
            }
            physical = start + done;
            total += done;
            if (result != kOk) {
                if (result == kEndOfData && total > 0) result = kOk;
                break;
            }
            if (done < length) {
                if (total == 0) result = kEndOfData;
                break;
            }
        }
        logical += static_cast<uint32_t>(total);
        *moved = total;
        if (kind == kWrite && result == kEndOfData) result = kWriteFailed;
        return result;
    }

    // A read or write without the map: straight to the store.
    int32_t Pass(bool writing, int32_t count, const uint8_t* in, uint8_t* out, int32_t* moved) {
        const int32_t result = Lower(writing, physical, count, in, out, moved);
        physical += *moved;
        logical += static_cast<uint32_t>(*moved);
        return result;
    }
};

void CheckMap(const PFixedBlocks& map, const Model& model) {
    FUZZ_CHECK(map.GetCount() == static_cast<int>(model.extents.size()));
    int i = 0;
    for (const auto& [start, e] : model.extents) {
        const PFixedBlocks::FBEntry& entry = map.GetEntry(i++);
        FUZZ_CHECK(entry.start == start && entry.length == e.length && entry.chain == e.chain);
        FUZZ_CHECK(entry.start > 0 && entry.length > 0 && entry.chain > 0);
        FUZZ_CHECK(int64_t{entry.start} + entry.length <= INT32_MAX);
        if (i < map.GetCount()) {
            const PFixedBlocks::FBEntry& next = map.GetEntry(i);
            FUZZ_CHECK(int64_t{entry.start} + entry.length <= next.start);
        }
        for (int j = 0; j < map.GetCount(); ++j) {
            const PFixedBlocks::FBEntry& other = map.GetEntry(j);
            FUZZ_CHECK(other.chain != entry.chain || other.start != entry.start + entry.length);
        }
    }
}

// The bytes a write puts down: a pattern with a period of 2048, taken from where the last
// write stopped, so that misplaced bytes show.
const uint8_t* Pattern(int32_t count, uint32_t* next) {
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> bytes(65536 + 2048);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 151 >> 3);
        return bytes;
    }();
    const uint8_t* bytes = table.data() + *next % 2048;
    *next += static_cast<uint32_t>(count);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScriptReader script(data, size);
    storeBytes.Clear();
    modelBytes.Clear();
    Model model;
    PFixedBlocks map;

    // The layout: a count, then per extent a gap, a length and a chain; bit 7 of the count
    // starts the extents near the top of the position range.
    const uint8_t layout = script.Byte();
    int64_t at = (layout & 0x80) != 0 ? kHighStart : kFirstBlockPosition;
    for (int i = 0; i < layout % 16; ++i) {
        const int64_t start = at + script.Word() % 4096;
        const int32_t length = 1 + script.Word() % 8192;
        const int32_t chain = 1 + script.Byte() % 6;
        if (start + length > INT32_MAX) break;
        FUZZ_CHECK(map.Add(static_cast<int32_t>(start), length, chain) == 1);
        model.Add(static_cast<int32_t>(start), length, chain);
        at = start + length;
    }
    CheckMap(map, model);

    CappedStore store;
    FaultStream faulty(&store);
    PFixBlkStream blocks(&faulty, &map);
    std::vector<uint8_t> out;
    std::vector<uint8_t> expected;
    uint32_t nextByte = 0;
    // Anything that moves the physical position other than forward ends the allocating run, so
    // that a chain only ever grows forward, as the adb writes chains.
    auto stopAllocating = [&] {
        blocks.SetAllocation(0, 0);
        model.allocating = false;
    };
    auto someStart = [&](uint8_t op) {
        if ((op & 0x80) != 0 || model.extents.empty()) return script.Long();
        return std::next(model.extents.begin(), script.Byte() % model.extents.size())->first;
    };

    while (script.More()) {
        const uint8_t op = script.Byte();
        switch (op % 9) {
            case 0: {  // open a chain for reading
                if (!model.mapped) break;
                const int32_t start = someStart(op);
                stopAllocating();
                FUZZ_CHECK(blocks.OpenChain(1, start) == model.physical);
                const auto found = model.extents.find(start);
                if (found != model.extents.end()) {
                    model.cursor = static_cast<int>(std::distance(model.extents.begin(), found));
                    model.physical = start;
                }
                break;
            }
            case 1:  // back to flowing around every extent
                FUZZ_CHECK(blocks.OpenChain(0, 0) == model.physical);
                model.cursor = -1;
                break;
            case 2:
            case 3: {  // read or write
                const bool writing = op % 9 == 3;
                const int32_t count = (op & 0x80) != 0 ? script.Word() : script.Byte();
                int32_t moved = -1;
                int32_t modelMoved = -1;
                int32_t result;
                int32_t modelResult;
                if (writing) {
                    const uint8_t* in = Pattern(count, &nextByte);
                    result = blocks.Write(in, count, &moved);
                    modelResult = model.mapped ? model.Flow(1, count, in, nullptr, &modelMoved)
                                               : model.Pass(true, count, in, nullptr, &modelMoved);
                } else {
                    out.assign(count, 0xEE);
                    expected.assign(count, 0xEE);
                    result = blocks.Read(out.data(), count, &moved);
                    modelResult =
                        model.mapped
                            ? model.Flow(0, count, nullptr, expected.data(), &modelMoved)
                            : model.Pass(false, count, nullptr, expected.data(), &modelMoved);
                    FUZZ_CHECK(count == 0 || std::memcmp(out.data(), expected.data(), count) == 0);
                }
                FUZZ_CHECK(result == modelResult);
                FUZZ_CHECK(moved == modelMoved);
                break;
            }
            case 4: {  // seek
                const int32_t origin = script.Byte() % 3;
                const int32_t offset = (op & 0x80) != 0 ? script.Long() : script.Word();
                if (!model.mapped) stopAllocating();
                const int32_t result = blocks.Seek(offset, origin);
                int32_t modelResult = kAbsent;
                if (model.mapped) {
                    if (origin == 2 && offset == 0) {
                        modelResult = kOk;
                    } else if (origin == 2 && offset > 0) {
                        int32_t skipped = 0;
                        modelResult = model.Flow(2, offset, nullptr, nullptr, &skipped);
                    }
                } else {
                    const int64_t target = origin == 0 ? offset : int64_t{model.physical} + offset;
                    if (origin != 1 && target >= 0 && target <= INT32_MAX) {
                        model.logical =
                            origin == 0
                                ? static_cast<uint32_t>(offset)
                                : model.logical + static_cast<uint32_t>(target - model.physical);
                        model.physical = static_cast<int32_t>(target);
                        modelResult = kOk;
                    }
                }
                FUZZ_CHECK(result == modelResult);
                break;
            }
            case 5:  // detach or attach the map
                model.mapped = !model.mapped;
                blocks.SetMap(model.mapped ? &map : nullptr);
                break;
            case 6:  // allocate a new chain, or stop allocating
                if ((op & 0x80) != 0) {
                    stopAllocating();
                } else {
                    const int32_t id = map.NewChainId();
                    FUZZ_CHECK(id == model.NewChainId());
                    // Chains lie at 10240 and beyond: the adb moves there first, without map.
                    if (model.physical < kFirstBlockPosition) {
                        blocks.SetMap(nullptr);
                        FUZZ_CHECK(blocks.Seek(kFirstBlockPosition, 0) == kOk);
                        blocks.SetMap(model.mapped ? &map : nullptr);
                        model.physical = kFirstBlockPosition;
                        model.logical = kFirstBlockPosition;
                    }
                    blocks.SetAllocation(1, id);
                    model.allocating = true;
                    model.chain = id;
                }
                break;
            case 7: {  // remove a chain
                const int32_t start = someStart(op);
                map.RemoveChain(start);
                const auto found = model.extents.find(start);
                if (found != model.extents.end()) {
                    const int32_t id = found->second.chain;
                    for (auto it = found; it != model.extents.end();) {
                        it = it->second.chain == id ? model.extents.erase(it) : std::next(it);
                    }
                }
                break;
            }
            default: {  // the next lower transfer fails
                static constexpr int32_t kFaults[] = {kWriteFailed, kReadFailed, kEndOfData,
                                                      kShortTransfer};
                model.fault = kFaults[(op >> 4) % 4];
                faulty.FailAt(faulty.transfers, model.fault, (op & 0x80) != 0);
                break;
            }
        }
        // A fault lasts for the operation whose first transfer it hit.
        if (model.faultFired) {
            faulty.FailAt(-1, kOk, false);
            model.fault = kOk;
            model.faultFired = false;
        }
        FUZZ_CHECK(store.position == model.physical);
        FUZZ_CHECK(blocks.Tell() ==
                   (model.mapped ? static_cast<int32_t>(model.logical) : model.physical));
        FUZZ_CHECK(blocks.GetAllocating() == (model.allocating ? 1 : 0));
        CheckMap(map, model);
    }
    FUZZ_CHECK(store.bytes == model.store);
    return 0;
}
