// The adb's persistence: Save, SaveFiltered, the object references of a running pass and the
// adb root record.
#include <cstring>
#include <new>

#include "adbload.h"
#include "fbstr.h"
#include "genutl.h"
#include "i_adb.h"
#include "i_node.h"
#include "lstrm_io.h"
#include "objio.h"
#include "p_comp.h"
#include "p_domain.h"
#include "p_load.h"
#include "p_result.h"
#include "p_semantics.h"
#include "srstr.h"
#include "var_str.h"

namespace {

// The bits a save sets itself; whatever the caller passes in them is dropped, so that no file
// claims a filter record or a writer's byte order it does not have.
constexpr int32_t kSaveOwnedFlags = kFlagTypedFile | kFlagBigEndianHost;

constexpr int32_t kReservedWords = 4;
// The smallest stored reference: its Long id.
constexpr int32_t kRefBytes = 4;
// One extent of the stored fixed-block map: its start, length and chain id.
constexpr int32_t kExtentBytes = 12;

// Writes the header in the header's byte order and leaves the stream in the body's.
int32_t WriteHead(PSrStream* typed, PObjectIO* context, const PWriteOrder& order) {
    typed->SetSwap(order.headerSwap);
    const int32_t result = context->WriteHeader(typed, kObjectFileVersion, order.flags);
    typed->SetSwap(order.bodySwap);
    return result;
}

PIoHelper* HelperOfNode(PNode* node) { return node != nullptr ? node->GetIoHelper() : nullptr; }

// The bottom of a filtered save's chain: passes everything to the target, writing again after a
// short take as the typed stream does, and keeps the first write that failed. The filter writes
// its last bytes when it is released, where it cannot answer; through this the save still learns
// of them.
class WriteWatch final : public PStream {
  public:
    explicit WriteWatch(PStream* target) : target(target) {}
    ~WriteWatch() = default;
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;

    int32_t failure = kOk;

    PSource* GetSource() override { return target->GetSource(); }
    int32_t GetInfo(PStreamInfo* info) override { return target->GetInfo(info); }
    int32_t SetUnderlying(PStream*) override { return kAbsent; }
    PStream* GetUnderlying() override { return nullptr; }
    int32_t Flush() override { return target->Flush(); }
    int32_t Seek(int32_t offset, int32_t origin) override { return target->Seek(offset, origin); }
    int32_t Tell() override { return target->Tell(); }
    void Release() override {}
    int32_t Read(void*, int32_t, int32_t* delivered) override {
        *delivered = 0;
        return kNotImplemented;
    }
    int32_t Write(const void* buffer, int32_t count, int32_t* taken) override {
        const int32_t result = WriteAll(target, buffer, count);
        *taken = result == kOk ? count : 0;
        if (failure == kOk) failure = result;
        return result;
    }

  private:
    PStream* target;
};

// Marks the span in which a save writes. Persistent objects' Write and the monitors that a save
// into the store runs may call back into the adb, but a save begun there would write the same
// file from its start, and free the streams this one reads; and the file flows around the
// block map it has written, so no chain is made or freed meanwhile. The chains of values removed
// there go when the span ends.
class WritingSpan {
  public:
    explicit WritingSpan(PAdbImp* adb) : adb(adb) { adb->writing = 1; }
    ~WritingSpan() {
        adb->writing = 0;
        adb->FreeKeptChains();
    }
    WritingSpan(const WritingSpan&) = delete;
    WritingSpan& operator=(const WritingSpan&) = delete;

  private:
    PAdbImp* adb;
};

// The bytes of a block map's stored form.
int64_t MapBytes(const PFixedBlocks& map) { return 4 + int64_t{kExtentBytes} * map.GetCount(); }

}  // namespace

