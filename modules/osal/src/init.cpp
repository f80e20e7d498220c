// Placeholder until this module is built: registers nothing.
#include "startup.h"

int StartOsalModule(PEngine*) { return 0; }
