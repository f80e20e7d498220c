// The OS layer: the one module through which the library reaches the operating system, and the
// interfaces of the objects it makes. Every object belongs to its caller, who frees it with its
// own Release; none refers back to the Posal that made it, so releasing the OS layer leaves
// them usable.
#pragma once

#include <cstdint>

#include "c_str.h"
#include "p_module.h"

// An open file. Positions and sizes are 32-bit: files stay below 4 GiB. The file pointer is
// shared by Seek, Read and Write; a caller that shares one file between threads serialises them.
class POsFile {
  public:
    // Stores the file's size in bytes, as an unsigned 32-bit count (so negative from 2 GiB).
    // Answers 0. A file of 4 GiB or more is the caller's fault (debug builds report it): -1.
    virtual int GetSize(int* size) = 0;
    // Writes n bytes at the file pointer and stores the number of bytes written. Answers 0, or
    // 210 when the system refused the write. A null buffer with n >= 1 is the caller's fault (debug
    // builds report it): 210, none written; n below 1 is the caller's fault as well: 0, none
    // written.
    virtual int Write(const void* buffer, int n, int* written) = 0;
    // Reads up to n bytes at the file pointer and stores the number read: fewer at the end of the
    // file, 0 at it. Answers 0, or 211 when the read failed. A null buffer with n >= 1 is the
    // caller's fault (debug builds report it): 211, none read; n below 1 is the caller's fault as
    // well: 0, none read.
    virtual int Read(void* buffer, int n, int* read) = 0;
    // Moves the file pointer by offset from the start (whence 0), the end (1) or the current
    // position (2). Answers 1 when it moved, 0 when refused (a position before the start or at
    // 4 GiB or beyond); a refused seek leaves the pointer where it was. Another whence is the
    // caller's fault (debug builds report it): 0, and the pointer stays.
    virtual int Seek(int whence, int offset) = 0;
    // Forces the written bytes to the device. Answers 0 whatever the system reports.
    virtual int Flush() = 0;
    // Closes the file and frees the object; a temporary file disappears.
    virtual void Release() = 0;

  protected:
    ~POsFile() = default;
};

// One entry of a directory search, filled by POsDirEnum::GetEntry and owned by the caller.
struct POsDirEntry {
    // 1: a directory (whatever its attributes); 2: a file; 6: a read-only file (no write
    // permission for anyone); 0: no current entry.
    int type = 0;
    // The entry's name within its directory, without the path.
    PStr name;
};

// Directory entry types of POsDirEntry::type.
constexpr int kDirEntryNone = 0;
constexpr int kDirEntryDirectory = 1;
constexpr int kDirEntryFile = 2;
constexpr int kDirEntryReadOnly = 4;  // added to kDirEntryFile

// A running directory search, positioned on its first match when made; it moves forward only.
class POsDirEnum {
  public:
    // Fills *out from the current entry; with no current entry (nothing matched, or the search
    // has ended) type 0 and an empty name. Answers 0.
    virtual int GetEntry(POsDirEntry* out) = 0;
    // Moves to the following match. Answers 1 when one is now current, 0 at the end.
    virtual int Next() = 0;
    // Ends the search and frees the object.
    virtual void Release() = 0;

  protected:
    ~POsDirEnum() = default;
};

// A re-entrant lock: the holder may lock again and unlocks once per Lock. Waits have no time-out.
class POsMutex {
  public:
    // Waits until no other thread holds the lock, then takes it. Answers 0.
    virtual int Lock() = 0;
    // Gives up one Lock of the calling thread, which must hold the lock. Answers 0.
    virtual int Unlock() = 0;
    // Frees the lock, which must be neither held nor waited for.
    virtual void Release() = 0;

  protected:
    ~POsMutex() = default;
};

// An auto-reset event, not signalled when made.
class POsEvent {
  public:
    // Signals: releases exactly one waiting thread, or, with none waiting, stays signalled until
    // the next Wait (several Sets before a Wait count as one). Answers 0.
    virtual int Set() = 0;
    // Clears the signal. Answers 0.
    virtual int Reset() = 0;
    // Waits, without time-out, until signalled, and clears the signal. Answers 0.
    virtual int Wait() = 0;
    // Frees the event; no thread may be waiting on it.
    virtual void Release() = 0;

  protected:
    ~POsEvent() = default;
};

// A counting semaphore, count 0 when made, with the maximum given to Posal::NewSemaphore.
class POsSemaphore {
  public:
    // Waits, without time-out, until the count is above 0, and takes one. Answers 0.
    virtual int Wait() = 0;
    // Adds one to the count. Answers 0. A Signal at the maximum is the caller's fault (debug builds
    // report it): the count stays, 0.
    virtual int Signal() = 0;
    // Frees the semaphore; no thread may be waiting on it.
    virtual void Release() = 0;

  protected:
    ~POsSemaphore() = default;
};

class POsThreadCtrl;

// The work of a thread, implemented by the caller of Posal::NewThread.
class POsThread {
  public:
    // Called once on the new thread with the thread's control; the result is ignored.
    virtual int Run(POsThreadCtrl* control) = 0;
    // Called once on the same thread right after Run returns; the runnable may delete itself.
    virtual void Finish() = 0;

