// PDDomFilesysStream: the byte stream over the file of a file-system source. It keeps its own
// position, which moves only with the file's, and is closed through its source.
#pragma once

#include "p_stream.h"

class PDDomFilesysSrc;
class POsFile;

class PDDomFilesysStream final : public PStream {
  public:
    PDDomFilesysStream(PDDomFilesysSrc* source, POsFile* file, bool writable, bool randomAccess);
    // Releases the file.
    ~PDDomFilesysStream();
    PDDomFilesysStream(const PDDomFilesysStream&) = delete;
    PDDomFilesysStream& operator=(const PDDomFilesysStream&) = delete;

    PSource* GetSource() override;
    int32_t GetInfo(PStreamInfo* info) override;
    int32_t SetUnderlying(PStream* lower) override;
    PStream* GetUnderlying() override;
    int32_t Flush() override;
    // Answers the file's seek answer, 1 for success and 0 for failure. Origin 1 (from the end)
    // is not offered: it answers 0 and moves nothing.
    int32_t Seek(int32_t offset, int32_t origin) override;
    int32_t Tell() override;
    void Release() override;
    // 212 when nothing is left; 211 when the file's read failed and delivered nothing.
    int32_t Read(void* buffer, int32_t count, int32_t* delivered) override;
    int32_t Write(const void* buffer, int32_t count, int32_t* taken) override;

    // Null once the source has been deleted while the stream was open.
    PDDomFilesysSrc* source;
    POsFile* file;
    bool writable;
    bool randomAccess;
    int32_t position = 0;
};
