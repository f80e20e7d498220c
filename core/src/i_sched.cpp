#include "i_sched.h"

#include <new>

#include "i_eng.h"
#include "p_base.h"
#include "p_result.h"
#include "posal.h"
#include "worker.h"

namespace {
// As many tasks as a queue can hold may wait at once, plus one wake-up per worker at shut-down.
constexpr int kSignalMaximum = INT32_MAX;
}  // namespace

// Nothing reads it: a dummy is put straight into a queue slot, never submitted.
int PDummyTaskImp::GetInfo(PTaskInfo* out) {
    *out = {1, 0, 1};
    return kOk;
}

int PDummyTaskImp::Reserved() { return kOk; }

int PDummyTaskImp::Run() { return 2; }  // bit 0 clear: the worker releases it

void PDummyTaskImp::Release() { delete this; }

PSchedulerImp::PSchedulerImp()
    : firstSignal(GetGlobalOsal()->NewSemaphore(kSignalMaximum)),
      secondSignal(GetGlobalOsal()->NewSemaphore(kSignalMaximum)),
      ended(GetGlobalOsal()->NewSemaphore(kSignalMaximum)) {}

PSchedulerImp::~PSchedulerImp() {
    for (POsSemaphore* semaphore : {firstSignal, secondSignal, ended}) {
        if (semaphore != nullptr) semaphore->Release();
    }
}

PSchedulerImp* PSchedulerImp::Create() {
    auto* scheduler = new (std::nothrow) PSchedulerImp();
    if (scheduler == nullptr) return nullptr;
    if (!scheduler->firstQueue.Usable() || !scheduler->secondQueue.Usable() ||
        scheduler->firstSignal == nullptr || scheduler->secondSignal == nullptr ||
        scheduler->ended == nullptr) {
        delete scheduler;
        return nullptr;
    }
    return scheduler;
}

void PSchedulerImp::Destroy() {
    for (int i = 0; i < workers.Count(); ++i) workers[i]->Stop();
    workers.Free();
    const int32_t running = live.fetch_or(kClosing) & ~kClosing;
    // A worker that waits for a task wakes on one of these signals and takes none.
    for (int32_t i = 0; i < running; ++i) firstSignal->Signal();
    for (int32_t i = 0; i < running; ++i) ended->Wait();
    // The tasks still queued were handed to the scheduler and are released unrun, cancelled
    // slots' dummies among them.
    for (PTaskQueue* queue : {&firstQueue, &secondQueue}) {
        while (PTask* task = queue->Pop()) task->Release();
    }
    delete this;
}

int PSchedulerImp::SetWorkerCount(int n) {
    PMR_ASSERT(n >= 0);
    while (workers.Count() < n) {
        if (!AddWorker()) break;
    }
    while (workers.Count() > Max(n, 0)) {
        PWorkerThread* worker = workers[0];
        workers.RemoveAt(0);
        worker->Stop();
    }
    return kOk;
}

int PSchedulerImp::Submit(PTask* task) {
    PMR_ASSERT(task != nullptr);
    if (task != nullptr) Queue(task);
    return kOk;
}

int PSchedulerImp::Cancel(PTask* task) {
    PMR_ASSERT(task != nullptr);
    if (task == nullptr) return kOk;
    auto* dummy = new (std::nothrow) PDummyTaskImp();
    if (dummy == nullptr) return kOk;
    if (firstQueue.Replace(task, dummy) == kOk) return kOk;
    if (secondQueue.Replace(task, dummy) == kOk) return kOk;
    dummy->Release();
    CancelUnqueued(task);
    return kOk;
}

PTask* PSchedulerImp::TakeFromFirstQueue() {
    firstSignal->Wait();
    if (live.load() & kClosing) return nullptr;
    PMR_ASSERT(firstQueue.Count() > 0);
    PTask* task = firstQueue.Pop();
    PMR_ASSERT(task != nullptr);
    return task;
}

PTask* PSchedulerImp::TakeFromSecondQueue() {
    secondSignal->Wait();
    PMR_ASSERT(secondQueue.Count() > 0);
    PTask* task = secondQueue.Pop();
    PMR_ASSERT(task != nullptr);
    return task;
}

int PSchedulerImp::AddWorker() {
    auto* worker = new (std::nothrow) PWorkerThread(this);
    if (worker == nullptr) return 0;
    if (!worker->Usable() || !workers.Grow(workers.Count())) {
        delete worker;
        return 0;
    }
    live.fetch_add(1);
    if (GetGlobalOsal()->NewThread(worker) == nullptr) {
        live.fetch_sub(1);
        delete worker;
        return 0;
    }
    workers.Append(worker);
    return 1;
}

int PSchedulerImp::Queue(PTask* task) {
    PTaskInfo info{};
    task->GetInfo(&info);
    switch (info.taskClass) {
        case kTaskClassFirst:
            if (!firstQueue.Push(task)) break;
            firstSignal->Signal();
            return 1;
        case kTaskClassSecond:
            if (!secondQueue.Push(task)) break;
            secondSignal->Signal();
            return 1;
        case kTaskClassDropped:
            SubmitUnqueued(task);
            return 0;
        default:
            PMR_ASSERT(false);  // unknown class
            return 0;
    }
    PMR_ASSERT(false);  // the queue could not grow
    return 0;
}

void PSchedulerImp::WorkerEnded() {
    if (live.fetch_sub(1) & kClosing) ended->Signal();
}
