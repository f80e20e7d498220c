// PDDomFilesysSrc: a source of the file-system data domain, standing for one file path. It
// opens its file as a byte stream, one stream at a time. Files are reached through the OS layer
// the domain's start-up hands to SetSourceOsal.
#pragma once

#include "c_str.h"
#include "p_domain.h"
#include "src_io.h"

class PDDomFilesysStream;
class Posal;

// The OS layer every file-system source opens its files through; set at the domain's start-up.
void SetSourceOsal(Posal* osal);

class PDDomFilesysSrc final : public PSource {
  public:
    PDDomFilesysSrc(PDataDomain* domain, const PStr& path);
    // A stream still open outlives its source: it is cut loose, and its Release then only
    // closes its file and frees it.
    ~PDDomFilesysSrc();
    PDDomFilesysSrc(const PDDomFilesysSrc&) = delete;
    PDDomFilesysSrc& operator=(const PDDomFilesysSrc&) = delete;

    PDataDomain* GetDomain() override;
    int Reserved1() override;
    int GetPath(PStr* out) override;
    PIoHelper* GetIoHelper() override;
    PStream* OpenStream(int mode, int randomAccess, int writable) override;
    int CloseStream(PStream* stream) override;

    PDataDomain* domain;
    const PStr path;
    PDDomFilesysStream* stream = nullptr;
    PDDomSrcIoHelper ioHelper;
    // Links of the owning domain's list of live sources.
    PDDomFilesysSrc* prevInDomain = nullptr;
    PDDomFilesysSrc* nextInDomain = nullptr;
};
