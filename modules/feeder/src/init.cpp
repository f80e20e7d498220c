// Placeholder until this module is built: registers nothing.
#include "startup.h"

int StartFeedModule(PEngine*) { return 0; }
