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
    return 0;
}
