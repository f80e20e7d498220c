// The ways a host makes the library start a thread: one through the OS layer's NewThread, an
// asynchronous loader (made and released at once) and a worker of the scheduler (started, then
// told to stop). Shared by the process tests and the plugin that starts them on a thread of its
// own.
#pragma once

#include <ostream>

#include "p_engine.h"
#include "p_restore.h"
#include "p_result.h"
#include "p_sched.h"
#include "posal.h"
#include "pt_ary.h"

enum class ThreadStart { kNewThread, kLoader, kWorker };

inline const char* NameOf(ThreadStart start) {
    switch (start) {
        case ThreadStart::kNewThread:
            return "NewThread";
        case ThreadStart::kLoader:
            return "Loader";
        case ThreadStart::kWorker:
            return "Worker";
    }
    return "?";
}

inline void PrintTo(ThreadStart start, std::ostream* out) { *out << NameOf(start); }

// Starts one thread of the library the given way; for NewThread it runs `runnable`. Answers
// whether the library took the request.
inline bool StartLibraryThread(PEngine* engine, ThreadStart start, POsThread* runnable) {
    switch (start) {
        case ThreadStart::kNewThread: {
            PAry<PModule*> found;
            engine->FindModules(kKindOsal, 0, &found);
            if (found.Count() != 1) return false;
            POsThreadCtrl* control = static_cast<Posal*>(found[0])->NewThread(runnable);
            if (control == nullptr) return false;
            control->Release();
            return true;
        }
        case ThreadStart::kLoader: {
            PRestoreAdb* loader = nullptr;
            if (engine->NewRestoreAdb(0, nullptr, &loader) != kOk) return false;
            loader->Release();
            return true;
        }
        case ThreadStart::kWorker:
            return engine->GetScheduler()->SetWorkerCount(1) == kOk &&
                   engine->GetScheduler()->SetWorkerCount(0) == kOk;
    }
    return false;
}
