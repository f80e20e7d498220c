// The engine's registry, start-up and shut-down. The slots that make adbs, loaders and the
// scheduler live in i_eng_adb.cpp, i_eng_load.cpp and i_eng_sched.cpp.
#include "i_eng.h"

#include <mutex>
#include <new>

#include "c_init.h"
#include "c_str.h"
#include "c_val.h"
#include "i_adb.h"
#include "i_restore.h"
#include "i_sched.h"
#include "node_store.h"
#include "osal_imp.h"
#include "p_result.h"
#include "posal.h"

namespace {
PEngine* globalEngine = nullptr;
uint32_t registryGeneration = 0;
Posal* globalOsal = nullptr;
int32_t initCount = 0;
// Hosts may call VekInitialize and VekFinalize from several threads: the count and start-up run
// under this lock. Shut-down runs outside it, as it waits for loader threads and workers whose
// callbacks may call in; a VekInitialize meanwhile is refused rather than kept waiting.
std::mutex entryLock;
bool shuttingDown = false;
// How often the calling thread holds the engine lock.
thread_local int32_t lockDepth = 0;

constexpr int32_t kVersionMask = static_cast<int32_t>(0xFFFF0000u);
constexpr int32_t kAcceptedVersion = 0x00020000;

// The engine's lock until the OS layer's mutex is adopted: start-up runs on one thread, so
// taking it need exclude nothing.
class PEngineInitMutex final : public POsMutex {
  public:
    int Lock() override { return kNotImplemented; }
    int Unlock() override { return kNotImplemented; }
    void Release() override { delete this; }
};

// Holds the engine lock for a scope.
class EngineLock {
  public:
    explicit EngineLock(PEngineImp& e) : engine(e) { engine.Lock(); }
    ~EngineLock() { engine.Unlock(); }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;

  private:
    PEngineImp& engine;
};

PModuleInfo DescribeModule(PModule* module) {
    PModuleInfo info{};
    module->Describe(&info);
    return info;
}

[[maybe_unused]] bool IsInstance(PModule* module) {
    const PModuleInfo info = DescribeModule(module);
    return info.instantiable == 1 && info.isTemplate == 0;
}

bool IsListed(const PSAry<PModule*>& list, PModule* module) { return list.Find(module) >= 0; }
}  // namespace

PEngine* GetGlobalEngine() { return globalEngine; }
void SetGlobalEngine(PEngine* engine) {
    globalEngine = engine;
    ++registryGeneration;
}
uint32_t ModuleRegistryGeneration() { return registryGeneration; }

Posal* GetGlobalOsal() { return globalOsal; }
void SetGlobalOsal(Posal* osal) {
    PMR_ASSERT(osal != nullptr);
    if (osal != nullptr) globalOsal = osal;
}

int32_t InitCount() {
    std::lock_guard<std::mutex> hold(entryLock);
    return initCount;
}

PEngineImp::PEngineImp() : lock(new (std::nothrow) PEngineInitMutex) {}

PEngineImp::~PEngineImp() {
    if (lock != nullptr) lock->Release();
}

void PEngineImp::Lock() {
#if PMR_CHECKS
    // The engine's lock comes before any adb's. A thread that waits for it under an adb's lock
    // can wait for good: a load holds it while its observer, or the host thread that feeds an
    // asynchronous loader, waits for that adb.
    PMR_ASSERT(lockDepth > 0 || !PAdbImp::AnyLockHeldHere());
#endif
    if (lock != nullptr) lock->Lock();
    ++lockDepth;
}

void PEngineImp::Unlock() {
    --lockDepth;
    if (lock != nullptr) lock->Unlock();
}

bool PEngineImp::LockHeldHere() { return lockDepth > 0; }

void PEngineImp::AdoptOsalMutex() {
    Posal* osal = GetGlobalOsal();
    POsMutex* mutex = osal != nullptr ? osal->NewMutex() : nullptr;
    PMR_ASSERT(mutex != nullptr);
    if (mutex == nullptr) return;  // keeps the start-up lock
    if (lock != nullptr) lock->Release();
    lock = mutex;
}

