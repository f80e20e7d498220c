// Start-up of the category semantics module: registers its template.
#include "startup.h"
#include "t_cisem.h"

int StartCatSemModule(PEngine* engine) { return RegisterNewModule<PCatSemanticsTpl>(engine); }
