#include "src_io.h"

#include "p_domain.h"
#include "p_result.h"

PDDomSrcIoHelper::PDDomSrcIoHelper(PDDomFilesysSrc* owner) : owner(owner) {
    PMR_ASSERT(owner != nullptr);
}

int32_t PDDomSrcIoHelper::Describe(PIoInfo* info) {
    PMR_ASSERT(info != nullptr);
    if (info != nullptr) *info = PIoInfo{kKindDataDomain, kSubkindFilesysDomain, 0};
    return kOk;
}

void* PDDomSrcIoHelper::GetObject() { return owner; }

int32_t PDDomSrcIoHelper::GetId() { return id; }

int32_t PDDomSrcIoHelper::SetId(int32_t newId) { return id = newId; }

// Refusing the body makes a save of an adb whose nodes hold sources fail with 101.
int32_t PDDomSrcIoHelper::Write(PAdb*, PObjStream*) { return kNotImplemented; }

int32_t PDDomSrcIoHelper::Read(PAdb*, PObjStream*) { return kNotImplemented; }

int32_t PDDomSrcIoHelper::GetReferences(PAry<PIoHelper*>*) { return kOk; }

// The source belongs to its domain, never to an adb that reaches it.
int32_t PDDomSrcIoHelper::DestroyObject() { return kOk; }

char PDDomSrcIoHelper::GetFlag() { return flag ? 1 : 0; }

void PDDomSrcIoHelper::Release() {}
