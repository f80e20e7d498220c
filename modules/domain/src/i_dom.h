// PDDomFilesysImp: an instance of the file-system data domain. It counts, per adb, the sources
// that nodes of that adb were given and have not given back, deletes the sources nodes give
// back, and owns its browser and every source of its own not yet deleted.
#pragma once

#include <mutex>

#include "p_domain.h"
#include "pt_ary.h"

class PDDomFilesysBrowser;
class PDDomFilesysSrc;
class PEngine;

class PDDomFilesysImp final : public PDataDomain {
  public:
    explicit PDDomFilesysImp(PEngine* engine);
    // Frees the browser and the sources still alive. Runs at shut-down, after the engine has
    // released every adb, so no node still uses them.
    ~PDDomFilesysImp();
    PDDomFilesysImp(const PDDomFilesysImp&) = delete;
    PDDomFilesysImp& operator=(const PDDomFilesysImp&) = delete;

    int Release() override;
    PModule* CreateInstance() override;
    PIoHelper* CreateObject(int type) override;
    PIoHelper* GetIoHelper() override;
    int Describe(PModuleInfo* out) override;
    int Reserved1(int32_t reserved) override;
    int GetDomainInfo(PDomainInfo* out) override;
    int Reserved2(int32_t reserved) override;
    int Reserved3(int32_t reserved) override;
    int AddNodeRef(PNode* node, PSource* source) override;
    PNode* GetSourceNode(PSource* source) override;
    int ReleaseNodeRef(PNode* node) override;
    int DeleteSource(PSource* source) override;
    PDomainBrowser* GetBrowser() override;

    // A new source of this domain on a copy of `path`, or null when memory runs out.
    PDDomFilesysSrc* NewSource(const PStr& path);

    PEngine* engine;
    PDDomFilesysBrowser* browser = nullptr;
    // Nodes of different adbs, each under its own adb's lock, give sources to one domain from
    // several threads at once: the counts, the list of sources and the browser's making change
    // under this lock. It is the last lock taken; nothing is called while it is held.
    std::mutex lock;
    // Parallel arrays: an adb is listed exactly while its count is above 0.
    PSAry<PAdb*> adbs;
    PAry<int32_t> refCounts;
    // The live sources of this domain, linked through the sources themselves so that deleting
    // one costs nothing to find.
    PDDomFilesysSrc* firstSource = nullptr;
};
