// Placeholder until this module is built: registers nothing.
#include "startup.h"

int StartDomModule(PEngine*) { return 0; }
