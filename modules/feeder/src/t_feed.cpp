/*
 * Implements the size feeder's template, the object the engine registers. CreateInstance is the
 * only place here that makes an instance. Each feeder operation answers a fixed code and touches
 * no instance.
 */
#include "t_feed.h"

#include <new>

#include "i_feed.h"
#include "p_base.h"
#include "p_result.h"

// The feeder operations are meant for instances: on the template, debug builds report every one
// of them but Reserved3.

PFeederSizeTpl::PFeederSizeTpl(PEngine* engine) : engine(engine) { PMR_ASSERT(engine != nullptr); }

// The instances list goes with the template, so pointers to instances it made must not be used
// after this.
int PFeederSizeTpl::Release() {
    delete this;
    return kOk;
}

PModule* PFeederSizeTpl::CreateInstance() {
    // Each instance gets the template's engine. On allocation failure debug builds report it and
    // null goes to Keep; the caller gets whatever Keep answers.
    PFeederSizeImp* instance = new (std::nothrow) PFeederSizeImp(engine);
    PMR_ASSERT(instance != nullptr);
    return instances.Keep(instance);
}

PIoHelper* PFeederSizeTpl::CreateObject(int) {
    PMR_ASSERT(false);
    return nullptr;
}

PIoHelper* PFeederSizeTpl::GetIoHelper() { return nullptr; }

int PFeederSizeTpl::Describe(PModuleInfo* out) {
    *out = {kKindFeeder, 0, kModuleFindable, 1, 1};
    return kOk;
}

int PFeederSizeTpl::SetTarget(void*) {
    PMR_ASSERT(false);
    return kAbsent;
}

void* PFeederSizeTpl::GetTarget() {
    PMR_ASSERT(false);
    return nullptr;
}

int PFeederSizeTpl::GetFeederInfo(PFeederInfo*) {
    PMR_ASSERT(false);
    return kOk;
}

int PFeederSizeTpl::Reserved1(int32_t*) {
    PMR_ASSERT(false);
    return kOk;
}

int PFeederSizeTpl::Reserved2(int32_t) {
    PMR_ASSERT(false);
    return kNotImplemented;
}

int PFeederSizeTpl::CheckTarget() {
    PMR_ASSERT(false);
    return kNotImplemented;
}

int PFeederSizeTpl::Reserved3() { return kOk; }

int PFeederSizeTpl::Reserved4(int32_t, int32_t, int32_t) {
    PMR_ASSERT(false);
    return kNotImplemented;
}

int PFeederSizeTpl::Reserved5(int32_t, int32_t) {
    PMR_ASSERT(false);
    return kNotImplemented;
}

int PFeederSizeTpl::Reserved6() {
    PMR_ASSERT(false);
    return kOk;
}
