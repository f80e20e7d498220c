#include "i_dom.h"

#include <new>

#include "c_str.h"
#include "i_brows.h"
#include "i_src.h"
#include "p_adb.h"
#include "p_result.h"
#include "t_dom.h"

PDDomFilesysImp::PDDomFilesysImp(PEngine* engine) : engine(engine) {
    PMR_ASSERT(engine != nullptr);
}

PDDomFilesysImp::~PDDomFilesysImp() {
    delete browser;
    while (firstSource != nullptr) DeleteSource(firstSource);
}

// The template frees its instances; releasing one through the engine leaves it alive.
int PDDomFilesysImp::Release() { return kOk; }

PModule* PDDomFilesysImp::CreateInstance() {
    PMR_ASSERT(false);  // only the template makes instances
    return nullptr;
}

PIoHelper* PDDomFilesysImp::CreateObject(int) {
    PMR_ASSERT(false);  // the object reader asks the registered template
    return nullptr;
}

PIoHelper* PDDomFilesysImp::GetIoHelper() { return nullptr; }

int PDDomFilesysImp::Describe(PModuleInfo* out) {
    DescribeFilesysDomain(out, 0);
    return kOk;
}

int PDDomFilesysImp::Reserved1(int32_t) {
    PMR_ASSERT(false);
    return kNotImplemented;
}

int PDDomFilesysImp::GetDomainInfo(PDomainInfo* out) {
    FillFilesysDomainInfo(out);
    return kOk;
}

int PDDomFilesysImp::Reserved2(int32_t) { return kNotImplemented; }

int PDDomFilesysImp::Reserved3(int32_t) { return kOk; }

int PDDomFilesysImp::AddNodeRef(PNode* node, PSource* source) {
    PMR_ASSERT(source != nullptr && source->GetDomain() == this);
    PMR_ASSERT(node != nullptr);
    if (node == nullptr) return kOk;
    PAdb* adb = node->GetAdb();  // before the domain's lock, which comes after any adb's
    PMR_ASSERT(adb != nullptr);
    if (adb == nullptr) return kOk;
    std::lock_guard<std::mutex> hold(lock);
    const int at = adbs.Find(adb);
    if (at >= 0) {
        ++refCounts[at];
        return kOk;
    }
    if (adbs.Append(adb) && !refCounts.Append(1)) adbs.RemoveAt(adbs.Count() - 1);
    PMR_ASSERT(adbs.Count() == refCounts.Count());
    return kOk;
}

PNode* PDDomFilesysImp::GetSourceNode(PSource* source) {
    PMR_ASSERT(source != nullptr && source->GetDomain() == this);
    return nullptr;
}

int PDDomFilesysImp::ReleaseNodeRef(PNode* node) {
    PMR_ASSERT(node != nullptr);
    if (node == nullptr) return kOk;
    PMR_ASSERT(node->GetSource() != nullptr && node->GetSource()->GetDomain() == this);
    PAdb* adb = node->GetAdb();
    PMR_ASSERT(adb != nullptr);
    if (adb == nullptr) return kOk;
    std::lock_guard<std::mutex> hold(lock);
    const int at = adbs.Find(adb);
    PMR_ASSERT(at >= 0);  // an adb never counted
    if (at < 0) return kOk;
    if (--refCounts[at] == 0) {
        adbs.RemoveAt(at);
        refCounts.RemoveAt(at);
        PMR_ASSERT(adbs.Count() == refCounts.Count());
    }
    return kOk;
}

int PDDomFilesysImp::DeleteSource(PSource* source) {
    // A source of another domain is not ours to free: it would not even be one of our type.
    PMR_ASSERT(source != nullptr && source->GetDomain() == this);
    if (source == nullptr || source->GetDomain() != this) return kOk;
    auto* doomed = static_cast<PDDomFilesysSrc*>(source);
    {
        std::lock_guard<std::mutex> hold(lock);
        if (doomed->prevInDomain != nullptr) {
            doomed->prevInDomain->nextInDomain = doomed->nextInDomain;
        } else {
            firstSource = doomed->nextInDomain;
        }
        if (doomed->nextInDomain != nullptr) {
            doomed->nextInDomain->prevInDomain = doomed->prevInDomain;
        }
    }
    delete doomed;
    return kOk;
}

PDomainBrowser* PDDomFilesysImp::GetBrowser() {
    // Threads that make sources at once each ask for it first; one is made.
    std::lock_guard<std::mutex> hold(lock);
    if (browser == nullptr) browser = new (std::nothrow) PDDomFilesysBrowser(engine, this);
    return browser;
}

PDDomFilesysSrc* PDDomFilesysImp::NewSource(const PStr& path) {
    auto* source = new (std::nothrow) PDDomFilesysSrc(this, path);
    if (source == nullptr) return nullptr;
    if (source->path.Length() != path.Length()) {  // the copy of the path could not be made
        delete source;
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(lock);
    source->nextInDomain = firstSource;
    if (firstSource != nullptr) firstSource->prevInDomain = source;
    firstSource = source;
    return source;
}
