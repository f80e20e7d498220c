// PScheduler: runs host tasks on worker threads. PTask: the interface a host task implements.
// PTaskInfo: the record a task's GetInfo fills; its class decides where Submit queues the task.
#pragma once

#include <cstdint>

// Task classes, the first word of PTaskInfo.
enum : int32_t {
    kTaskClassSecond = 1,   // waits in the second queue, which no worker takes from
    kTaskClassDropped = 2,  // accepted and dropped: neither run, kept nor released
    kTaskClassFirst = 3,    // waits in the first queue, which the workers take from
};

struct PTaskInfo {
    int32_t taskClass;  // one of kTaskClass...
    int32_t extra1;     // not read by the scheduler
    int32_t extra2;     // not read by the scheduler
};

class PTask {
  public:
    // Fills *out; answers 0. Asked by Submit, also when a worker submits the task again.
    virtual int GetInfo(PTaskInfo* out) = 0;
    // Never called by the scheduler.
    virtual int Reserved() = 0;
    // Does the task's work on a worker thread. Bit 0 of the answer set: the worker submits the
    // task again; clear: the worker releases it. Other bits are ignored. A task never makes the
    // last VekFinalize, which waits for the workers (p_engine.h).
    virtual int Run() = 0;
    // Destroys the task.
    virtual void Release() = 0;

  protected:
    ~PTask() = default;
};

class PScheduler {
  public:
    // Starts workers, or tells listed workers to stop, until n are listed; does not wait for
    // stopped workers to end. A worker whose thread cannot be started is not listed, so fewer
    // than n may be. Answers 0. A negative n is the caller's fault (debug builds report it): every
    // worker is told to stop, 0.
    virtual int SetWorkerCount(int n) = 0;
    // Queues a non-null task by its class: 3 in the first queue, 1 in the second; a class 2
    // task is dropped and stays the caller's. Once queued, the task belongs to the scheduler,
    // which releases it after its last run (or, when it is still queued, at shut-down). Answers
    // 0. A null task, or one of an unknown class, is the caller's fault (debug builds report it):
    // it is not queued, 0.
    virtual int Submit(PTask* task) = 0;
    // Takes a queued non-null task out of its queue (a do-nothing task takes its place); the
    // task is neither run nor released and is the caller's again. A task that is not queued,
    // such as one that a worker is running, is not affected. Answers 0. A null task is the caller's
    // fault (debug builds report it): 0.
    virtual int Cancel(PTask* task) = 0;

  protected:
    ~PScheduler() = default;
};
