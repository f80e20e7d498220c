// Start-up of the recency semantics module: registers its template.
#include "startup.h"
#include "t_recsem.h"

int StartRecSemModule(PEngine* engine) { return RegisterNewModule<PRecSemanticsTpl>(engine); }
