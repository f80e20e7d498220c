#include "c_init.h"

namespace {
// Allocated by the first record; the last record destroyed at unload frees it, so loading and
// unloading the library leaves nothing behind.
PAry<PXInit*>* registry = nullptr;
int liveRecords = 0;
}  // namespace

PXInit::PXInit(PXInitCallback cb, int prio) : callback(cb), priority(prio) {
    if (registry == nullptr) registry = new PAry<PXInit*>;
    ++liveRecords;
    PMR_ASSERT(callback != nullptr);
    registry->Append(this);
    for (int i = registry->Count() - 1; i > 0 && (*registry)[i - 1]->priority > priority; --i) {
        PXInit* before = (*registry)[i - 1];
        (*registry)[i - 1] = (*registry)[i];
        (*registry)[i] = before;
    }
}

PXInit::~PXInit() {
    if (registry == nullptr) return;
    registry->Free();
    if (--liveRecords == 0) {
        delete registry;
        registry = nullptr;
    }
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
