// TestModule: a module with a chosen describe record that logs its releases, and, as a template
// (instantiable and isTemplate set), makes TestModule instances. Release logs the module's name
// and deletes it only when the module was made with `owned` (instances always are).
#pragma once

#include <string>
#include <vector>

#include "p_module.h"

class TestModule final : public PModule {
  public:
    TestModule(std::string moduleName, PModuleInfo moduleInfo, std::vector<std::string>* log,
               bool owned = false)
        : name(std::move(moduleName)), info(moduleInfo), releases(log), deleteOnRelease(owned) {}

    int Release() override {
        ++releaseCount;
        if (releases != nullptr) releases->push_back(name);
        if (deleteOnRelease) delete this;
        return 0;
    }
    PModule* CreateInstance() override {
        if (info.instantiable != 1 || info.isTemplate != 1) return nullptr;
        PModuleInfo instanceInfo = info;
        instanceInfo.isTemplate = 0;
        std::string instanceName = name;
        instanceName.append(" instance");
        return new TestModule(instanceName, instanceInfo, releases, true);
    }
    PIoHelper* CreateObject(int) override { return nullptr; }
    PIoHelper* GetIoHelper() override { return nullptr; }
    int Describe(PModuleInfo* out) override {
        *out = info;
        return 0;
    }

    const std::string name;
    const PModuleInfo info;
    int releaseCount = 0;

  private:
    std::vector<std::string>* releases;
    const bool deleteOnRelease;
};

// Describe records of findable modules: one that is the module itself, and a template.
inline PModuleInfo PlainInfo(int kind, int subkind) {
    return {kind, subkind, kModuleFindable, 0, 0};
}
inline PModuleInfo TemplateInfo(int kind, int subkind) {
    return {kind, subkind, kModuleFindable, 1, 1};
}
