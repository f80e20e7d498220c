// The start-up callbacks of the library's modules. Each creates its module object and registers
// it with the engine; startup.cpp lists them in the order they run.
#pragma once

#include <new>

#include "p_engine.h"
#include "p_result.h"

int StartOsalModule(PEngine* engine);
int StartDomModule(PEngine* engine);
int StartFeedModule(PEngine* engine);
int StartCatSemModule(PEngine* engine);
int StartRecSemModule(PEngine* engine);
int StartDynHierModule(PEngine* engine);
int StartCompModule(PEngine* engine);

// The body of most callbacks: makes the module object and answers the engine's RegisterModule.
// 100 when the object cannot be allocated (debug builds report it, and a null engine).
template <class Module>
int RegisterNewModule(PEngine* engine) {
    PMR_ASSERT(engine != nullptr);
    if (engine == nullptr) return kAbsent;
    Module* module = new (std::nothrow) Module;
    PMR_ASSERT(module != nullptr);
    if (module == nullptr) return kAbsent;
    return engine->RegisterModule(module);
}
