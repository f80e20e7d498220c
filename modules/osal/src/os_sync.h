// The factories of locks, events, semaphores and threads behind Posal, written over the C++
// standard library and POSIX threads with the rules of Windows' kernel objects.
#pragma once

#include "posal.h"

// Posal::NewMutex, NewSemaphore, NewEvent, NewThread and CurrentThread.
POsMutex* NewOsMutex();
POsSemaphore* NewOsSemaphore(int maximum);
POsEvent* NewOsEvent();
POsThreadCtrl* NewOsThread(POsThread* runnable);
POsThreadCtrl* CurrentOsThread();
