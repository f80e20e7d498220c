// The library's start-up table. Static objects of one translation unit are constructed in the
// order they are defined, so the registration order below never depends on the linker: the type
// check first, then the modules' records. The registry sorts them by priority, which gives the
// run order OS layer, data domain, category semantics, recency semantics, dynamic hierarchy,
// compression, feeder.
#include "startup.h"

#include "c_diag.h"
#include "c_init.h"

namespace {
PTypeSizeCheck typeSizeCheck;

PXInit osalRecord(StartOsalModule, 5);
PXInit domainRecord(StartDomModule, 10);
PXInit feederRecord(StartFeedModule, 15);
PXInit categoryRecord(StartCatSemModule, 10);
PXInit recencyRecord(StartRecSemModule, 10);
PXInit hierarchyRecord(StartDynHierModule, 10);
PXInit compressionRecord(StartCompModule, 10);
}  // namespace
