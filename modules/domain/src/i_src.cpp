/*
 * Implements a file-system source: a fixed path plus at most one open stream. OpenStream asks the
 * module-wide OS layer, set by SetSourceOsal, to create or open the file and wraps the file in a
 * stream. CloseStream deletes that stream, and the destructor cuts a still-open stream loose by
 * nulling its back-pointer.
 */
#include "i_src.h"

#include <new>

#include "i_strm.h"
#include "p_result.h"
#include "posal.h"

namespace {
// Null until start-up sets it; while it is null, OpenStream answers null.
Posal* sourceOsal = nullptr;
}  // namespace

void SetSourceOsal(Posal* osal) { sourceOsal = osal; }

PDDomFilesysSrc::PDDomFilesysSrc(PDataDomain* domain, const PStr& path)
    : domain(domain), path(path), ioHelper(this) {
    PMR_ASSERT(domain != nullptr);
}

PDDomFilesysSrc::~PDDomFilesysSrc() {
    if (stream != nullptr) stream->source = nullptr;
}

PDataDomain* PDDomFilesysSrc::GetDomain() { return domain; }

int PDDomFilesysSrc::Reserved1() { return kOk; }

int PDDomFilesysSrc::GetPath(PStr* out) {
    PMR_ASSERT(out != nullptr);
    if (out != nullptr) *out = path;
    return kOk;
}

PIoHelper* PDDomFilesysSrc::GetIoHelper() { return &ioHelper; }

PStream* PDDomFilesysSrc::OpenStream(int mode, int randomAccess, int writable) {
    if (stream != nullptr || sourceOsal == nullptr) return nullptr;
    // Mode 1 creates the file and any other mode opens an existing one. A created file's stream is
    // writable whatever writable says.
    const bool create = mode == 1;
    POsFile* file = create ? sourceOsal->NewFile(path, randomAccess ? 1 : 0)
                           : sourceOsal->OpenFile(path, randomAccess, writable);
    if (file == nullptr) return nullptr;
    stream = new (std::nothrow)
        PDDomFilesysStream(this, file, create || writable != 0, randomAccess != 0);
    // No stream will own the file, so it is released here. stream is left null, so a later
    // OpenStream can try again.
    if (stream == nullptr) file->Release();
    return stream;
}

int PDDomFilesysSrc::CloseStream(PStream* closing) {
    PMR_ASSERT(closing != nullptr && closing == stream);
    // Only the stream this source has open is deleted; any other pointer is ignored.
    if (closing == nullptr || closing != stream) return kOk;
    delete stream;
    stream = nullptr;
    return kOk;
}
