// FakeEngine: an engine that keeps what registers with it (and releases it when destroyed) and
// answers every other slot with nothing, but for LoadAdb, which runs whatever load a test puts
// in `load`.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "p_engine.h"
#include "p_result.h"

class FakeEngine final : public PEngine {
  public:
    using Load = std::function<int(int32_t reserved, PStream* source, int mode,
                                   PLoadObserver* observer, PAdb** out)>;

    FakeEngine() = default;
    explicit FakeEngine(Load load) : load(std::move(load)) {}
    // Releases each entry of registered in order. UnregisterModule never removes entries, so an
    // unregistered module is released here as well.
    ~FakeEngine() {
        for (PModule* module : registered) module->Release();
    }
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;

    // Does nothing: the engine's lifetime is the test's scope.
    int Release() override { return kOk; }
    PModule* CreateInstance() override { return nullptr; }
    PIoHelper* CreateObject(int) override { return nullptr; }
    PIoHelper* GetIoHelper() override { return nullptr; }
    int Describe(PModuleInfo* out) override {
        *out = {kKindEngine, 0, kModuleFindable, 0, 0};
        return kOk;
    }
    int RegisterModule(PModule* module) override {
        registered.push_back(module);
        return kOk;
    }
    int UnregisterModule(PModule*) override { return kOk; }
    // Answers kOk and leaves the array untouched, so every lookup finds nothing.
    int FindModules(int, int, PAry<PModule*>*) override { return kOk; }
    int FindModulesOfKind(int, PAry<PModule*>*) override { return kOk; }
    PModule* NewInstance(int, int) override { return nullptr; }
    int DeleteInstance(PModule*) override { return kOk; }
    int NewAdb(int32_t, PStream*, PAdb**) override { return kNotImplemented; }
    int LoadAdb(int32_t reserved, PStream* source, int mode, PLoadObserver* observer,
                PAdb** out) override {
        *out = nullptr;
        // The arguments are passed as received and the load's result comes back unchanged.
        return load ? load(reserved, source, mode, observer, out) : kNotImplemented;
    }
    int NewRestoreAdb(int32_t, PLoadObserver*, PRestoreAdb**) override { return kNotImplemented; }
    int Reserved(int32_t, int32_t) override { return kNotImplemented; }
    int ReleaseAdb(PAdb*) override { return kNotImplemented; }
    PScheduler* GetScheduler() override { return nullptr; }

    // Kept in registration order; a module registered twice has two entries.
    std::vector<PModule*> registered;
    // Left empty, LoadAdb answers kNotImplemented.
    Load load;
};
