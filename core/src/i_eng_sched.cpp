// The engine's scheduler slot.
#include "i_eng.h"
#include "i_sched.h"

PScheduler* PEngineImp::GetScheduler() {
    Lock();
    // A scheduler that could not be made is tried again on the next call.
    if (scheduler == nullptr) scheduler = PSchedulerImp::Create();
    PScheduler* answer = scheduler;
    Unlock();
    return answer;
}
