// Placeholder until this module is built: registers nothing.
#include "startup.h"

int StartDynHierModule(PEngine*) { return 0; }