  protected:
    ~POsThread() = default;
};

// The control of a thread started by Posal::NewThread, owned by the caller of NewThread. It must
// outlive every use of it by the runnable.
class POsThreadCtrl {
  public:
    // Called on the controlled thread itself: lowers its priority, level 1 to idle, any other
    // level to below normal; nothing restores normal priority. Called elsewhere it does nothing
    // (this platform offers no safe way to change another thread's). Best effort: failures are
    // ignored. Answers 0.
    virtual int SetPriority(int level) = 0;
    // Does nothing. Answers 0.
    virtual int Reserved() = 0;
    // Called on the controlled thread itself: the thread waits until another thread calls
    // Resume (once per Suspend). Suspending another thread is not possible on this platform:
    // called elsewhere it does nothing. Answers 0.
    virtual int Suspend() = 0;
    // Lets a suspended thread go on; on a running thread it does nothing. Answers 0.
    virtual int Resume() = 0;
    // The runnable given to NewThread.
    virtual POsThread* GetRunnable() = 0;
    // Frees the control; the thread is neither waited for nor stopped, and runs on.
    virtual void Release() = 0;

  protected:
    ~POsThreadCtrl() = default;
};

// Flags of Posal::NewFile.
constexpr int kNewFileRandom = 1;     // random access: no sequential-read hint
constexpr int kNewFileTemporary = 2;  // a temporary file, gone when released

// The OS layer module (kind 6, subkind 0). It keeps no state: every operation may be called
// from any thread at any time.
class Posal : public PModule {
  public:
    // Slots 0 to 4 (PModule): Release frees the OS layer (the objects it made stay valid);
    // CreateInstance, CreateObject and GetIoHelper answer null, and a call of CreateObject is the
    // caller's fault (debug builds report it); Describe gives {6, 0, 1, 0, 0}.

    // Reserved; does nothing. Answers 0.
    virtual int Reserved1(int32_t argument) = 0;
    // Reserved; does nothing.
    virtual void Reserved2(int32_t argument) = 0;

    // Copies n bytes between non-overlapping regions. Answers dst. A null region, or n below 1,
    // is the caller's fault (debug builds report it): nothing is copied.
    virtual void* MemCopy(void* dst, const void* src, int n) = 0;
    // The number of bytes before the terminating zero.
    virtual int StrLen(const char* text) = 0;
    // Copies src with its terminating zero into dst, which has room for it. Answers dst.
    virtual char* StrCopy(char* dst, const char* src) = 0;
    // Negative, 0 or positive as a sorts before, equal to or after b (bytewise).
    virtual int StrCompare(const char* a, const char* b) = 0;
    // Appends src with its terminating zero at the end of dst, which has room. Answers dst.
    virtual char* StrAppend(char* dst, const char* src) = 0;

    // Opens an existing file for reading, or reading and writing when writable is non-zero;
    // random 0 hints sequential reading. While it is open others may open the file for reading
    // only. Null when refused: missing file, a directory, no access, or a conflicting open
    // (a writable open while the file is open elsewhere, or any open while it is open writable).
    virtual POsFile* OpenFile(const PStr& path, int random, int writable) = 0;
    // Creates a file for reading and writing, or empties an existing one; others may open it for
    // reading only. With kNewFileTemporary the name gives only the prefix (first three
    // characters) of a new file in the temporary directory ($TMPDIR or /tmp), which has no name
    // once made and vanishes on Release. Null when refused (also when the file is open
    // elsewhere; it is then left as it was).
    virtual POsFile* NewFile(const PStr& name, int flags) = 0;
    // Deletes a file. Answers 0, or 100 for a missing file, a file open through this layer,
    // a directory or a path without access.
    virtual int RemoveFile(const PStr& path) = 0;

    // A new re-entrant lock; null when it cannot be allocated.
    virtual POsMutex* NewMutex() = 0;
    // A new semaphore with count 0 and the given maximum; null when it cannot be allocated. A
    // maximum below 1 is the caller's fault (debug builds report it): the semaphore is made, and
    // its every Signal is refused.
    virtual POsSemaphore* NewSemaphore(int maximum) = 0;
    // A new auto-reset event, not signalled; null when it cannot be allocated.
    virtual POsEvent* NewEvent() = 0;
    // Starts a thread that runs runnable->Run and then runnable->Finish, and answers its control
    // once the thread has begun (the control may be released at once). Null when no thread can
    // be started; the runnable is then never called. A null runnable is the caller's fault (debug
    // builds report it): null.
    virtual POsThreadCtrl* NewThread(POsThread* runnable) = 0;
    // The control of the calling thread when NewThread started it. A call on any other thread
    // is the caller's fault (debug builds report it): null.
    virtual POsThreadCtrl* CurrentThread() = 0;
    // A search of the directory named by the pattern's path for the entries whose names match
    // its last component (wildcards * and ?), positioned on the first match. Null when it cannot
    // be allocated. An empty pattern is the caller's fault (debug builds report it): a search that
    // matches nothing.
    virtual POsDirEnum* NewDirEnum(const PStr& pattern) = 0;

  protected:
    ~Posal() = default;
};
