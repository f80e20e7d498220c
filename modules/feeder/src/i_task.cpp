/*
 * Implements the feeder task, which keeps its feeder pointer, reports fixed info and frees itself
 * when released.
 */
#include "i_task.h"

#include "p_base.h"
#include "p_result.h"

PFeederTask::PFeederTask(PFeeder* feeder) : feeder(feeder) { PMR_ASSERT(feeder != nullptr); }

int PFeederTask::GetInfo(PTaskInfo* out) {
    *out = {1, 0, 1};
    return kOk;
}

int PFeederTask::Reserved() { return kOk; }

int PFeederTask::Run() { return 2; }  // bit 0 clear: run once, then released

// The destructor is private, so Release is the only way a task is freed.
void PFeederTask::Release() { delete this; }
