// PFeederTask: the feeder's task, which runs once and is then released. Nothing in the library
// makes one.
#pragma once

#include "p_sched.h"

class PFeeder;

class PFeederTask final : public PTask {
  public:
    explicit PFeederTask(PFeeder* feeder);
    PFeederTask(const PFeederTask&) = delete;
    PFeederTask& operator=(const PFeederTask&) = delete;

    int GetInfo(PTaskInfo* out) override;
    int Reserved() override;
    int Run() override;
    void Release() override;

    PFeeder* feeder;

  private:
    ~PFeederTask() = default;
};
