// Writes the seed inputs of every fuzz target into <dir>/<target>/ from forms the library itself
// stores: fuzz_seeds <dir>. The seeds are kept in the repository; rerun this after a change to a
// stored form.
#include <cstdio>
#include <filesystem>
#include <string>

#include "c_val.h"
#include "fixblock.h"
#include "i_lz.h"
#include "objio.h"
#include "p_engine.h"
#include "p_fuzz_support.h"
#include "p_test_objects.h"
#include "srstr.h"
#include "strmap.h"

namespace {

std::string outDir;

void Save(const char* target, const char* name, const std::vector<uint8_t>& bytes) {
    const std::string dir = outDir + "/" + target;
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    const std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

// The prefix byte, what write put into a typed stream of that byte order, then the tail.
template <typename Write>
std::vector<uint8_t> Typed(uint8_t prefix, int32_t swap, Write write,
                           std::vector<uint8_t> tail = {}) {
    StoreStream out;
    PSrStream typed(&out, nullptr, nullptr, 0);
    typed.SetSwap(swap);
    write(&typed);
    std::vector<uint8_t> bytes{prefix};
    bytes.insert(bytes.end(), out.bytes.begin(), out.bytes.end());
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

void ValueSeeds() {
    for (const int32_t swap : {0, 1}) {
        const char* names[] = {"strings", "strings-swapped"};
        Save("pstr", names[swap], Typed(swap, swap, [](PSrStream* s) {
                 s->WriteStr(PStr("hello"));
                 s->WriteStr(PStr(""));
                 s->WriteStr(PStr("x"));
             }));
        const char* valueNames[] = {"values", "values-swapped"};
        Save("pval", valueNames[swap], Typed(swap, swap, [](PSrStream* s) {
                 PVal v[8];
                 v[0].SetFloat(1.5f);
                 v[1].SetInt(-7);
                 v[2].SetBool(1);
                 v[3].SetString(PStr("text"));
                 v[4].SetBlob(3, "abc");
                 v[5].SetStreamId(10240, 0);
                 v[6].SetStreamId(2, 1);
                 for (PVal& each : v) each.Write(nullptr, s);
             }));
    }
}

void TableSeeds() {
    PStrMap table(1);
    for (const char* text : {"name", "colour", "size", "weight"}) table.AddRef(PStr(text));
    table.AddRef(PStr("name"));
    table.Release(table.Find(PStr("colour")));
    const std::vector<uint8_t> script = {0, 1, 1, 2, 3, 0, 2, 3, 0, 4, 1, 1};
    Save("strmap", "table",
         Typed(
             0, 0, [&](PSrStream* s) { table.Write(s); }, script));
    Save("strmap", "table-swapped",
         Typed(
             1, 1, [&](PSrStream* s) { table.Write(s); }, script));
    PStrMap empty(1);
    Save("strmap", "empty", Typed(0, 0, [&](PSrStream* s) { empty.Write(s); }));

    PFixedBlocks map;
    map.Add(kFirstBlockPosition, 100, 1);
    map.Add(kFirstBlockPosition + 100, 50, 2);
    map.Add(kFirstBlockPosition + 150, 4000, 1);
    map.Add(kFirstBlockPosition + 9000, 300, 3);
    // Open each chain and read it, skip, read around the extents.
    const std::vector<uint8_t> walk = {0, 0, 2, 0, 16, 0, 2, 0,    0x10, 1, 0, 1, 3, 50,
                                       0, 2, 0, 1, 1,  2, 0, 0x20, 0,    0, 3, 2, 0, 0x40};
    Save("fixblock", "map",
         Typed(
             0, 0, [&](PSrStream* s) { map.Write(s); }, walk));
    Save("fixblock", "map-swapped",
         Typed(
             1, 1, [&](PSrStream* s) { map.Write(s); }, walk));
}

void FileSeeds() {
    TWorld world;
    PEngine* engine = nullptr;
    int version = kInterfaceVersion;
    VekInitialize(&engine, &version);
    engine->RegisterModule(new TObjModule(&world));
    TObj* a = world.New(1);
    TObj* b = world.New(2);
    TObj* c = world.New(3);
    a->refs = {b, a, nullptr};
    b->refs = {c};
    c->refs = {a, b};
    b->peer = &c->io;
    int32_t last = 0;  // as an adb keeps it: each save numbers above the one before
    for (const int32_t flags : {0, 1}) {
        StoreStream out;
        PFixedBlocks map;
        map.Add(kFirstBlockPosition, 64, 1);
        WriteObjectFile(&out, flags, &map, &a->io, new TNote(4, b, nullptr), &last);
        Save("objio", flags == 0 ? "file" : "file-big-endian-body", out.bytes);
    }
    VekFinalize(engine);
}

void StreamSeeds() {
    std::vector<uint8_t> data(3000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * i % 251 / 8);
    auto* module = new PZLibCompressionImp;
    for (const int32_t level : {1, 9}) {
        PAry<PNamedValue> options;
        PNamedValue option;
        option.name = "compression";
        option.value.SetInt(level);
        options.Append(option);
        PCompStream* encoder = nullptr;
        module->CreateEncoder(&options, &encoder);
        StoreStream file;
        PSrStream writer(&file, nullptr, nullptr, 0);
        encoder->SaveParams(&writer);
        encoder->SetUnderlying(&file);
        int32_t put = 0;
        encoder->Write(data.data(), static_cast<int32_t>(data.size()), &put);
        encoder->Release();
        std::vector<uint8_t> bytes{static_cast<uint8_t>(level == 1 ? 3 : 60)};
        bytes.insert(bytes.end(), file.bytes.begin(), file.bytes.end());
        Save("zlib", level == 1 ? "level-1" : "level-9", bytes);
    }
    module->Release();

    char block[5] = {'b', 'l', 'o', 'c', 'k'};
    for (const uint8_t mode : {0, 3, 6}) {
        Save("userblock", ("mode-" + std::to_string(mode)).c_str(),
             Typed(mode, mode & 1, [&](PSrStream* s) {
                 s->SetUserBlock(block, 5);
                 s->WriteUserBlock();
             }));
    }
    Save("userblock", "empty", Typed(2, 0, [](PSrStream* s) { s->WriteUserBlock(); }));

    // Op bytes: %3 == 0 write, 1 read, 2 close; bit 7 set takes a two-byte count. A ring of 17
    // filled, drained in part, wrapped, closed and drained; and a large ring with long runs.
    Save("circbuf", "wrap", {16, 0, 0, 10, 1, 4, 0, 9, 1, 20, 2, 0, 1, 20});
    Save("circbuf", "large",
         {0xff, 0x7f, 0x81, 0x00, 0x10, 0x82, 0x00, 0x08, 0x81, 0xff, 0xff, 0x82, 0x00, 0x20, 0x00,
          0x40, 0x82, 0xff, 0xff});
}

// A script step of the block-stream target: the op byte whose remainder by 9 is kind, with bit
// 7 set for wide arguments and bits 4-5 giving the fault when they matter.
uint8_t BlockOp(int kind, bool wide, int fault = -1) {
    for (int b = 0; b < 256; ++b) {
        if (b % 9 == kind && ((b & 0x80) != 0) == wide && (fault < 0 || (b >> 4) % 4 == fault)) {
            return static_cast<uint8_t>(b);
        }
    }
    std::abort();
}

void BlockStreamSeeds() {
    enum { kOpen, kFlow, kRead, kWrite, kSeek, kToggleMap, kAllocate, kRemove, kFault };
    auto word = [](int v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)}; };
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> bytes;
        for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
        return bytes;
    };
    // Chain 1 around chain 2, a new chain written around them, reads along chains and around
    // them, failing transfers, a pass-through stretch and a removal.
    Save("fbstr", "chains",
         join({{3},
               word(0),
               word(99),
               {0},
               word(0),
               word(99),
               {1},
               word(200),
               word(49),
               {0},
               {BlockOp(kOpen, false), 0, BlockOp(kRead, true)},
               word(300),
               {BlockOp(kFlow, false), BlockOp(kAllocate, false), BlockOp(kWrite, true)},
               word(5000),
               {BlockOp(kAllocate, true), BlockOp(kOpen, false), 3, BlockOp(kRead, true)},
               word(6000),
               {BlockOp(kFault, false, 0), BlockOp(kWrite, false), 100},
               {BlockOp(kFault, true, 3), BlockOp(kRead, false), 50},
               {BlockOp(kSeek, false), 2},
               word(400),
               {BlockOp(kToggleMap, false), BlockOp(kSeek, false), 0},
               word(0),
               {BlockOp(kRead, false), 200, BlockOp(kWrite, false), 50, BlockOp(kToggleMap, false)},
               {BlockOp(kRemove, false), 0, BlockOp(kRead, true)},
               word(4000)}));
    // Extents near the top of the position range: a skip to just below them, a skip across them
    // into 2^31, then a write where the store takes nothing and a chain that holds no bytes.
    Save("fbstr", "top",
         join({{0x82},
               word(10),
               word(7999),
               {0},
               word(0),
               word(99),
               {1},
               {BlockOp(kSeek, true), 2, 0x08, 0xec, 0xfe, 0x7f},
               {BlockOp(kSeek, true), 2, 0x70, 0x11, 0x01, 0x00},
               {BlockOp(kAllocate, false), BlockOp(kWrite, true)},
               word(6000),
               {BlockOp(kOpen, false), 1, BlockOp(kRead, true)},
               word(9000)}));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <corpus dir>\n");
        return 2;
    }
    outDir = argv[1];
    InstallFuzzOsal();
    ValueSeeds();
    TableSeeds();
    FileSeeds();
    StreamSeeds();
    BlockStreamSeeds();
    return 0;
}
