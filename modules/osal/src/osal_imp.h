// PosalImp: the OS layer module. It keeps no state at all, which is why one instance may serve
// for the whole life of the process (ProcessOsal) beside the one registered with each engine.
#pragma once

#include "posal.h"

class PosalImp final : public Posal {
  public:
    PosalImp() = default;

    int Release() override;
    PModule* CreateInstance() override;
    PIoHelper* CreateObject(int type) override;
    PIoHelper* GetIoHelper() override;
    int Describe(PModuleInfo* out) override;

    int Reserved1(int32_t argument) override;
    void Reserved2(int32_t argument) override;

    void* MemCopy(void* dst, const void* src, int n) override;
    int StrLen(const char* text) override;
    char* StrCopy(char* dst, const char* src) override;
    int StrCompare(const char* a, const char* b) override;
    char* StrAppend(char* dst, const char* src) override;

    POsFile* OpenFile(const PStr& path, int random, int writable) override;
    POsFile* NewFile(const PStr& name, int flags) override;
    int RemoveFile(const PStr& path) override;

    POsMutex* NewMutex() override;
    POsSemaphore* NewSemaphore(int maximum) override;
    POsEvent* NewEvent() override;
    POsThreadCtrl* NewThread(POsThread* runnable) override;
    POsThreadCtrl* CurrentThread() override;
    POsDirEnum* NewDirEnum(const PStr& pattern) override;

  private:
    friend Posal* ProcessOsal();
    ~PosalImp() = default;
};

// An OS layer that is never released: PStr and PVal keep using its primitives after the engine
// has released the registered one at shut-down. Never null.
Posal* ProcessOsal();

// Marks the calling thread, one that NewThread started for the library itself (a loader's or a
// worker's), as one that AwaitEndingOsThreads waits for once its runnable has returned from Run.
// A host's threads are never waited for, nor joined: their Finish and their thread-local
// objects' destructors are the host's code, which may wait for the host.
void AwaitThisOsThreadAtItsEnd();

// True on a thread marked so: one that the last VekFinalize waits for.
bool OnAwaitedOsThread();

// Waits until every marked thread whose runnable has returned from Run has exited, its
// thread-local objects destroyed, and joins it: after the last signal of the library's threads
// to their owners, so that none is still being torn down when the process exits. A thread still in
// Run is not waited for.
void AwaitEndingOsThreads();
