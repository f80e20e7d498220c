// Test objects for the object-file machinery: a small graph whose records refer to each other,
// and the module that the object-file reader finds to make them again.
//
// TObj is a graph object with an embedded io helper (Release does nothing, as for a node). Its
// record body: Long value, a reference to a peer's io helper, Int count, then count references
// to objects. TNote is a record-only helper made for the occasion (Release deletes it, as for a
// value binding): Long value and a reference to an object. A negative value makes Read answer
// its absolute value after the body, so a test can make any record fail. TObjModule makes both
// (types 1 and 2) into a TWorld, which owns every TObj made and what TNotes read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "fixblock.h"
#include "objio.h"
#include "p_module.h"
#include "p_result.h"
#include "p_stream.h"
#include "srstr.h"

constexpr int32_t kTestKind = 90;
constexpr int32_t kTestSubkind = 1;
constexpr int32_t kTObjType = 1;
constexpr int32_t kTNoteType = 2;
constexpr int32_t kMaxTestRefs = 1000;

inline PObjectIO* ContextOf(PObjStream* stream) {
    return static_cast<PSrStream*>(stream)->GetObjectIO();
}

// Negated in unsigned arithmetic: the most negative value stays itself, still a failure.
inline int32_t ReadOutcome(int32_t value) {
    return value < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(value)) : kOk;
}

struct TObj;

class TObjIo final : public PIoHelper {
  public:
    explicit TObjIo(TObj* owner) : owner(owner) {}
    int32_t Describe(PIoInfo* info) override {
        *info = {kTestKind, kTestSubkind, kTObjType};
        return kOk;
    }
    void* GetObject() override { return owner; }
    int32_t GetId() override { return id; }
    int32_t SetId(int32_t newId) override { return id = newId; }
    int32_t Write(PAdb*, PObjStream* w) override;
    int32_t Read(PAdb*, PObjStream* r) override;
    int32_t GetReferences(PAry<PIoHelper*>* out) override;
    int32_t DestroyObject() override { return kOk; }
    char GetFlag() override { return 0; }
    void Release() override { ++releases; }

    TObj* owner;
    int32_t id = -1;
    int releases = 0;
};

struct TObj {
    int32_t value = 0;
    PIoHelper* peer = nullptr;      // read as an io helper
    std::vector<TObj*> refs;        // read as objects
    std::function<void()> onWrite;  // called as its record is written, before it writes
    TObjIo io{this};
};

inline int32_t TObjIo::Write(PAdb*, PObjStream* w) {
    if (owner->onWrite) owner->onWrite();
    PObjectIO* context = ContextOf(w);
    int32_t result = w->WriteLong(owner->value);
    if (result == kOk) result = context->WriteRef(owner->peer);
    if (result == kOk) result = w->WriteInt(static_cast<int32_t>(owner->refs.size()));
    for (size_t i = 0; result == kOk && i < owner->refs.size(); ++i) {
        result = context->WriteRef(owner->refs[i] != nullptr ? &owner->refs[i]->io : nullptr);
    }
    return result;
}

inline int32_t TObjIo::Read(PAdb*, PObjStream* r) {
    PObjectIO* context = ContextOf(r);
    int32_t result = r->ReadLong(&owner->value);
    if (result == kOk) result = context->ReadRef(reinterpret_cast<void**>(&owner->peer), 1);
    int32_t count = 0;
    if (result == kOk) result = r->ReadInt(&count);
    if (result == kOk && (count < 0 || count > kMaxTestRefs)) result = kAbsent;
    if (result != kOk) return result;
    // Sized once: locations that wait for later records must not move.
    owner->refs.assign(count, nullptr);
    for (int32_t i = 0; result == kOk && i < count; ++i) {
        result = context->ReadRef(reinterpret_cast<void**>(&owner->refs[i]), 0);
    }
    return result != kOk ? result : ReadOutcome(owner->value);
}

inline int32_t TObjIo::GetReferences(PAry<PIoHelper*>* out) {
    for (TObj* ref : owner->refs) out->Append(ref != nullptr ? &ref->io : nullptr);
    return kOk;
}

// What a TNote read: its value and the object it referred to.
struct TNoteRead {
    int32_t value;
    TObj* target;
};

