/*
 * Implements the file-system domain's registered template. It creates instances and keeps them in
 * its instances member so that they are freed with it. It refuses to rebuild sources from stored
 * records and asserts on every per-instance domain operation. The two free functions fill the
 * describe record and the domain record that the template and its instances both return; the
 * describe records differ only in the template flag.
 */
#include "t_dom.h"

#include <new>

#include "i_dom.h"
#include "p_result.h"

PDDomFilesysTpl::PDDomFilesysTpl(PEngine* engine) : engine(engine) {
    PMR_ASSERT(engine != nullptr);
}

int PDDomFilesysTpl::Release() {
    // Deleting the template destroys its instances member, which holds every instance
    // CreateInstance made.
    delete this;
    return kOk;
}

PModule* PDDomFilesysTpl::CreateInstance() {
    PDDomFilesysImp* instance = new (std::nothrow) PDDomFilesysImp(engine);
    PMR_ASSERT(instance != nullptr);
    return instances.Keep(instance);
}

PIoHelper* PDDomFilesysTpl::CreateObject(int type) {
    // Sources are not persistent: a source record (type 0) cannot be rebuilt.
    PMR_ASSERT(type == 0);
    return nullptr;
}

PIoHelper* PDDomFilesysTpl::GetIoHelper() { return nullptr; }

int PDDomFilesysTpl::Describe(PModuleInfo* out) {
    // Passes 1 as the template flag; instances pass 0.
    DescribeFilesysDomain(out, 1);
    return kOk;
}

int PDDomFilesysTpl::Reserved1(int32_t) { return kNotImplemented; }

int PDDomFilesysTpl::GetDomainInfo(PDomainInfo* out) {
    FillFilesysDomainInfo(out);
    return kOk;
}

// The domain operations below belong to instances; calling them on the template is a mistake.

int PDDomFilesysTpl::Reserved2(int32_t) {
    PMR_ASSERT(false);
    return kNotImplemented;
}

int PDDomFilesysTpl::Reserved3(int32_t) {
    PMR_ASSERT(false);
    return kNotImplemented;
}

int PDDomFilesysTpl::AddNodeRef(PNode*, PSource*) {
    PMR_ASSERT(false);
    return kNotImplemented;
}

PNode* PDDomFilesysTpl::GetSourceNode(PSource*) {
    PMR_ASSERT(false);
    return nullptr;
}

int PDDomFilesysTpl::ReleaseNodeRef(PNode*) {
    PMR_ASSERT(false);
    return kNotImplemented;
}

int PDDomFilesysTpl::DeleteSource(PSource*) {
    PMR_ASSERT(false);
    return kNotImplemented;
}

PDomainBrowser* PDDomFilesysTpl::GetBrowser() {
    PMR_ASSERT(false);
    return nullptr;
}

void DescribeFilesysDomain(PModuleInfo* out, int32_t isTemplate) {
    PMR_ASSERT(out != nullptr);
    if (out == nullptr) return;
    *out = PModuleInfo{kKindDataDomain, kSubkindFilesysDomain, kModuleFindable, 1, isTemplate};
}

// Instances answer GetDomainInfo through this same function, so both give identical domain
// records.
void FillFilesysDomainInfo(PDomainInfo* out) {
    PMR_ASSERT(out != nullptr);
    if (out == nullptr) return;
    *out = PDomainInfo{{2, 3, 3, 0, 1, 1, 1}};
}
