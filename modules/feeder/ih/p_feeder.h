// PFeeder: the interface of a feeder module (kind 5), given a target object that it describes
// through PFeederInfo. The size feeder (subkind 0) is the only one; a host makes an instance
// through PEngine::NewInstance(5, 0). Nothing inside the library calls a feeder.
#pragma once

#include <cstdint>

#include "p_module.h"

struct PFeederInfo {
    int32_t word1;
    int32_t word2;
    int32_t word3;
};

class PFeeder : public PModule {
  public:
    // Slots 0 to 4 (PModule): an instance's Release frees nothing (its template frees it at
    // shut-down); the template's deletes the template. The template's CreateInstance makes an
    // instance; an instance's answers null. CreateObject and GetIoHelper answer null. Describe
    // gives {5, 0, 1, 1, 1} for the template, {5, 0, 1, 1, 0} for an instance. An instance's
    // CreateInstance, and CreateObject, is the caller's fault (debug builds report it).

    // The feeder operations below are meant for instances: a call on the template, but of
    // Reserved3, is the caller's fault (debug builds report it), and the template answers as noted.

    // Stores the target, not owned, replacing any earlier one. Answers 0; the template stores
    // nothing and answers 100. A null target is the caller's fault (debug builds report it): it is
    // stored all the same.
    virtual int SetTarget(void* target) = 0;
    // The target last stored; null before the first SetTarget, and always from the template.
    virtual void* GetTarget() = 0;
    // Fills *out with {1, 1, 1}; answers 0. The template fills nothing and answers 0.
    virtual int GetFeederInfo(PFeederInfo* out) = 0;
    // Stores 0 in *out; answers 0. The template stores nothing and answers 0.
    virtual int Reserved1(int32_t* out) = 0;
    // Answers 0; the template answers 101.
    virtual int Reserved2(int32_t argument) = 0;
    // Checks that a target is set; answers 0. The template answers 101. No target is the caller's
    // fault (debug builds report it): 0.
    virtual int CheckTarget() = 0;
    // Answers 0.
    virtual int Reserved3() = 0;
    // Answers 0; the template answers 101.
    virtual int Reserved4(int32_t first, int32_t second, int32_t third) = 0;
    // Answers 101.
    virtual int Reserved5(int32_t first, int32_t second) = 0;
    // Answers 0.
    virtual int Reserved6() = 0;

  protected:
    ~PFeeder() = default;
};