class TNote final : public PIoHelper {
  public:
    TNote(int32_t value, TObj* target, std::vector<TNoteRead>* reads)
        : value(value), target(target), reads(reads) {}
    int32_t Describe(PIoInfo* info) override {
        *info = {kTestKind, kTestSubkind, kTNoteType};
        return kOk;
    }
    void* GetObject() override { return nullptr; }
    int32_t GetId() override { return id; }
    int32_t SetId(int32_t newId) override { return id = newId; }
    int32_t Write(PAdb*, PObjStream* w) override {
        int32_t result = w->WriteLong(value);
        if (result == kOk)
            result = ContextOf(w)->WriteRef(target != nullptr ? &target->io : nullptr);
        return result;
    }
    int32_t Read(PAdb*, PObjStream* r) override {
        int32_t result = r->ReadLong(&value);
        if (result == kOk) result = ContextOf(r)->ReadRef(reinterpret_cast<void**>(&target), 0);
        if (result == kOk) result = ReadOutcome(value);
        if (result == kOk && reads != nullptr) reads->push_back({value, target});
        return result;
    }
    int32_t GetReferences(PAry<PIoHelper*>*) override { return kOk; }
    int32_t DestroyObject() override { return kOk; }
    char GetFlag() override { return 0; }
    void Release() override { delete this; }

    int32_t value;
    TObj* target;
    int32_t id = -1;

  private:
    std::vector<TNoteRead>* reads;
};

// Owns the objects of one test: those it builds and those the reader makes.
struct TWorld {
    std::vector<std::unique_ptr<TObj>> objects;
    std::vector<TObj*> made;  // by the module, in the order the reader asked
    std::vector<TNoteRead> notes;

    TObj* New(int32_t value) {
        objects.push_back(std::make_unique<TObj>());
        objects.back()->value = value;
        return objects.back().get();
    }
};

class TObjModule final : public PModule {
  public:
    explicit TObjModule(TWorld* world, int32_t subkind = kTestSubkind)
        : world(world), subkind(subkind) {}
    int Release() override {
        delete this;
        return kOk;
    }
    PModule* CreateInstance() override { return nullptr; }
    PIoHelper* CreateObject(int type) override {
        if (type == kTObjType) {
            TObj* obj = world->New(0);
            world->made.push_back(obj);
            return &obj->io;
        }
        if (type == kTNoteType) return new TNote(0, nullptr, &world->notes);
        return nullptr;
    }
    PIoHelper* GetIoHelper() override { return nullptr; }
    int Describe(PModuleInfo* out) override {
        *out = {kTestKind, subkind, kModuleFindable, 0, 0};
        return kOk;
    }

  private:
    TWorld* world;
    int32_t subkind;
};

// Writes a whole object file to `out` as a save does: header and body in the order that `flags`
// asks for, a three-byte user block, `map`, pass 0 from `root` and pass 1 with `note` (a record
// helper that the pass releases). Ids continue above *last, which receives the last id given.
// The first failing step's result, else 0.
inline int WriteObjectFile(PStream* out, int32_t flags, PFixedBlocks* map, PIoHelper* root,
                           PIoHelper* note, int32_t* last) {
    PObjectIO context;
    PSrStream typed(out, &context, nullptr, 0);
    const PWriteOrder order = DecideWriteOrder(PSrStream::IsLittleEndianHost(), flags);
    typed.SetSwap(order.headerSwap);
    int result = context.WriteHeader(&typed, kObjectFileVersion, order.flags);
    typed.SetSwap(order.bodySwap);
    char user[3] = {'u', 's', 'r'};
    typed.SetUserBlock(user, 3);
    if (result == kOk) result = typed.WriteUserBlock();
    if (result == kOk) result = map->Write(&typed);
    PAry<PIoHelper*> roots;
    roots.Append(root);
    if (result == kOk)
        result = context.WriteObjects(&roots, &typed, *last + 1, last, nullptr, -1, 0);
    roots.Free();
    roots.Append(note);
    if (result == kOk) {
        result = context.WriteObjects(&roots, &typed, *last + 1, last, nullptr, -1, 1);
    } else {
        note->Release();  // the pass that would have released it does not run
    }
    return result;
}

// Reads a whole object file from `in` as a load does: header, byte order, user block (dropped),
// fixed-block map, pass 0, pass 1; then hands the context to atEnd, if given, before it ends.
// The first failing step's result, else 0.
inline int ReadObjectFile(PStream* in,
                          const std::function<void(const PObjectIO&)>& atEnd = nullptr) {
    PObjectIO context;
    PSrStream typed(in, &context, nullptr, 0);
    int version = 0;
    int flags = 0;
    int result = context.ReadHeader(&typed, kObjectFileVersion, &version, &flags);
    int32_t swap = 0;
    if (result == kOk) result = DecideReadOrder(PSrStream::IsLittleEndianHost(), flags, &swap);
    typed.SetSwap(swap);
    if (result == kOk) result = typed.ReadUserBlock();
    void* block = nullptr;
    int32_t length = 0;
    typed.TakeUserBlock(&block, &length);
    delete[] static_cast<uint8_t*>(block);
    PFixedBlocks map;
    if (result == kOk) result = map.Read(&typed);
    int count = 0;
    if (result == kOk) result = context.ReadObjects(&typed, &count, 0);
    if (result == kOk) result = context.ReadObjects(&typed, &count, 1);
    if (atEnd) atEnd(context);
    return result;
}
