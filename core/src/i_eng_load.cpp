// The engine's load slots: the object-file reader's factories, loading and asynchronous loaders.
#include <new>

#include "adbload.h"
#include "fbstr.h"
#include "fixblock.h"
#include "genutl.h"
#include "i_adb.h"
#include "i_eng.h"
#include "i_node.h"
#include "i_restore.h"
#include "lstrm_io.h"
#include "objio.h"
#include "p_comp.h"
#include "p_load.h"
#include "p_result.h"
#include "srstr.h"

namespace {

constexpr int32_t kAdbType = 1;
constexpr int32_t kNodeType = 2;
constexpr int32_t kBindingType = 3;

// The streams and contexts of one load, from the host's source up to the typed stream.
struct LoadChain {
    LoadChain(PStream* source, PLoadObserver* observer)
        : source(source), blocks(source, nullptr), typed(&blocks, &context, observer, 0) {}

    PStream* source;
    PObjectIO context;
    PFixBlkStream blocks;
    PSrStream typed;
    PFixedBlocks map;
    // A typed file's decompressing stream; the load's own.
    PCompStream* decoder = nullptr;
};

// Puts the decompressing stream of a typed file, which the file names by its module, into the
// chain. 0 or the load's result.
int InsertDecoder(PEngine* engine, LoadChain& load) {
    int32_t kind = 0;
    int32_t subkind = 0;
    int result = load.typed.ReadLong(&kind);
    if (result == kOk) result = load.typed.ReadLong(&subkind);
    if (result != kOk) return result;
    PAry<PModule*> found;
    engine->FindModules(kind, subkind, &found);
    // Only a compression module makes decoders; nothing is asked of any other module.
    if (found.Count() != 1 || kind != kKindCompression) return kUndecodable;
    PCompStream* decoder = nullptr;
    result = static_cast<PCompModule*>(found[0])->CreateDecoder(&load.typed, &decoder);
    load.decoder = decoder;
    if (result != kOk) return result;
    if (decoder == nullptr) return kAbsent;
    InsertStream(&load.typed, decoder, kInsertAboveBottom);
    return kOk;
}

// Everything from the header to the last pass. *tolerated becomes true when the result is a
// reader's stop that ended the value pass.
int ReadFile(PEngine* engine, LoadChain& load, int mode, PAdbLoadState& state, bool* tolerated) {
    PSrStream& typed = load.typed;
    const int32_t littleEndian = PSrStream::IsLittleEndianHost();
    typed.SetMode(mode);
    if (!littleEndian) typed.SetSwap(1);  // the header is always little-endian
    int version = -1;
    int flags = 0;
    int result = load.context.ReadHeader(&typed, kObjectFileVersion, &version, &flags);
    if (result != kOk) return result;
    int32_t bodySwap = 0;
    result = DecideReadOrder(littleEndian, flags, &bodySwap);
    if (result != kOk) return result;
    typed.SetSwap(bodySwap);

    if ((flags & kFlagTypedFile) != 0) {
        // A filtered body cannot be kept as a store.
        if (mode == 1) return kUndecodable;
        result = InsertDecoder(engine, load);
        if (result != kOk) return result;
    }
    if (version != 1) {
        result = typed.ReadUserBlock();
        if (result != kOk) return result;
    }
    typed.SetVersions(kObjectFileVersion, version);
    load.blocks.SetMap(&load.map);
    result = load.map.Read(&typed);
    if (result != kOk) return result;
    if (load.map.GetCount() == 0) {
        load.blocks.SetMap(nullptr);
    } else {
        // Reading around fixed blocks seeks, which neither a decoder nor such a source can.
        if (load.decoder != nullptr) return kUndecodable;
        PStreamInfo info{};
        if (load.source->GetInfo(&info) != kOk || info.seekable != 1) return kAbsent;
        typed.SetBlockMap(&load.map);
    }

    int count = 0;
    result = load.context.ReadObjects(&typed, &count, 0);
    if (result != kOk) return result;
    PAdbImp* adb = static_cast<PAdbImp*>(typed.GetRoot());
    if (adb == nullptr) return kBadMagic;
    result = state.SettleReferences();
    if (result == kOk) result = state.CheckNodes(adb, load.context);
    if (result != kOk) return result;
    // Nothing binds the values of a file without a value pass.
    if (version >= 3) {
        const int32_t madeInFirstPass = load.context.MadeCount();
        state.BeginValuePass();
        result = load.context.ReadObjects(&typed, &count, 1);
        // A semantics instance is attached only by the root record that lists it.
        for (int32_t i = madeInFirstPass; i < load.context.MadeCount(); ++i) {
            if (HasKind(load.context.Made(i), kSemanticsRef)) result = kBadMagic;
        }
        *tolerated = result == kReaderStop;
        if (result != kOk && !*tolerated) return result;
        const int settled = state.SettleReferences();
        if (settled != kOk) {
            *tolerated = false;
            return settled;
        }
        // Besides the bindings, the value pass holds nodes that no root reaches, and what they
        // reach, which a writer that writes every binding's owner queues there. Nothing the adb
        // keeps can name them (a reference from the first pass to this one fails it), so the
        // load drops them all; the nodes first, which then give back nothing they name.
        state.DetachValuePassNodes();
        load.context.DestroyMade([](PIoHelper* made) { return !HasKind(made, kBindingRecord); },
                                 madeInFirstPass);
    }
    int placed = state.PlaceBindings(adb);
    if (placed == kOk) placed = state.KeepNamedChains(adb);
    if (placed != kOk) *tolerated = false;
    return placed != kOk ? placed : result;
}

}  // namespace

