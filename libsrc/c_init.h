// PXInit: a module's start-up record {callback, priority}. The records are made when the library
// is loaded (see startup.cpp) and kept sorted by ascending priority, equal priorities in the
// order they were made. RunAll calls every callback with the engine.
#pragma once

#include "pt_ary.h"

class PEngine;

using PXInitCallback = int (*)(PEngine* engine);

class PXInit {
public:
    PXInit(PXInitCallback callback, int priority);
    ~PXInit();
    PXInit(const PXInit&) = delete;
    PXInit& operator=(const PXInit&) = delete;

    // Calls every registered callback in registry order; answers the number of records.
    static int RunAll(PEngine* engine);

    // The registry in its current order (for inspection by tests).
    static const PAry<PXInit*>* Registry();

    PXInitCallback callback;
    int32_t priority;
};
