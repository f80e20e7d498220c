/*
 * Implements the file-system domain's browser over a table of heap cursors indexed by handle.
 * OpenRootCursor and OpenSourceCursor put a path cursor into the lowest free slot, CloseCursor
 * deletes it and nulls the slot, and the destructor deletes whatever remains. The attribute-value,
 * entry-info, child and source-at queries only check the handle and answer not-implemented, null
 * or -1. CreateSource passes the path to the domain's NewSource.
 */
#include "i_brows.h"

#include <new>

#include "i_dom.h"
#include "i_src.h"
#include "p_result.h"

namespace {
// The handle answered when no cursor could be opened; CloseCursor lets it through as a no-op.
constexpr int kNoCursor = -1;
[[maybe_unused]] constexpr int kNameAttribute = 1;
const char kRootPath[] = "\\";
}  // namespace

PDDomFilesysBrowser::PDDomFilesysBrowser(PEngine* engine, PDDomFilesysImp* domain)
    : engine(engine), domain(domain) {
    PMR_ASSERT(engine != nullptr && domain != nullptr);
}

PDDomFilesysBrowser::~PDDomFilesysBrowser() {
    // Slots of closed cursors are null, and deleting null does nothing.
    for (int i = 0; i < cursors.Count(); ++i) delete cursors[i];
}

PDataDomain* PDDomFilesysBrowser::GetDomain() { return domain; }

int PDDomFilesysBrowser::CloseCursor(int cursor) {
    // -1 is the "no cursor" that OpenChildCursor answers: closing it is as harmless as closing
    // a closed cursor.
    PMR_ASSERT(cursor == kNoCursor || IsHandle(cursor));
    // -1 fails IsHandle and returns here. A closed cursor's handle passes and falls through to
    // deleting its null slot again.
    if (!IsHandle(cursor)) return kOk;
    delete cursors[cursor];
    // Nulling the slot lets AddCursor reuse the handle: with slots {A, null, C}, the next open
    // gets handle 1.
    cursors[cursor] = nullptr;
    return kOk;
}

int PDDomFilesysBrowser::GetAttributeCount() { return 1; }

int PDDomFilesysBrowser::GetAttributeName(int attribute, PStr* out) {
    PMR_ASSERT(attribute == kNameAttribute && out != nullptr);
    if (out != nullptr) *out = "Name";
    return kOk;
}

int PDDomFilesysBrowser::GetAttributeValue(int cursor, int attribute, PStr*) {
    PMR_ASSERT(IsHandle(cursor) && attribute == kNameAttribute);
    return kNotImplemented;
}

int PDDomFilesysBrowser::GetEntryInfo(int cursor, PBrowserEntryInfo*) {
    PMR_ASSERT(IsHandle(cursor));
    return kNotImplemented;
}

PSource* PDDomFilesysBrowser::CreateSourceAt(int cursor) {
    PMR_ASSERT(IsHandle(cursor));
    return nullptr;
}

// The second argument is ignored. The new source is linked into the domain's list of live sources,
// and it is null when memory runs out.
PSource* PDDomFilesysBrowser::CreateSource(const char* path, int32_t) {
    if (path == nullptr) return nullptr;
    return domain->NewSource(PStr(path));
}

int PDDomFilesysBrowser::GetRootCount() { return 1; }

int PDDomFilesysBrowser::OpenRootCursor(int root) {
    PMR_ASSERT(root == 0);
    return AddCursor(PStr(kRootPath));
}

int PDDomFilesysBrowser::OpenSourceCursor(PSource* source) {
    PMR_ASSERT(source != nullptr);
    if (source == nullptr) return kNoCursor;
    PStr path;
    // The cursor stands on whatever path the source reports, so it can be opened on any source.
    source->GetPath(&path);
    return AddCursor(path);
}

int PDDomFilesysBrowser::OpenChildCursor(int cursor) {
    PMR_ASSERT(IsHandle(cursor));
    return kNoCursor;
}

int PDDomFilesysBrowser::Reserved1(int cursor) {
    PMR_ASSERT(IsHandle(cursor));
    return kOk;
}

int PDDomFilesysBrowser::AddCursor(const PStr& path) {
    PMR_ASSERT(path.Length() > 0);
    // nothrow allocation, so a failure answers -1 instead of throwing.
    auto* cursor = new (std::nothrow) Cursor{path};
    PMR_ASSERT(cursor != nullptr);
    if (cursor == nullptr) return kNoCursor;
    int slot = 0;
    while (slot < cursors.Count() && cursors[slot] != nullptr) ++slot;
    // When every slot is taken, the scan stops at Count() and the cursor goes one past the end. If
    // SetAt fails, the cursor is freed and -1 is answered.
    if (!cursors.SetAt(slot, cursor)) {
        delete cursor;
        return kNoCursor;
    }
    return slot;
}

bool PDDomFilesysBrowser::IsHandle(int cursor) const {
    // Only a bounds check, so a closed slot still counts as a handle.
    return cursor >= 0 && cursor < cursors.Count();
}