int32_t PAdbImp::Save(PStream* target, int32_t flags) {
    PAdbLock hold(this);
    PMR_ASSERT(store == nullptr || target == nullptr);
    PStream* into = store != nullptr ? store : target;
    PMR_ASSERT(into != nullptr);
    // With nowhere to write, or inside a save that writes, no save begins, so no monitor hears
    // of one.
    if (into == nullptr || writing != 0) return kAbsent;
    if (const int32_t veto =
            AskPreMonitors([&](PAdbMonitor* m) { return m->OnSave(target, flags); });
        veto != 0) {
        return veto;
    }

    const PWriteOrder order =
        DecideWriteOrder(PSrStream::IsLittleEndianHost(), flags & ~kSaveOwnedFlags);
    int32_t result = kOk;
    {
        const WritingSpan span(this);
        PObjectIO context;
        PFixBlkStream chain(into, nullptr);
        PSrStream typed(&chain, &context, nullptr, 0);
        typed.SetRoot(this);
        if (store != nullptr) result = PrepareStoreSave(&chain, &typed);
        // A load reads the header, the user block and the map's own words before it knows
        // where the chains lie, so they must end before the first one begins. Checked once the
        // values copied out of the store are back with their owners, whose monitors may have
        // changed the adb.
        const int64_t head =
            (order.flags != 0 ? 16 : 12) + 4 + int64_t{userDataLength} + MapBytes(fixedBlocks);
        if (result == kOk && fixedBlocks.GetCount() > 0 && head > fixedBlocks.GetEntry(0).start) {
            result = kAbsent;
        }
        if (result == kOk) result = WriteHead(&typed, &context, order);
        if (result == kOk) {
            typed.SetUserBlock(userDataLength > 0 ? userData : nullptr, userDataLength);
            result = typed.WriteUserBlock();
        }
        // From the map on, the file flows around the store's fixed blocks, and its map lists
        // them all, so that a load skips them as the save did; a load keeps only the chains its
        // values name.
        if (result == kOk && fixedBlocks.GetCount() > 0) chain.SetMap(&fixedBlocks);
        if (result == kOk) result = fixedBlocks.Write(&typed);
        if (result == kOk) result = WritePasses(&typed, &context);
    }
    // New chains must not land on the file just written into the store, nor, after a failed
    // save, on the windows its records left behind.
    if (store != nullptr) {
        const int32_t end = Max(store->Tell(), 0);
        storeFileEnd = result == kOk ? end : Max(storeFileEnd, end);
        // Copies out of the store that no pass bound again stay with their owners, which no
        // longer name those bindings.
        VacateUnclaimed();
    }
    const int32_t written = order.flags;
    TellPostMonitors([&](PAdbMonitor* m) { return m->OnSave(into, written); });
    return result;
}

int32_t PAdbImp::SaveFiltered(PStream* target, PStream* filter, int32_t flags) {
    PObjectIO context;
    PAdbLock hold(this);
    PMR_ASSERT(target != nullptr && filter != nullptr);
    // With nothing to write to or through, or inside a save that writes, no save begins, so no
    // monitor hears of one; the filter is the save's all the same.
    if (target == nullptr || filter == nullptr || writing != 0) {
        if (filter != nullptr) filter->Release();
        return kAbsent;
    }
    int32_t result =
        AskPreMonitors([&](PAdbMonitor* m) { return m->OnSaveFiltered(target, filter, flags); });
    if (result == kOk && (fixedBlocks.GetCount() > 0 || store != nullptr)) {
        result = kFilterRefused;
    } else if (result == kOk) {
        const PWriteOrder order = DecideWriteOrder(PSrStream::IsLittleEndianHost(),
                                                   (flags & ~kSaveOwnedFlags) | kFlagTypedFile);
        WriteWatch watch(target);
        {
            const WritingSpan span(this);
            PSrStream typed(&watch, &context, nullptr, 0);
            typed.SetRoot(this);
            result = WriteHead(&typed, &context, order);
            PCompStream* comp = static_cast<PCompStream*>(filter);
            int32_t module[2] = {0, 0};
            if (result == kOk) result = comp->GetModuleKind(module);
            if (result == kOk) result = typed.WriteLong(module[0]);
            if (result == kOk) result = typed.WriteLong(module[1]);
            if (result == kOk) result = comp->SaveParams(&typed);
            if (result == kOk) {
                InsertStream(&typed, filter, kInsertAboveBottom);
                typed.SetUserBlock(userDataLength > 0 ? userData : nullptr, userDataLength);
                result = typed.WriteUserBlock();
            }
            if (result == kOk) result = fixedBlocks.Write(&typed);
            if (result == kOk) result = WritePasses(&typed, &context);
        }
        const int32_t written = order.flags;
        TellPostMonitors(
            [&](PAdbMonitor* m) { return m->OnSaveFiltered(target, filter, written); });
        // The filter's release ends the filtered data, writing its last bytes.
        filter->Release();
        filter = nullptr;
        if (result == kOk) result = watch.failure;
    }
    // The filter is the save's in every case.
    if (filter != nullptr) filter->Release();
    return result;
}

