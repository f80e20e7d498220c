// PTaskQueue: a queue of tasks under its own lock. It does not own the tasks it holds.
#pragma once

#include <atomic>
#include <cstdint>

#include "t_queue.h"

class POsMutex;
class PTask;

class PTaskQueue {
  public:
    // Takes a mutex from the global OS layer; Usable() tells whether it got one.
    PTaskQueue();
    ~PTaskQueue();
    PTaskQueue(const PTaskQueue&) = delete;
    PTaskQueue& operator=(const PTaskQueue&) = delete;

    bool Usable() const { return mutex != nullptr; }

    // Appends a non-null task. Answers 1, or 0 when the queue cannot grow (the task is then not
    // queued).
    int Push(PTask* task);
    // Puts `with` into the first slot that holds `task`: 0, or 100 when no slot holds it.
    int Replace(PTask* task, PTask* with);
    // The oldest task; null when the queue is empty.
    PTask* Pop();
    // The number of queued tasks; read without the lock, so it may be out of date at once.
    int Count() const { return queued.load(); }

    PQueue<PTask*> queue;
    POsMutex* mutex;

  private:
    // Mirrors queue.count for Count, which other threads read without taking the lock.
    std::atomic<int32_t> queued{0};
};
