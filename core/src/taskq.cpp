/*
 * Runs each queue operation under the mutex made at construction, and after every push or pop
 * copies the queue's length into the atomic that Count reads without locking.
 */
#include "taskq.h"

#include "i_eng.h"
#include "p_base.h"
#include "posal.h"

PTaskQueue::PTaskQueue() : mutex(GetGlobalOsal()->NewMutex()) {}

PTaskQueue::~PTaskQueue() {
    if (mutex != nullptr) mutex->Release();
}

int PTaskQueue::Push(PTask* task) {
    PMR_ASSERT(task != nullptr);
    mutex->Lock();
    const int pushed = queue.Enqueue(task);
    queued.store(queue.Count());
    mutex->Unlock();
    return pushed;
}

int PTaskQueue::Replace(PTask* task, PTask* with) {
    mutex->Lock();
    // Replace does not change how many tasks are queued, so the mirrored count is left alone.
    const int result = queue.Replace(task, with);
    mutex->Unlock();
    return result;
}

PTask* PTaskQueue::Pop() {
    mutex->Lock();
    PTask* task = queue.Dequeue();
    queued.store(queue.Count());
    mutex->Unlock();
    return task;
}
