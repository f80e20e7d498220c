// Writes the seed inputs of every fuzz target into <dir>/<target>/ from forms the library itself
// stores: fuzz_seeds <dir>. The seeds are kept in the repository; rerun this after a change to a
// stored form.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "c_val.h"
#include "fixblock.h"
#include "i_adb.h"
#include "i_lz.h"
#include "objio.h"
#include "p_engine.h"
#include "p_file_words.h"
#include "p_fuzz_support.h"
#include "p_peer_writer.h"
#include "p_rich_graph.h"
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

// The seeds of the loader targets: a first byte of observer choices before each file (and the
// form bytes each target reads after it). Every file is one a save writes, or an older
// version's layout.
std::vector<uint8_t> With(std::initializer_list<uint8_t> prefix, const std::vector<uint8_t>& file) {
    std::vector<uint8_t> bytes(prefix);
    bytes.insert(bytes.end(), file.begin(), file.end());
    return bytes;
}

// A store as the loader target's store layout: the choice byte, the file's 16-bit length, the
// file from position 0, and what the store holds from the first block position on (the target
// puts zeros between them).
std::vector<uint8_t> StoreLayout(uint8_t choice, const std::vector<uint8_t>& store) {
    size_t fileEnd = std::min<size_t>(store.size(), kFirstBlockPosition);
    while (fileEnd > 0 && store[fileEnd - 1] == 0) --fileEnd;
    std::vector<uint8_t> layout(store.begin(), store.begin() + fileEnd);
    if (store.size() > kFirstBlockPosition) {
        layout.insert(layout.end(), store.begin() + kFirstBlockPosition, store.end());
    }
    return With({choice, uint8_t(fileEnd), uint8_t(fileEnd >> 8)}, layout);
}

// A typed file as the typed target's compressing form: its clear head (header, filter words and
// parameters) and its body inflated again.
std::vector<uint8_t> TypedForm(uint8_t choice, const std::vector<uint8_t>& typed) {
    PMemStream* in = MemStreamOf(typed.data(), typed.size());
    PSrStream reader(in, nullptr, nullptr, 0);
    PObjectIO context;
    int version = 0;
    int flags = 0;
    int32_t kind = 0;
    int32_t subkind = 0;
    PZLibCompressionImp module;
    PCompStream* decoder = nullptr;
    int32_t swap = 0;
    if (context.ReadHeader(&reader, kObjectFileVersion, &version, &flags) != kOk ||
        DecideReadOrder(PSrStream::IsLittleEndianHost(), flags, &swap) != kOk ||
        (reader.SetSwap(swap), reader.ReadLong(&kind)) != kOk || reader.ReadLong(&subkind) != kOk ||
        module.CreateDecoder(&reader, &decoder) != kOk) {
        std::fprintf(stderr, "cannot read back a typed file\n");
        std::exit(1);
    }
    const int32_t head = in->Tell();
    std::vector<uint8_t> form{choice, 0, uint8_t(head), uint8_t(head >> 8)};
    form.insert(form.end(), typed.begin(), typed.begin() + head);
    decoder->SetUnderlying(in);
    uint8_t buffer[2048];
    int32_t got = 0;
    while (decoder->Read(buffer, sizeof buffer, &got) == kOk && got > 0) {
        form.insert(form.end(), buffer, buffer + got);
    }
    decoder->Release();
    in->Release();
    return form;
}

