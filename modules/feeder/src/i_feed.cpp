/*
 * Implements the size feeder's instance. It keeps one target pointer that it does not own and
 * checks it only in debug builds. Every other call answers the fixed values its interface
 * promises. The engine pointer and the two lists are stored but nothing here reads them.
 */
#include "i_feed.h"

#include "p_base.h"
#include "p_result.h"

// Debug builds report a null engine; it is stored all the same.
PFeederSizeImp::PFeederSizeImp(PEngine* engine) : engine(engine) { PMR_ASSERT(engine != nullptr); }

PFeederSizeImp::~PFeederSizeImp() = default;

// The instance stays allocated and listed in its template, which frees it at shut-down.
int PFeederSizeImp::Release() { return kOk; }

PModule* PFeederSizeImp::CreateInstance() {
    PMR_ASSERT(false);  // only the template makes instances
    return nullptr;
}

PIoHelper* PFeederSizeImp::CreateObject(int) {
    PMR_ASSERT(false);
    return nullptr;
}

PIoHelper* PFeederSizeImp::GetIoHelper() { return nullptr; }

// The last field, 0, marks an instance, so a host can tell it apart from the template, whose
// Describe gives 1 there.
int PFeederSizeImp::Describe(PModuleInfo* out) {
    *out = {kKindFeeder, 0, kModuleFindable, 1, 0};
    return kOk;
}

int PFeederSizeImp::SetTarget(void* newTarget) {
    PMR_ASSERT(newTarget != nullptr);
    target = newTarget;
    return kOk;
}

void* PFeederSizeImp::GetTarget() { return target; }

int PFeederSizeImp::GetFeederInfo(PFeederInfo* out) {
    *out = {1, 1, 1};
    return kOk;
}

int PFeederSizeImp::Reserved1(int32_t* out) {
    *out = 0;
    return kOk;
}

int PFeederSizeImp::Reserved2(int32_t) { return kOk; }

int PFeederSizeImp::CheckTarget() {
    PMR_ASSERT(target != nullptr);
    return kOk;
}

int PFeederSizeImp::Reserved3() { return kOk; }

int PFeederSizeImp::Reserved4(int32_t, int32_t, int32_t) { return kOk; }

int PFeederSizeImp::Reserved5(int32_t, int32_t) { return kNotImplemented; }

int PFeederSizeImp::Reserved6() { return kOk; }
