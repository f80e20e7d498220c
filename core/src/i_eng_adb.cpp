// The engine's adb slots: making an empty adb and taking one back.
#include <new>

#include "i_adb.h"
#include "i_eng.h"
#include "p_result.h"

int PEngineImp::NewAdb(int32_t, PStream* store, PAdb** out) {
    Lock();
    PAdbImp* adb = new (std::nothrow) PAdbImp(1);
    if (adb != nullptr && !AppendDoubling(adbs, static_cast<PAdb*>(adb))) {
        delete adb;
        adb = nullptr;
    }
    if (adb != nullptr && store != nullptr) adb->SetStore(store);
    if (out != nullptr) *out = adb;
    Unlock();
    return kOk;
}

int PEngineImp::ReleaseAdb(PAdb* adb) {
    Lock();
    PMR_ASSERT(adb != nullptr);
    // Only a listed adb is destroyed: a second release of one pointer is not a second delete.
    const int at = adbs.Find(adb);
    PMR_ASSERT(at >= 0);
    if (at >= 0) {
        adbs.RemoveAt(at);
        delete static_cast<PAdbImp*>(adb);
    }
    Unlock();
    return kOk;
}
