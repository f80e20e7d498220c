// The engine's load slots: the object-file reader's factories, loading and asynchronous loaders.
#include <new>

#include "i_eng.h"
#include "i_restore.h"
#include "lstrm_io.h"
#include "p_result.h"

PIoHelper* PEngineImp::CreateObject(int type) {
    if (type == 3) return new (std::nothrow) PLspvIo();
    return nullptr;
}

int PEngineImp::LoadAdb(int32_t, PStream*, int, PLoadObserver*, PAdb** out) {
    if (out != nullptr) *out = nullptr;
    return kNotImplemented;
}

int PEngineImp::NewRestoreAdb(int32_t reserved, PLoadObserver* observer, PRestoreAdb** out) {
    return PRestoreAdbImp::Start(this, reserved, observer, out);
}
