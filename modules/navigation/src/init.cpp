// Start-up of the navigation module: registers the dynamic hierarchy's template.
#include "i_dynh.h"
#include "startup.h"

int StartDynHierModule(PEngine* engine) {
    PMR_ASSERT(engine != nullptr);
    if (engine == nullptr) return kAbsent;
    auto* tpl = new (std::nothrow) PDynHierarchyTpl(engine);
    PMR_ASSERT(tpl != nullptr);
    return tpl != nullptr ? engine->RegisterModule(tpl) : kAbsent;
}