int32_t PAdbImp::WritePasses(PSrStream* typed, PObjectIO* context) {
    objectFile = context;
    PAry<PIoHelper*> roots;
    int32_t result = AppendDoubling(roots, GetIoHelper()) ? kOk : kAbsent;
    if (result == kOk) {
        result =
            context->WriteObjects(&roots, typed, lastObjectId + 1, &lastObjectId, nullptr, -1, 0);
    }
    if (result == kOk) {
        roots.Free();
        for (int32_t i = 0; i < bindings.Count() && result == kOk; ++i) {
            PIoHelper* record = NewBindingIo(i);
            if (record == nullptr) {
                result = kNotImplemented;
            } else if (!AppendDoubling(roots, record)) {
                record->Release();
                result = kAbsent;
            }
        }
        if (result != kOk) {
            for (int32_t i = 0; i < roots.Count(); ++i) roots[i]->Release();
        } else {
            result = context->WriteObjects(&roots, typed, lastObjectId + 1, &lastObjectId, nullptr,
                                           -1, 1);
        }
    }
    objectFile = nullptr;
    return result;
}

PIoHelper* PAdbImp::NewBindingIo(int32_t index) {
    PLspvIo* record = new (std::nothrow) PLspvIo(bindings[index], bindingStreams[index], index);
    if (record != nullptr && !NameCopied(record->info, bindings[index])) {
        record->Release();
        return nullptr;
    }
    return record;
}

int32_t PAdbImp::PrepareStoreSave(PFixBlkStream* chain, PSrStream* typed) {
    // The bound values first: handing them back runs monitors, which may fetch another, and the
    // window that fetch lends out is then copied out with the others.
    int32_t result = ExternalizeValues();
    if (result == kOk) result = CopyOutLent(0);
    if (result != kOk) return result;
    store->Seek(0, 0);
    chain->SetAllocation(0, 0);
    typed->SetMode(1);
    return kOk;
}

int32_t PAdbImp::WriteObjectRef(PIoHelper* object) {
    PAdbLock hold(this);
    PMR_ASSERT(objectFile != nullptr);
    if (objectFile == nullptr) return kAbsent;
    return objectFile->WriteRef(object);
}

int32_t PAdbImp::ReadObjectRef(void** out, int32_t wantHelper) {
    PAdbLock hold(this);
    PMR_ASSERT(objectFile != nullptr);
    if (objectFile == nullptr) return kAbsent;
    if (deferredValueRefs != nullptr) {
        int32_t id = 0;
        const int32_t result = objectFile->ReadRefId(&id);
        if (result != kOk) return result;
        *out = nullptr;
        return AppendDoubling(*deferredValueRefs, PDeferredRef{valueEntry, id, wantHelper})
                   ? kOk
                   : kAbsent;
    }
    if (readingNodeValues != 0 && wantHelper == 0) return ReadTypedRef(out, kNodeRef);
    return objectFile->ReadRef(out, wantHelper);
}

int32_t PAdbImp::ReadTypedRef(void** slot, PRefKind kind) {
    PMR_ASSERT(objectFile != nullptr);
    if (objectFile == nullptr) return kAbsent;
    int32_t id = 0;
    const int32_t result = objectFile->ReadRefId(&id);
    return result == kOk ? ResolveTypedRef(id, slot, kind) : result;
}

int32_t PAdbImp::ResolveTypedRef(int32_t id, void** slot, PRefKind kind) {
    PMR_ASSERT(objectFile != nullptr);
    if (objectFile == nullptr) return kAbsent;
    // Null stays null: only a reference to a record needs its kind checked.
    if (loadState == nullptr || id == 0) return objectFile->ResolveRef(id, slot, 0);
    if (!loadState->Reserve()) return kAbsent;
    const int32_t result = objectFile->ResolveRef(id, slot, 1);
    if (result == kOk) loadState->Note(slot, kind);
    return result;
}

int32_t PAdbImp::ResolveLinkRef(int32_t id, PNode** slot) {
    PMR_ASSERT(objectFile != nullptr);
    if (objectFile == nullptr) return kAbsent;
    return objectFile->ResolveRef(id, reinterpret_cast<void**>(slot), loadState != nullptr ? 1 : 0);
}

int32_t PAdbImp::WriteRoot(PObjStream* stream) {
    int32_t result = WriteObjectRef(HelperOfNode(reservedReference));
    if (result == kOk) result = stream->WriteInt(reservedRootCount);
    if (result == kOk) result = stream->WriteInt(rootNodes.Count());
    for (int32_t i = 0; i < rootNodes.Count() && result == kOk; ++i) {
        result = WriteObjectRef(HelperOfNode(rootNodes[i]));
    }
    if (result == kOk) result = stream->WriteInt(rootObjects.Count());
    for (int32_t i = 0; i < rootObjects.Count() && result == kOk; ++i) {
        result = WriteObjectRef(rootObjects[i]);
    }
    if (result == kOk) result = names->Write(stream);
    if (result == kOk) result = stream->WriteInt(dataDomains.Count());
    for (int32_t i = 0; i < dataDomains.Count() && result == kOk; ++i) {
        result =
            WriteObjectRef(dataDomains[i] != nullptr ? dataDomains[i]->GetIoHelper() : nullptr);
    }
    if (result == kOk) result = stream->WriteInt(semantics.Count());
    for (int32_t i = 0; i < semantics.Count() && result == kOk; ++i) {
        result = WriteObjectRef(semantics[i]->GetIoHelper());
    }
    for (int32_t i = 0; i < kReservedWords && result == kOk; ++i) result = stream->WriteLong(0);
    return result;
}

