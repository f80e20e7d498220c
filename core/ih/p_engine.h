// PEngine: the library's module registry and the source of adbs, loaders and the scheduler. A
// host receives it from VekInitialize and gives it back to VekFinalize.
//
// The engine lock: every operation but CreateInstance, GetIoHelper, NewRestoreAdb and Reserved
// holds it for its whole run, and a load holds it while its observer's callbacks run (p_load.h),
// in an asynchronous loader also while it waits for bytes (p_restore.h). It is re-entrant. It
// comes before any adb's lock: code that runs under an adb's lock (a monitor, or anything it
// calls) calls none of these operations unless its thread holds the engine lock already. The
// other way round, a thread can wait for good for a load that waits for that adb. Debug builds
// report a thread that takes the engine lock while it holds an adb's lock but not the engine's.
#pragma once

#include <cstdint>

#include "p_module.h"
#include "pt_ary.h"

class PAdb;
class PStream;
class PLoadObserver;
class PRestoreAdb;
class PScheduler;

// The interface version a host passes to VekInitialize: the high 16 bits must be 2.
constexpr int32_t kInterfaceVersion = 0x00020011;

class PEngine : public PModule {
  public:
    // Slots 0 to 4 (PModule): Release shuts down everything the engine holds (VekFinalize calls
    // it); CreateInstance and GetIoHelper answer null; CreateObject makes the adb's persistent
    // objects for the object-file reader (type 1 adb, 2 node, 3 value binding; null otherwise);
    // Describe gives {1, 0, 1, 0, 0}.

    // Registers a module object, which the engine then owns and releases at shut-down. A
    // findable module (flags bit 0) joins the list FindModules searches. Answers 0. A null module
    // or one already registered is the caller's fault (debug builds report it): it is refused, 0.
    virtual int RegisterModule(PModule* module) = 0;
    // Takes a module out of its list without releasing it; the last entry of that list moves
    // into its place. Answers 0. A null module or one not registered is the caller's fault (debug
    // builds report it): nothing changes, 0.
    virtual int UnregisterModule(PModule* module) = 0;
    // Appends to *out, in registration order, every findable module of that kind and subkind;
    // what *out already holds stays. Answers 0. A null out is the caller's fault (debug builds
    // report it): 0.
    virtual int FindModules(int kind, int subkind, PAry<PModule*>* out) = 0;
    // As FindModules, comparing the kind alone; 0 for a null out, as FindModules.
    virtual int FindModulesOfKind(int kind, PAry<PModule*>* out) = 0;
    // A new instance of the first findable module of that kind and subkind, owned by the caller
    // (who gives it back through DeleteInstance); null when there is none or it makes no
    // instances.
    virtual PModule* NewInstance(int kind, int subkind) = 0;
    // Releases an instance made by NewInstance. Answers 0. Null, a registered module or another
    // object that is no instance is the caller's fault (debug builds report it): a null or
    // registered one is left alone, another is released all the same.
    virtual int DeleteInstance(PModule* instance) = 0;
    // Makes an empty adb, listed by the engine until ReleaseAdb or shut-down; a non-null store
    // (seekable) becomes the adb's store, owned by the adb. `reserved` is never read. Answers 0.
    virtual int NewAdb(int32_t reserved, PStream* store, PAdb** out) = 0;
    // Loads an adb from an object file in `source`: mode 0 reads the values into the adb or
    // hands them to the observer, mode 1 makes `source` the adb's store. `observer` may be
    // null. Answers 0, 1004 (a host reader's stop after the value pass), or the first error. A
    // null source or out, or another mode, is the caller's fault (debug builds report it): 100,
    // *out null.
    virtual int LoadAdb(int32_t reserved, PStream* source, int mode, PLoadObserver* observer,
                        PAdb** out) = 0;
    // Makes an asynchronous loader (p_restore.h) whose own thread loads, in mode 0 with the
    // observer, the bytes the host pushes into it; takes no engine lock. Answers 0, or 100 and
    // *out null when no loader or no thread for it can be made.
    virtual int NewRestoreAdb(int32_t reserved, PLoadObserver* observer, PRestoreAdb** out) = 0;
    // Not implemented: answers 101 whatever its arguments.
    virtual int Reserved(int32_t first, int32_t second) = 0;
    // Destroys an adb that NewAdb or LoadAdb handed out and takes it off the engine's list, with
    // the nodes, root objects and semantics instances it reaches from its tables (see
    // PAdb::CreateNode for the nodes it does not reach). Answers 0. A null adb or one the engine
    // does not list is the caller's fault (debug builds report it): nothing changes, 0.
    virtual int ReleaseAdb(PAdb* adb) = 0;
    // The engine's one scheduler, made by the first call; the same object on every call.
    virtual PScheduler* GetScheduler() = 0;

  protected:
    ~PEngine() = default;
};

// The two exported entry points (C linkage, found by name). Threads may call them at once: the
// count of users and start-up run under a lock of their own, so a thread that holds a count may
// use the engine while others start or finish. Shut-down runs outside that lock, since it waits
// for loader threads and the scheduler's workers. dlclose leaves the library in the process, as
// the last VekFinalize left it, for the next dlopen and VekInitialize.
extern "C" {
// Starts the library, or counts one more user of the running engine, and sets *engine. A version
// word whose high 16 bits are not 2 is refused: 200, *version set to 0x00020011, *engine null.
// While the last VekFinalize shuts the library down on any thread, 100 and *engine null: call
// again once it has returned. Answers 0 otherwise. A null engine or version is the caller's fault
// (debug builds report it): 200.
PMR_EXPORT int VekInitialize(PEngine** engine, int* version);
// Matches one VekInitialize; the last one shuts the library down. A null or foreign engine, or
// a call with no VekInitialize to match, changes nothing. While the last one runs, nothing else
// calls into the library; a VekInitialize then is refused (above). Before the last one begins,
// every loader has gone through PRestoreAdb::Release (p_restore.h): a loader still live can
// hold the engine lock for good. The last one waits until the loaders' threads and the
// scheduler's workers have exited, their thread-local objects destroyed: it comes from none of
// those threads (a scheduler task, a loader's callback), and its caller holds no lock that code
// still running there takes: a task under way, a callback under way, or the destructor of a
// thread-local object, such as one a callback made on a loader's thread. The dynamic loader's
// lock is one such lock: a library's constructors and destructors run under it (dlopen,
// dlclose), and that code takes it when it first makes a thread-local object with a destructor
// or calls dlopen, dlsym or dlclose. Debug builds report a last VekFinalize on such a thread, or
// with a loader not released, and one that changes nothing: that is the caller's fault.
PMR_EXPORT void VekFinalize(PEngine* engine);
}

// The entry points' types, for a host that resolves them with dlsym.
using PVekInitializeFn = int (*)(PEngine** engine, int* version);
using PVekFinalizeFn = void (*)(PEngine* engine);