int PEngineImp::Release() {
    // Before the lock: a task that a worker is still running may call the engine.
    if (scheduler != nullptr) static_cast<PSchedulerImp*>(scheduler)->Destroy();
    scheduler = nullptr;
    EngineLock hold(*this);
    ReleaseAllAdbs();
    for (int i = 0; i < findable.Count(); ++i) {
        if (findable[i] != this) findable[i]->Release();
    }
    for (int i = 0; i < others.Count(); ++i) {
        PMR_ASSERT(others[i] != this);
        if (others[i] != this) others[i]->Release();
    }
    // Released modules are no longer found, and a second Release releases nothing again.
    findable.Free();
    others.Free();
    ++registryGeneration;
    return kOk;
}

PModule* PEngineImp::CreateInstance() { return nullptr; }

PIoHelper* PEngineImp::GetIoHelper() { return nullptr; }

int PEngineImp::Describe(PModuleInfo* out) {
    EngineLock hold(*this);
    *out = {kKindEngine, 0, kModuleFindable, 0, 0};
    return kOk;
}

int PEngineImp::RegisterModule(PModule* module) {
    EngineLock hold(*this);
    // A module listed twice would be released twice at shut-down: refused.
    const bool fresh =
        module != nullptr && !IsListed(findable, module) && !IsListed(others, module);
    PMR_ASSERT(fresh);
    if (!fresh) return kOk;
    const PModuleInfo info = DescribeModule(module);
    PMR_ASSERT(info.instantiable == 0 || info.isTemplate == 1);
    PSAry<PModule*>& list = (info.flags & kModuleFindable) != 0 ? findable : others;
    ++registryGeneration;
    return list.Append(module) ? kOk : kAbsent;
}

int PEngineImp::UnregisterModule(PModule* module) {
    EngineLock hold(*this);
    PMR_ASSERT(module != nullptr);
    if (module == nullptr) return kOk;
    ++registryGeneration;
    int i = findable.Find(module);
    if (i >= 0) {
        findable.RemoveAt(i);
        return kOk;
    }
    i = others.Find(module);
    PMR_ASSERT(i >= 0);
    others.RemoveAt(i);
    return kOk;
}

int PEngineImp::FindModules(int kind, int subkind, PAry<PModule*>* out) {
    EngineLock hold(*this);
    PMR_ASSERT(out != nullptr);
    if (out == nullptr) return kOk;
    for (int i = 0; i < findable.Count(); ++i) {
        const PModuleInfo info = DescribeModule(findable[i]);
        if (info.kind == kind && info.subkind == subkind) out->Append(findable[i]);
    }
    return kOk;
}

int PEngineImp::FindModulesOfKind(int kind, PAry<PModule*>* out) {
    EngineLock hold(*this);
    PMR_ASSERT(out != nullptr);
    if (out == nullptr) return kOk;
    for (int i = 0; i < findable.Count(); ++i) {
        if (DescribeModule(findable[i]).kind == kind) out->Append(findable[i]);
    }
    return kOk;
}

PModule* PEngineImp::NewInstance(int kind, int subkind) {
    EngineLock hold(*this);
    PAry<PModule*> found;
    FindModules(kind, subkind, &found);
    if (found.Count() == 0) return nullptr;
    PModule* first = found[0];
    PMR_ASSERT(first != nullptr);
    if (first == nullptr) return nullptr;
    const PModuleInfo info = DescribeModule(first);
    PMR_ASSERT(info.isTemplate == 1);
    return info.instantiable == 1 ? first->CreateInstance() : nullptr;
}

int PEngineImp::DeleteInstance(PModule* instance) {
    PMR_ASSERT(instance != nullptr);
    if (instance == nullptr) return kOk;
    EngineLock hold(*this);
    // A registered module is released at shut-down; releasing it here too would free it twice.
    const bool registered = IsListed(findable, instance) || IsListed(others, instance);
    PMR_ASSERT(!registered);
    if (registered) return kOk;
    PMR_ASSERT(IsInstance(instance));
    instance->Release();
    return kOk;
}

