// PRestoreAdb: an asynchronous loader. The host pushes the bytes of an adb file into it piece by
// piece while the loader's own thread loads them (PEngine::LoadAdb in mode 0); the host polls
// IsDone and GetAdb. PEngine::NewRestoreAdb makes one.
//
// Until IsDone answers 1 the load holds the engine lock on the loader's thread, also while it
// waits for bytes: before then, the thread that feeds the loader must call no engine operation
// that takes the lock, and release no other loader (that Release waits for the other load, which
// waits for the lock). It may use adbs meanwhile: under an adb's lock no thread waits for the
// engine lock (p_engine.h), nor, in Release, for a loader's thread. The observer given to
// NewRestoreAdb hears the load's callbacks on the loader's thread, and LoadDone once more when
// the load has ended (with its result and adb, also after a failure), without the engine lock.
//
// Every loader goes through Release before the last VekFinalize begins, which then waits for the
// loader's thread to exit (p_engine.h); debug builds report a loader still live there.
#pragma once

#include <cstdint>

class PAdb;

class PRestoreAdb {
  public:
    // The number of bytes Write can take now (at most 8192); -1 once the load has ended.
    virtual int GetFreeSpace() = 0;

    // Stores up to *length bytes of the file and sets *length to the number stored: all of them
    // when no more than GetFreeSpace() were offered, otherwise what fits. Null data with
    // *length -1 ends the input instead (answers 0); a load that has not read its file to the
    // end then fails. Answers 0; 210 once the load has ended. Nothing is stored on a non-zero
    // answer, and a non-null *length is then 0. A null length, null data with any other length, a
    // negative length or bytes after the end of input is the caller's fault (debug builds report
    // it): 100. So is an offer of more than GetFreeSpace(): what fits is stored, 0.
    virtual int Write(const void* data, int* length) = 0;

    // 1 once the load has ended, successfully or not; 0 before.
    virtual int IsDone() = 0;

    // Once the load has ended, the loaded adb (listed by the engine; ReleaseAdb gives it back),
    // or null after a failed load; null before.
    virtual PAdb* GetAdb() = 0;

    // Ends the input and destroys the loader once its thread is done with it. Called outside every
    // callback and monitor, it waits for that: when it returns, the load has ended, the observer is
    // not called again and may go. Its caller then holds no lock that the observer's callbacks
    // take, the dynamic loader's included (p_engine.h, VekFinalize). Called from a callback of this
    // loader's own load, it returns at once, and the load ends as if the input had been ended there
    // (LoadDone still follows on the loader's thread). Called from any other callback or from a
    // monitor (on a loader's thread, or where the engine lock or an adb's lock is held), it returns
    // at once as well, since the loader's thread may be waiting for the calling one: from then on
    // the loader lets no callback through to the observer, and the load ends without it. One it let
    // through just before, such as the last LoadDone, may still be running or about to run: the
    // host keeps the observer alive until that has returned, or, if it cannot tell, until the last
    // VekFinalize has returned, which waits for the loader's thread. The loaded adb stays with the
    // engine.
    virtual void Release() = 0;

  protected:
    ~PRestoreAdb() = default;
};