void LoadSeeds() {
    PEngine* engine = nullptr;
    int version = kInterfaceVersion;
    VekInitialize(&engine, &version);
    struct Graph {
        const char* name;
        bool rich;
    };
    for (const Graph& graph : {Graph{"empty", false}, Graph{"rich", true}}) {
        const std::string name = graph.name;
        for (const int32_t flags : {0, 1}) {
            PAdb* adb = nullptr;
            engine->NewAdb(0, nullptr, &adb);
            if (graph.rich && FillRichGraph(engine, adb, true, nullptr, 300) != kOk) std::exit(1);
            StoreStream file;
            if (adb->Save(&file, flags) != kOk) std::exit(1);
            const std::string form = name + (flags == 0 ? "" : "-swapped");
            Save("loadadb", form.c_str(), With({0x05}, file.bytes));
            Save("loadadb", (form + "-store").c_str(), With({0x40}, file.bytes));
            Save("restore", form.c_str(), With({0x05, 7}, file.bytes));
            for (const int32_t level : {1, 9}) {
                StoreStream typed;
                if (adb->SaveFiltered(&typed, NewEncoder(engine, level), flags) != kOk) {
                    std::exit(1);
                }
                const std::string typedName = form + "-level-" + std::to_string(level);
                Save("loadtyped", typedName.c_str(), TypedForm(0x05, typed.bytes));
                Save("loadtyped", (typedName + "-raw").c_str(), With({0x02, 1}, typed.bytes));
                // The observer reads each value whole through the decoder.
                if (graph.rich) {
                    Save("loadtyped", (typedName + "-raw-read").c_str(),
                         With({0x04, 1}, typed.bytes));
                    Save("restore", typedName.c_str(), With({0x04, 7}, typed.bytes));
                }
            }
            engine->ReleaseAdb(adb);
        }
    }
    // A store: the file from position 0, then a chain and the bound values' bytes. The seed
    // holds the file and what lies from the first block position on (the target puts zeros
    // between them).
    {
        StoreStream store;
        PAdb* adb = nullptr;
        engine->NewAdb(0, &store, &adb);
        PNode* hub = nullptr;
        if (FillRichGraph(engine, adb, true, &hub, 300) != kOk) std::exit(1);
        PStream* chain = BytesStream(CountingBytes(300, 5));
        PVal value;
        value.SetStream(chain, 0);
        hub->SetProperty(PStr("chain"), value);
        chain->Release();
        if (adb->Save(nullptr, 0) != kOk) std::exit(1);
        engine->ReleaseAdb(adb);
        Save("loadadb", "store", StoreLayout(0xC0, store.bytes));
        Save("loadadb", "store-read-around-blocks", StoreLayout(0x84, store.bytes));
    }
    // Saves whose files the load once refused: a binding whose node no root reaches any more
    // (written vacant) and a node that an io-helper value owns.
    {
        PAdb* adb = nullptr;
        engine->NewAdb(0, nullptr, &adb);
        PNode* root = adb->CreateNode(PStr("root"), nullptr);
        PNode* gone = adb->CreateNode(PStr("gone"), nullptr);
        adb->SetRootNode(0, root);
        adb->SetRootNode(1, gone);
        PVal value;
        value.SetStream(BytesStream(CountingBytes(40, 3)), 1);
        gone->SetProperty(PStr("v"), value);
        value.SetStream(BytesStream(CountingBytes(20, 4)), 1);
        root->SetProperty(PStr("kept"), value);
        StoreStream first;
        if (adb->Save(&first, 0) != kOk) std::exit(1);
        adb->SetRootNode(1, nullptr);
        StoreStream vacant;
        if (adb->Save(&vacant, 0) != kOk) std::exit(1);
        Save("loadadb", "vacant-binding", With({0x05}, vacant.bytes));
        Save("restore", "vacant-binding", With({0x05, 7}, vacant.bytes));
        adb->DeleteNode(gone);
        PNode* owned = adb->CreateNode(PStr("owned"), nullptr);
        value.SetInt(7);
        owned->SetProperty(PStr("x"), value);
        value.SetIoHelper(owned->GetIoHelper());
        root->SetProperty(PStr("helper"), value);
        StoreStream helper;
        if (adb->Save(&helper, 0) != kOk) std::exit(1);
        Save("loadadb", "helper-owned-node", With({0x05}, helper.bytes));
        Save("restore", "helper-owned-node", With({0x05, 7}, helper.bytes));
        engine->ReleaseAdb(adb);
    }
    // A peer's file whose value pass writes every binding's owner: the nodes no root reaches
    // any more follow their bindings there. As a file, loaded in either mode, and in a store
    // with a chain.
    for (const bool inStore : {false, true}) {
        StoreStream store;
        PAdb* adb = nullptr;
        engine->NewAdb(0, inStore ? &store : nullptr, &adb);
        PNode* gone = adb->CreateNode(PStr("gone"), nullptr);
        PNode* far = adb->CreateNode(PStr("far"), nullptr);
        PNode* kept = adb->CreateNode(PStr("kept"), nullptr);
        adb->SetRootNode(0, gone);
        adb->SetRootNode(1, kept);
        adb->Link(gone, far, 0.5f);
        const char* names[] = {"v", "w", "v"};
        PNode* owners[] = {gone, far, kept};
        for (int32_t i = 0; i < 3; ++i) {
            PVal value;
            value.SetStream(BytesStream(CountingBytes(50 + 10 * i, static_cast<uint8_t>(i))), 1);
            owners[i]->SetProperty(PStr(names[i]), value);
        }
        if (inStore) {
            PStream* chain = BytesStream(CountingBytes(200, 9));
            PVal value;
            value.SetStream(chain, 0);
            kept->SetProperty(PStr("chain"), value);
            chain->Release();
        }
        StoreStream first;
        if (adb->Save(inStore ? nullptr : &first, 0) != kOk) std::exit(1);
        adb->SetRootNode(0, nullptr);
        // Its values are read out of the store: the peer's file goes into a copy of it.
        StoreStream file;
        if (inStore) file.bytes = store.bytes;
        if (PeerSave(adb, &file) != kOk) std::exit(1);
        adb->DeleteNode(gone);
        adb->DeleteNode(far);
        engine->ReleaseAdb(adb);
        if (!inStore) {
            Save("loadadb", "peer-unreached-owner", With({0x05}, file.bytes));
            Save("loadadb", "peer-unreached-owner-store", With({0x45}, file.bytes));
            Save("restore", "peer-unreached-owner", With({0x05, 7}, file.bytes));
            continue;
        }
        Save("loadadb", "peer-unreached-owner-in-store", StoreLayout(0xC5, file.bytes));
    }
    // A peer's file whose writer removed a binding by moving its last one into the freed index:
    // the moved value still names the old index, past the records.
    {
        PAdb* adb = nullptr;
        engine->NewAdb(0, nullptr, &adb);
        PNode* nodes[3];
        for (int32_t i = 0; i < 3; ++i) {
            nodes[i] = adb->CreateNode(PStr("n"), nullptr);
            adb->SetRootNode(i, nodes[i]);
            PVal value;
            value.SetStream(BytesStream(CountingBytes(30 + i, static_cast<uint8_t>(i))), 1);
            nodes[i]->SetProperty(PStr("v"), value);
        }
        StoreStream first;
        if (adb->Save(&first, 0) != kOk) std::exit(1);
        nodes[0]->RemoveProperty(PStr("v"));
        auto* imp = static_cast<PAdbImp*>(adb);
        imp->bindings[0] = imp->bindings[2];
        imp->bindingStreams[0] = imp->bindingStreams[2];
        imp->bindings.RemoveAt(2);
        imp->bindingStreams.RemoveAt(2);
        StoreStream moved;
        if (adb->Save(&moved, 0) != kOk) std::exit(1);
        Save("loadadb", "moved-binding", With({0x05}, moved.bytes));
        Save("restore", "moved-binding", With({0x05, 7}, moved.bytes));
        engine->ReleaseAdb(adb);
    }
    // Files that once made a load fail unsafely: a bound value's size and a root count that no
    // bytes back, a null semantics entry, a semantics record nobody names (its instance
    // outlived the load), a semantics record whose roots lie past the root table (finding them
    // overflowed), a root object naming a value binding's record (which ends with the load) and
    // an io-helper value naming another node (which deleting its holder destroyed).
    FileWords head;
    head.Header(kObjectFileVersion, 0).Int(0).Int(0).Int(1);
    FileWords bound = head;
    bound.Root(kObjectFileVersion, {2}).Record(1, 0, 2).Int(0).Text("n").Int(0).Int(0).Int(0);
    bound.Int(0).End().Int(1).Record(1, 0, 3).Int(2).Int(1).Text("v").Int(INT32_MAX).Int(7);
    Save("loadadb", "regress-bound-value-beyond-the-data", With({0x02}, bound.bytes));
    FileWords roots = head;
    roots.Record(1, 0, 1).Int(0).Int(0).Int(INT32_MAX / 16).Int(2).Int(2);
    Save("restore", "regress-root-count-beyond-the-data", With({0x05, 7}, roots.bytes));
    FileWords semantics = head;
    semantics.Root(kObjectFileVersion, {}, {}, {0}).End().Int(1).End();
    Save("loadadb", "regress-null-semantics-entry", With({0x00}, semantics.bytes));
    FileWords unnamed = head;
    unnamed.Root(kObjectFileVersion, {}).End().Int(1).Record(kKindSemantics, 1, 1).Int(0).Int(0);
    unnamed.End();
    Save("loadadb", "regress-semantics-record-nobody-names", With({0x01}, unnamed.bytes));
    FileWords outside = head;
    outside.Root(kObjectFileVersion, {}, {}, {2}).Record(kKindSemantics, 1, 1).Int(0);
    outside.Int(INT32_MAX).End().Int(1).End();
    Save("loadadb", "regress-semantics-roots-past-the-root-table", With({0x01}, outside.bytes));
    FileWords rootObject = head;
    rootObject.Root(kObjectFileVersion, {}, {2}).Record(1, 0, 3).Int(0).Int(0).Int(0).Int(0);
    rootObject.End().Int(1).End();
    Save("loadadb", "regress-root-object-naming-a-binding", With({0x01}, rootObject.bytes));
    FileWords helperValue = head;
    helperValue.Root(kObjectFileVersion, {2, 3}).Record(1, 0, 2).Int(0).Text("a").Int(0).Int(0);
    helperValue.Int(1).Int(0).Int(11).Int(3).Int(1);
    helperValue.Record(1, 0, 2).Int(0).Text("b").Int(0).Int(0).Int(0).Int(0).End().Int(1).End();
    Save("loadadb", "regress-helper-value-naming-a-node", With({0x01}, helperValue.bytes));
    // The layouts of older versions: an empty adb in each.
    for (const int32_t fileVersion : {1, 2, 3, 4, 5}) {
        FileWords f;
        f.Header(fileVersion, 0);
        if (fileVersion > 1) f.Int(0);  // user block
        f.Int(0).Root(fileVersion, {}).End();
        if (fileVersion > 2) f.Int(1).End();
        Save("loadadb", ("version-" + std::to_string(fileVersion)).c_str(), With({0x01}, f.bytes));
    }
    VekFinalize(engine);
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
    LoadSeeds();
    return 0;
}
