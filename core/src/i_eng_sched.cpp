// The engine's scheduler slot.
#include "i_eng.h"

PScheduler* PEngineImp::GetScheduler() { return nullptr; }
