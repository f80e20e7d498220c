// Start-up of the file-system data domain: registers its template and finds the OS layer that
// its sources open files through.
#include <new>

#include "i_src.h"
#include "p_engine.h"
#include "posal.h"
#include "startup.h"
#include "t_dom.h"

int StartDomModule(PEngine* engine) {
    PMR_ASSERT(engine != nullptr);
    if (engine == nullptr) return 0;
    auto* domainTemplate = new (std::nothrow) PDDomFilesysTpl(engine);
    PMR_ASSERT(domainTemplate != nullptr);
    if (domainTemplate != nullptr) engine->RegisterModule(domainTemplate);
    // The OS layer's start-up record has the lower priority, so it is registered by now.
    PAry<PModule*> found;
    engine->FindModules(kKindOsal, 0, &found);
    PMR_ASSERT(found.Count() == 1 && found[0] != nullptr);
    if (found.Count() >= 1) SetSourceOsal(static_cast<Posal*>(found[0]));
    return 0;
}
