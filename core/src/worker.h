// PWorkerThread: one worker of the scheduler. It runs on its own thread, takes tasks from the
// scheduler's first queue until it is told to stop, and on its way out releases its thread
// control and deletes itself.
#pragma once

#include <atomic>
#include <cstdint>

#include "posal.h"

class PSchedulerImp;

class PWorkerThread final : public POsThread {
  public:
    explicit PWorkerThread(PSchedulerImp* scheduler);
    ~PWorkerThread();
    PWorkerThread(const PWorkerThread&) = delete;
    PWorkerThread& operator=(const PWorkerThread&) = delete;

    bool Usable() const { return lock != nullptr; }

    // Takes and runs tasks until the stop flag is set or the scheduler shuts down.
    int Run(POsThreadCtrl* control) override;
    // Releases the thread control, deletes the worker and tells the scheduler it has ended.
    void Finish() override;
    // Tells the worker to stop: it ends after the task it is running, or, when it is waiting,
    // after the next task it takes. From any thread.
    void Stop();

    // Set on the worker's own thread from Run's argument: NewThread may start the thread before
    // it hands the control to the caller.
    POsThreadCtrl* thread = nullptr;
    POsMutex* lock;
    std::atomic<int32_t> stop{0};
    PSchedulerImp* scheduler;
};
