// Flag: a one-shot signal for the tests' own hand-offs between threads. It notifies under its
// lock, so the waiter may destroy it as soon as a wait returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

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

// Runs `last` as the calling thread ends, when its thread-local objects go: after the last act
// of the code that started it, as the destructor of a host's thread-local object runs. One per
// thread: a second call replaces the first.
inline void AtThreadEnd(std::function<void()> last) {
    struct Last {
        std::function<void()> run;
        ~Last() {
            if (run) run();
        }
    };
    static thread_local Last slot;
    slot.run = std::move(last);
}

// Raises the flag as the calling thread ends, so that the thread can then be joined.
inline void RaiseAtThreadEnd(Flag* flag) {
    AtThreadEnd([flag] { flag->Raise(); });
}
