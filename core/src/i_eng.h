// PEngineImp, the engine behind PEngine, and the process-wide pointers through which any object
// of the library reaches the engine and the OS layer without being handed them.
#pragma once

#include <cstdint>

#include "p_engine.h"
#include "pt_ary.h"

class PAdbLoadState;
class Posal;
class POsMutex;

// The running engine; null while the library is not initialised.
PEngine* GetGlobalEngine();
void SetGlobalEngine(PEngine* engine);
// Changes whenever the running engine, or what its registry lists, changes: a module found
// under the same count is still there.
uint32_t ModuleRegistryGeneration();

// The OS layer of the last start-up. It stays set after shut-down (naming a released object)
// until the next start-up renews it. The pointer must not be null.
Posal* GetGlobalOsal();
void SetGlobalOsal(Posal* osal);

// The number of VekInitialize calls not yet matched by VekFinalize; never below 0.
int32_t InitCount();

class PEngineImp final : public PEngine {
  public:
    PEngineImp();
    ~PEngineImp();
    PEngineImp(const PEngineImp&) = delete;
    PEngineImp& operator=(const PEngineImp&) = delete;

    int Release() override;
    PModule* CreateInstance() override;
    PIoHelper* CreateObject(int type) override;
    PIoHelper* GetIoHelper() override;
    int Describe(PModuleInfo* out) override;
    int RegisterModule(PModule* module) override;
    int UnregisterModule(PModule* module) override;
    int FindModules(int kind, int subkind, PAry<PModule*>* out) override;
    int FindModulesOfKind(int kind, PAry<PModule*>* out) override;
    PModule* NewInstance(int kind, int subkind) override;
    int DeleteInstance(PModule* instance) override;
    int NewAdb(int32_t reserved, PStream* store, PAdb** out) override;
    int LoadAdb(int32_t reserved, PStream* source, int mode, PLoadObserver* observer,
                PAdb** out) override;
    int NewRestoreAdb(int32_t reserved, PLoadObserver* observer, PRestoreAdb** out) override;
    int Reserved(int32_t first, int32_t second) override;
    int ReleaseAdb(PAdb* adb) override;
    PScheduler* GetScheduler() override;

    // The engine lock (re-entrant once the OS layer's mutex is adopted); results ignored.
    void Lock();
    void Unlock();
    // Whether the calling thread holds the engine lock.
    static bool LockHeldHere();
    // Replaces the start-up lock by a mutex of the global OS layer. Once, from VekInitialize.
    void AdoptOsalMutex();
    // Releases every listed adb, always the first listed.
    void ReleaseAllAdbs();

    PSAry<PModule*> findable;
    PSAry<PModule*> others;
    PSAry<PAdb*> adbs;
    PScheduler* scheduler = nullptr;
    POsMutex* lock = nullptr;
    // The load running under the engine lock, which keeps what CreateObject makes for it.
    PAdbLoadState* activeLoad = nullptr;
};
