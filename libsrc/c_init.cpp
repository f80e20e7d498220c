#include "c_init.h"

namespace {
// Allocated by the first record and never deleted: records are destroyed at unload in an order
// the registry does not control, and each of them only empties it.
PAry<PXInit*>* registry = nullptr;
}  // namespace

PXInit::PXInit(PXInitCallback cb, int prio) : callback(cb), priority(prio) {
    if (registry == nullptr) registry = new PAry<PXInit*>;
    PMR_ASSERT(callback != nullptr);
    registry->Append(this);
    for (int i = registry->Count() - 1; i > 0 && (*registry)[i - 1]->priority > priority; --i) {
        PXInit* before = (*registry)[i - 1];
        (*registry)[i - 1] = (*registry)[i];
        (*registry)[i] = before;
    }
}

PXInit::~PXInit() {
    if (registry != nullptr) registry->Free();
}

int PXInit::RunAll(PEngine* engine) {
    PMR_ASSERT(engine != nullptr);
    if (registry == nullptr) return 0;
    for (int i = 0; i < registry->Count(); ++i) {
        PXInitCallback cb = (*registry)[i]->callback;
        if (cb != nullptr) cb(engine);
    }
    return registry->Count();
}

const PAry<PXInit*>* PXInit::Registry() { return registry; }
