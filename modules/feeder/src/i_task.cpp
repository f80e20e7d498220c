#include "i_task.h"

#include "p_base.h"

PFeederTask::PFeederTask(PFeeder* feeder) : feeder(feeder) { PMR_ASSERT(feeder != nullptr); }

int PFeederTask::GetInfo(PTaskInfo* out) {
    *out = {kTaskClassSecond, 0, 1};
    return 0;
}

int PFeederTask::Reserved() { return 0; }

int PFeederTask::Run() { return 2; }  // bit 0 clear: run once, then released

void PFeederTask::Release() { delete this; }
