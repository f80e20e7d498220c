// PSchedulerImp: the engine's scheduler, with its two task queues, its workers and the
// semaphores that count the tasks waiting in each queue. PDummyTaskImp: the do-nothing task that
// takes a cancelled task's place.
#pragma once

#include <atomic>
#include <cstdint>

#include "p_sched.h"
#include "pt_ary.h"
#include "taskq.h"

class POsSemaphore;
class PWorkerThread;

class PDummyTaskImp final : public PTask {
  public:
    PDummyTaskImp() = default;
    PDummyTaskImp(const PDummyTaskImp&) = delete;
    PDummyTaskImp& operator=(const PDummyTaskImp&) = delete;

    int GetInfo(PTaskInfo* out) override;
    int Reserved() override;
    int Run() override;
    void Release() override;

  private:
    ~PDummyTaskImp() = default;
};

class PSchedulerImp final : public PScheduler {
  public:
    // A new scheduler with no workers; null when the OS layer cannot make its locks and
    // semaphores.
    static PSchedulerImp* Create();
    // Shuts the scheduler down and deletes it: stops every worker, wakes those waiting for a
    // task without giving them one, waits until each has ended, then releases the tasks still
    // queued. Called by the engine's shut-down, on a thread that is not a worker.
    void Destroy();

    int SetWorkerCount(int n) override;
    int Submit(PTask* task) override;
    int Cancel(PTask* task) override;

    // Waits until the first queue holds a task and takes the oldest; null once the scheduler
    // is shutting down.
    PTask* TakeFromFirstQueue();
    // The same for the second queue. No worker calls it.
    PTask* TakeFromSecondQueue();
    // Starts one worker and lists it. Answers 1, or 0 when its thread cannot be started (the
    // worker is then not listed and is freed).
    int AddWorker();
    // Queues a task by its class, as Submit. Answers 1 when it is queued; 0 when it is not (class
    // 2, an unknown class, or a queue that cannot grow), and the task is then the caller's.
    int Queue(PTask* task);
    // What Submit does for a class 2 task, and Cancel for a task that is not queued: nothing.
    void SubmitUnqueued(PTask*) {}
    void CancelUnqueued(PTask*) {}
    // Called by each worker as the last thing it does.
    void WorkerEnded();

    PTaskQueue firstQueue;
    PTaskQueue secondQueue;
    PAry<PWorkerThread*> workers;  // running and not told to stop
    POsSemaphore* firstSignal;     // counts the untaken slots of the first queue
    POsSemaphore* secondSignal;    // counts the untaken slots of the second queue

  private:
    PSchedulerImp();
    ~PSchedulerImp();

    // Workers told to stop are no longer listed but may still run, so the scheduler counts its
    // threads apart from the list: `live` holds the number of workers started and not yet ended,
    // plus kClosing once the shut-down has begun. A worker that ends after that point signals
    // `ended`; the shut-down learns exactly how many will, in the same atomic step that marks it.
    static constexpr int32_t kClosing = 1 << 30;
    std::atomic<int32_t> live{0};
    POsSemaphore* ended;
};
