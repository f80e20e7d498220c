// What an engine holds that a finished load or a released adb must give back: the adbs it lists
// and the semantics instances that its two semantics templates made and that are still alive.
#pragma once

#include <ostream>

#include "i_eng.h"
#include "p_engine.h"
#include "p_module.h"
#include "t_cisem.h"
#include "t_recsem.h"

inline int ListedAdbs(PEngine* engine) { return static_cast<PEngineImp*>(engine)->adbs.Count(); }

// -1 when the engine lacks a semantics template.
inline int LiveSemanticsInstances(PEngine* engine) {
    PAry<PModule*> category;
    PAry<PModule*> recency;
    engine->FindModules(kKindSemantics, 1, &category);
    engine->FindModules(kKindSemantics, 2, &recency);
    if (category.Count() != 1 || recency.Count() != 1) return -1;
    return static_cast<PCatSemanticsTpl*>(category[0])->Instances().Count() +
           static_cast<PRecSemanticsTpl*>(recency[0])->Instances().Count();
}

// Both counts at one moment.
struct EngineCensus {
    int adbs;
    int semanticsInstances;

    static EngineCensus Of(PEngine* engine) {
        return {ListedAdbs(engine), LiveSemanticsInstances(engine)};
    }
    bool operator==(const EngineCensus&) const = default;
};

// How a test failure shows a census.
inline void PrintTo(const EngineCensus& c, std::ostream* out) {
    *out << c.adbs << " adbs, " << c.semanticsInstances << " semantics instances";
}