namespace {

// Reads n references into table (empty). Through a stream that cannot tell its size nothing
// backs n yet, so the ids are collected as they arrive; the table then takes exactly that many
// null entries and resolve(id, slot) fills each slot once the table no longer moves.
template <typename T, typename Resolve>
int32_t ReadRefTable(PObjectIO* context, int32_t n, PAry<T*>& table, Resolve resolve) {
    PMR_ASSERT(table.Count() == 0);
    PAry<int32_t> ids;
    int32_t result = kOk;
    for (int32_t i = 0; i < n && result == kOk; ++i) {
        int32_t id = 0;
        result = context->ReadRefId(&id);
        if (result == kOk && !AppendDoubling(ids, id)) result = kAbsent;
    }
    if (result == kOk && ids.Count() > 0 && !GrowWithNulls(table, ids.Count())) result = kAbsent;
    for (int32_t i = 0; i < ids.Count() && result == kOk; ++i) {
        result = resolve(ids[i], reinterpret_cast<void**>(&table[i]));
    }
    return result;
}

}  // namespace

int32_t PAdbImp::ReadRoot(PObjStream* stream) {
    PSrStream* typed = static_cast<PSrStream*>(stream);
    typed->SetRoot(this);
    objectFile = typed->GetObjectIO();
    PMR_ASSERT(objectFile != nullptr);
    PMR_ASSERT(userData == nullptr);
    void* block = nullptr;
    typed->TakeUserBlock(&block, &userDataLength);
    userData = static_cast<uint8_t*>(block);

    int32_t result = kOk;
    if (const PFixedBlocks* map = typed->GetBlockMap(); map != nullptr) {
        result = fixedBlocks.CopyFrom(map) ? kOk : kAbsent;
    }
    int32_t current = 0;
    int32_t version = 0;
    typed->GetVersions(&current, &version);
    if (result == kOk && objectFile == nullptr) result = kAbsent;
    if (result == kOk && version > 1) {
        result = ReadTypedRef(reinterpret_cast<void**>(&reservedReference), kNodeRef);
        if (result == kOk) result = stream->ReadInt(&reservedRootCount);
        // The count of root slots reserved so far only ever grows from 0.
        if (result == kOk && reservedRootCount < 0) result = kBadMagic;
    }
    auto typedRefs = [this](PRefKind kind) {
        return [this, kind](int32_t id, void** slot) { return ResolveTypedRef(id, slot, kind); };
    };
    int32_t n = 0;
    if (result == kOk) result = ReadStoredCount(stream, kRefBytes, &n);
    if (result == kOk) result = ReadRefTable(objectFile, n, rootNodes, typedRefs(kNodeRef));
    if (result == kOk && version > 3) {
        result = ReadStoredCount(stream, kRefBytes, &n);
        if (result == kOk) {
            result = ReadRefTable(objectFile, n, rootObjects, [this](int32_t id, void** slot) {
                return objectFile->ResolveRef(id, slot, 1);
            });
        }
    }
    if (result == kOk) result = names->Read(stream);
    if (result == kOk) result = ReadStoredCount(stream, kRefBytes, &n);
    if (result == kOk) result = ReadRefTable(objectFile, n, dataDomains, typedRefs(kDomainRef));
    if (result == kOk && version > 2) {
        result = ReadStoredCount(stream, kRefBytes, &n);
        // Every entry must be an instance: no writer stores a null one, and a host or a save
        // would call it.
        if (result == kOk) {
            result = ReadRefTable(objectFile, n, semantics, [this](int32_t id, void** slot) {
                return id != 0 ? ResolveTypedRef(id, slot, kSemanticsRef) : kBadMagic;
            });
        }
        for (int32_t i = 0; i < kReservedWords && result == kOk; ++i) {
            int32_t unused = 0;
            result = stream->ReadLong(&unused);
        }
    }
    if (PLoadObserver* observer = typed->GetObserver(); observer != nullptr) {
        observer->AdbLoaded(this);
    }
    return result;
}
