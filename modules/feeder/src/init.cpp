// The size feeder's start-up: registers its template, last of all modules.
#include <new>

#include "p_base.h"
#include "p_engine.h"
#include "p_result.h"
#include "startup.h"
#include "t_feed.h"

int StartFeedModule(PEngine* engine) {
    PMR_ASSERT(engine != nullptr);
    auto* feeder = new (std::nothrow) PFeederSizeTpl(engine);
    PMR_ASSERT(feeder != nullptr);
    if (feeder == nullptr) return kAbsent;
    return engine->RegisterModule(feeder);
}
