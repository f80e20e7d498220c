// Placeholder until this module is built: registers nothing.
#include "startup.h"

int StartRecSemModule(PEngine*) { return 0; }