PIoHelper* PEngineImp::CreateObject(int type) {
    Lock();
    PIoHelper* helper = nullptr;
    if (type == kAdbType) {
        PAdbImp* adb = new (std::nothrow) PAdbImp(0);
        if (adb != nullptr && activeLoad != nullptr && !activeLoad->AddAdb(adb)) {
            delete adb;
            adb = nullptr;
        }
        if (adb != nullptr) {
            adb->loadState = activeLoad;
            helper = adb->GetIoHelper();
        }
    } else if (type == kNodeType) {
        // In the node storage of the adb being read, as the nodes it makes itself.
        PNodeImp* node =
            PNodeImp::MakeEmpty(activeLoad != nullptr ? activeLoad->LastAdb() : nullptr);
        if (node != nullptr && activeLoad != nullptr && !activeLoad->AddNode(node)) {
            delete node;
            node = nullptr;
        }
        if (node != nullptr) helper = node->GetIoHelper();
    } else if (type == kBindingType) {
        helper = new (std::nothrow) PLspvIo();
    }
    Unlock();
    return helper;
}

int PEngineImp::LoadAdb(int32_t, PStream* source, int mode, PLoadObserver* observer, PAdb** out) {
    PMR_ASSERT(out != nullptr && source != nullptr);
    PMR_ASSERT(mode == 0 || mode == 1);
    if (out != nullptr) *out = nullptr;
    if (out == nullptr || source == nullptr || (mode != 0 && mode != 1)) return kAbsent;

    Lock();
    PAdbLoadState state;
    PAdbLoadState* outer = activeLoad;
    activeLoad = &state;
    bool tolerated = false;
    int result = kOk;
    PAdbImp* loaded = nullptr;
    {
        LoadChain load(source, observer);
        load.context.RequireAdbRootFirst();
        result = ReadFile(this, load, mode, state, &tolerated);
        loaded = static_cast<PAdbImp*>(load.typed.GetRoot());
        if (loaded != nullptr) {
            loaded->objectFile = nullptr;
            loaded->loadState = nullptr;
        }
        const bool success = loaded != nullptr && (result == kOk || tolerated);
        const bool listed = success && GrowDoubling(adbs, adbs.Count());
        if (success && !listed) result = kAbsent;
        if (listed) {
            *out = loaded;
            if (observer != nullptr) observer->LoadDone(result, loaded);
            adbs.Append(loaded);
            if (mode == 1) {
                loaded->storeFileEnd = Max(source->Tell(), 0);
                loaded->SetStore(source);
            }
        } else {
            loaded = nullptr;
            state.DropReferences();
            // A semantics instance belongs to its template until an adb takes it.
            load.context.DestroyMade([](PIoHelper* made) { return HasKind(made, kSemanticsRef); });
        }
        if (load.decoder != nullptr) load.decoder->Release();
    }
    // Only now that the object file has let go of the helpers it read.
    if (loaded == nullptr) state.DestroyAll();
    activeLoad = outer;
    Unlock();
    return result;
}

int PEngineImp::NewRestoreAdb(int32_t reserved, PLoadObserver* observer, PRestoreAdb** out) {
    return PRestoreAdbImp::Start(this, reserved, observer, out);
}
