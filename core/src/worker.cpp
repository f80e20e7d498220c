#include "worker.h"

#include "i_eng.h"
#include "i_sched.h"
#include "osal_imp.h"
#include "p_base.h"
#include "p_sched.h"

PWorkerThread::PWorkerThread(PSchedulerImp* scheduler)
    : lock(GetGlobalOsal()->NewMutex()), scheduler(scheduler) {
    PMR_ASSERT(scheduler != nullptr);
}

PWorkerThread::~PWorkerThread() {
    if (lock != nullptr) lock->Release();
}

int PWorkerThread::Run(POsThreadCtrl* control) {
    AwaitThisOsThreadAtItsEnd();
    thread = control;
    while (stop.load() == 0) {
        PTask* task = scheduler->TakeFromFirstQueue();
        if (task == nullptr) break;  // woken by the shut-down
        if ((task->Run() & 1) == 0 || !scheduler->Queue(task)) task->Release();
    }
    return 0;
}

void PWorkerThread::Finish() {
    // The flag is read without the lock, so a Stop may still be inside its Unlock: passing
    // through the lock waits for it before the lock and the worker go away.
    lock->Lock();
    lock->Unlock();
    PSchedulerImp* owner = scheduler;
    thread->Release();
    delete this;
    owner->WorkerEnded();
}

void PWorkerThread::Stop() {
    lock->Lock();
    stop.store(1);
    lock->Unlock();
}
