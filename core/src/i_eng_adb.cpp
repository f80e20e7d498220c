// The engine's adb slots: making an empty adb and taking one back.
#include "i_eng.h"
#include "p_result.h"

int PEngineImp::NewAdb(int32_t, PStream*, PAdb** out) {
    if (out != nullptr) *out = nullptr;
    return kNotImplemented;
}

int PEngineImp::ReleaseAdb(PAdb*) { return kNotImplemented; }