int PEngineImp::Reserved(int32_t, int32_t) { return kNotImplemented; }

void PEngineImp::ReleaseAllAdbs() {
    EngineLock hold(*this);
    while (adbs.Count() > 0) {
        const int before = adbs.Count();
        ReleaseAdb(adbs[0]);
        PMR_ASSERT(adbs.Count() < before);
        if (adbs.Count() >= before) adbs.RemoveAt(0);  // ends the loop whatever ReleaseAdb did
    }
}

namespace {
// Answers the one OS layer module that start-up registered, or null.
Posal* FindOsal(PEngine* engine) {
    PAry<PModule*> found;
    engine->FindModules(kKindOsal, 0, &found);
    PMR_ASSERT(found.Count() == 1);
    if (found.Count() == 0) return nullptr;
    PMR_ASSERT(found[0] != nullptr);
    return static_cast<Posal*>(found[0]);
}
}  // namespace

extern "C" PMR_EXPORT int VekInitialize(PEngine** engine, int* version) {
    PMR_ASSERT(engine != nullptr && version != nullptr);
    if (engine == nullptr || version == nullptr) return kVersionRefused;
    *engine = nullptr;
    if ((*version & kVersionMask) != kAcceptedVersion) {
        *version = kInterfaceVersion;
        return kVersionRefused;
    }
    std::lock_guard<std::mutex> hold(entryLock);
    if (shuttingDown) return kAbsent;
    if (initCount > 0) {
        PMR_ASSERT(globalEngine != nullptr);
        *engine = globalEngine;
        ++initCount;
        return kOk;
    }
    PMR_ASSERT(globalEngine == nullptr);
    PEngineImp* created = new (std::nothrow) PEngineImp;
    if (created == nullptr) return kAbsent;
    PNodeStore::KeepFreedSlabs(true);
    *engine = created;
    SetGlobalEngine(created);
    PMR_ASSERT(DescribeModule(created).kind == kKindEngine);
    created->RegisterModule(created);
    PXInit::RunAll(created);
    if (Posal* osal = FindOsal(created)) {
        SetGlobalOsal(osal);
        created->AdoptOsalMutex();
        // Strings and values outlive the engine, so their primitives come from an OS layer that
        // is never released.
        Posal* primitives = ProcessOsal() != nullptr ? ProcessOsal() : osal;
        PStr::SetOsal(primitives);
        PVal::SetOsal(primitives);
    }
    ++initCount;
    return kOk;
}

extern "C" PMR_EXPORT void VekFinalize(PEngine* engine) {
    bool matched = false;
    bool last = false;
    {
        std::lock_guard<std::mutex> hold(entryLock);
        // Only the engine VekInitialize handed out, and only while a call is unmatched.
        matched = engine != nullptr && engine == globalEngine && initCount > 0;
        if (matched) last = --initCount == 0;
        if (last) shuttingDown = true;
    }
    PMR_ASSERT(matched);
    if (!last) return;
    // The shut-down waits for the library's threads, so it cannot run on one of them; and a
    // loader still live may hold the engine lock for good, waiting for bytes.
    PMR_ASSERT(!OnAwaitedOsThread());
    PMR_ASSERT(!PRestoreAdbImp::AnyUnreleased());
    PRestoreAdbImp::AwaitReleasedLoaders();
    engine->Release();
    delete static_cast<PEngineImp*>(engine);
    // The loaders' threads and the workers have given their last signal; they end now.
    AwaitEndingOsThreads();
    // The adbs are gone: the node slabs kept for later ones go back to the heap, and none is
    // kept until the next start.
    PNodeStore::KeepFreedSlabs(false);
    std::lock_guard<std::mutex> hold(entryLock);
    SetGlobalEngine(nullptr);
    shuttingDown = false;
}
