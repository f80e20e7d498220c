// Flag: a one-shot signal for the tests' own hand-offs between threads. It notifies under its
// lock, so the waiter may destroy it as soon as a wait returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class Flag {
  public:
    void Raise() {
        std::lock_guard<std::mutex> hold(lock);
        raised = true;
        wake.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> hold(lock);
        wake.wait(hold, [this] { return raised; });
    }
    // False when the flag was not raised in time: a limit that only turns a hang into a failure.
    template <class Duration>
    bool WaitAtMost(Duration limit) {
        std::unique_lock<std::mutex> hold(lock);
        return wake.wait_for(hold, limit, [this] { return raised; });
    }
    bool Raised() {
        std::lock_guard<std::mutex> hold(lock);
        return raised;
    }

  private:
    std::mutex lock;
    std::condition_variable wake;
    bool raised = false;
};

// Raises the flag as the calling thread ends, when its thread-local objects go: after the last
// act of the code that started it, so that the thread can then be joined.
inline void RaiseAtThreadEnd(Flag* flag) {
    struct Raiser {
        Flag* flag = nullptr;
        ~Raiser() {
            if (flag != nullptr) flag->Raise();
        }
    };
    static thread_local Raiser raiser;
    raiser.flag = flag;
}
