// EndingThread: a runnable for a thread of the OS layer whose end is the point. Its Run leaves
// `atEnd` to run when the thread's thread-local objects go, after Finish has raised `finished`,
// as the destructor of a host's thread-local object runs. With `awaited` set, the thread is one
// the shut-down waits for, as the library's own are.
#pragma once

#include <functional>

#include "osal_imp.h"
#include "p_flag.h"
#include "posal.h"

class EndingThread final : public POsThread {
  public:
    int Run(POsThreadCtrl*) override {
        if (awaited) AwaitThisOsThreadAtItsEnd();
        AtThreadEnd(atEnd);
        return 0;
    }
    void Finish() override { finished.Raise(); }

    bool awaited = false;
    std::function<void()> atEnd;
    Flag finished;
};
