/*
 * Starts the compression module by allocating its module object and registering it with the
 * engine, whose result is returned.
 */
#include <new>

#include "i_lz.h"
#include "p_base.h"
#include "p_engine.h"
#include "p_result.h"
#include "startup.h"

int StartCompModule(PEngine* engine) {
    PMR_ASSERT(engine != nullptr);
    PZLibCompressionImp* module = new (std::nothrow) PZLibCompressionImp;
    PMR_ASSERT(module != nullptr);
    // A null engine or a failed allocation answers kAbsent; deleting a null module does nothing.
    if (engine == nullptr || module == nullptr) {
        delete module;
        return kAbsent;
    }
    return engine->RegisterModule(module);
}
