// PLoadObserver: the callbacks a host implements to watch a load and to choose where the stored
// values go. The library never releases it or keeps it beyond the load. The callbacks run on the
// loading thread, with the engine lock held (the asynchronous loader's last LoadDone excepted,
// p_restore.h): they may call engine operations, and adbs' operations too, since the engine's
// lock comes before any adb's (p_engine.h). The monitors of an adb changed there run with the
// engine lock held, so they may call engine operations as well.
#pragma once

#include <cstdint>

class PAdb;
class PNode;
class PStream;
struct PLspvInfo;

class PLoadObserver {
  public:
    // After the user block was read; null and 0 for an empty block. data is valid only during
    // the call. 0 goes on; any other answer stops the load and becomes its result.
    virtual int32_t UserData(const void* data, int32_t length) = 0;
    // When the reading of the adb's root record ends, whether or not it succeeded.
    virtual void AdbLoaded(PAdb* adb) = 0;
    // When the reading of each node record ends; not for the nodes no root reaches that a
    // file's value pass may hold, which the load drops.
    virtual void NodeLoaded(PNode* node) = 0;
    // At the end of a load that succeeded (0, or 1004 from the second pass), with its adb.
    virtual void LoadDone(int32_t result, PAdb* adb) = 0;
    // In the value pass of a load in mode 0, for each value binding: 1000 skip the bytes, 1001
    // copy them into a memory stream, 1002 into a temporary-file stream, 1003 hand them to
    // ReadValue.
    virtual int32_t ChooseValueStore(const PLspvInfo* binding) = 0;
    // After ChooseValueStore answered 1003, with a stream limited to the value's bytes. 0 goes
    // on (what is left unread is skipped); any other answer stops the pass as its result.
    virtual int32_t ReadValue(const PLspvInfo* binding, PStream* window) = 0;

  protected:
    ~PLoadObserver() = default;
};
