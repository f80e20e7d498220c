// The start-up callbacks of the library's modules. Each creates its module object and registers
// it with the engine; startup.cpp lists them in the order they run.
#pragma once

class PEngine;

int StartOsalModule(PEngine* engine);
int StartDomModule(PEngine* engine);
int StartFeedModule(PEngine* engine);
int StartCatSemModule(PEngine* engine);
int StartRecSemModule(PEngine* engine);
int StartDynHierModule(PEngine* engine);
int StartCompModule(PEngine* engine);
