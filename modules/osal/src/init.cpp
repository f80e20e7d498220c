// The OS layer's start-up: registers a new PosalImp with the engine. The thread slot needs no
// set-up (it is thread_local), so starting again after a shut-down only makes a new module.
#include <new>

#include "osal_imp.h"
#include "p_engine.h"
#include "startup.h"

int StartOsalModule(PEngine* engine) {
    PMR_ASSERT(engine != nullptr);
    if (engine == nullptr) return 0;
    PosalImp* osal = new (std::nothrow) PosalImp;
    PMR_ASSERT(osal != nullptr);
    if (osal != nullptr) engine->RegisterModule(osal);
    return 0;
}
