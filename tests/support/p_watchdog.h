// Watchdog: aborts the test program when its scope has not ended in time, naming what hung. It
// turns a deadlock into a failure; nothing waits for it to pass.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "p_flag.h"

class Watchdog {
  public:
    explicit Watchdog(const char* what, std::chrono::seconds limit = std::chrono::seconds(30))
        : watcher([this, what, limit] {
              if (over.WaitAtMost(limit)) return;
              std::fprintf(stderr, "hung: %s\n", what);
              std::abort();
          }) {}
    ~Watchdog() {
        over.Raise();
        watcher.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    Flag over;
    std::thread watcher;
};
