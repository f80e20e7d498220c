// The engine every benchmark of an executable shares: started on first use, never finished, so
// that its start-up stays out of the figures.
#pragma once

#include "p_engine.h"

inline PEngine* Engine() {
    static PEngine* engine = [] {
        PEngine* e = nullptr;
        int version = kInterfaceVersion;
        VekInitialize(&e, &version);
        return e;
    }();
    return engine;
}
