// Placeholder until this module is built: registers nothing.
#include "startup.h"

int StartCompModule(PEngine*) { return 0; }
