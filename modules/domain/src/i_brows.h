// PDDomFilesysBrowser: the browser of one file-system domain instance. It offers one root (the
// path "\", a label that nothing opens), one entry attribute ("Name"), cursors that stand on
// the root and on the paths of sources, and the making of sources from paths. It lists no
// directories.
#pragma once

#include "c_str.h"
#include "p_domain.h"
#include "pt_ary.h"

class PDDomFilesysImp;
class PEngine;

class PDDomFilesysBrowser final : public PDomainBrowser {
  public:
    struct Cursor {
        PStr path;  // never empty
    };

    PDDomFilesysBrowser(PEngine* engine, PDDomFilesysImp* domain);
    // Deletes every cursor still open.
    ~PDDomFilesysBrowser();
    PDDomFilesysBrowser(const PDDomFilesysBrowser&) = delete;
    PDDomFilesysBrowser& operator=(const PDDomFilesysBrowser&) = delete;

    PDataDomain* GetDomain() override;
    int CloseCursor(int cursor) override;
    int GetAttributeCount() override;
    int GetAttributeName(int attribute, PStr* out) override;
    int GetAttributeValue(int cursor, int attribute, PStr* out) override;
    int GetEntryInfo(int cursor, PBrowserEntryInfo* out) override;
    PSource* CreateSourceAt(int cursor) override;
    PSource* CreateSource(const char* path, int32_t reserved) override;
    int GetRootCount() override;
    int OpenRootCursor(int root) override;
    int OpenSourceCursor(PSource* source) override;
    int OpenChildCursor(int cursor) override;
    int Reserved1(int cursor) override;

    PEngine* engine;
    PDDomFilesysImp* domain;
    // Cursors by handle; a closed cursor leaves its slot null.
    PAry<Cursor*> cursors;

  private:
    // Puts a cursor on `path` into the lowest free slot; its handle, or -1 when memory runs out.
    int AddCursor(const PStr& path);
    // Whether `cursor` indexes the table (a closed cursor's handle does).
    bool IsHandle(int cursor) const;
};
