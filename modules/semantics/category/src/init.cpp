// Placeholder until this module is built: registers nothing.
#include "startup.h"

int StartCatSemModule(PEngine*) { return 0; }
