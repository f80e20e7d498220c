// PSrStream: the typed stream. It turns typed values into bytes over a lower byte stream and
// back, byte-reversing 2- and 4-byte values when its swap flag is 1, and it is the context of one
// save or one load: object-file context, load observer, adb, versions, user block, store mode
// and fixed-block map. It lives on the stack of the save or load that made it.
#pragma once

#include <cstdint>

#include "p_stream.h"

class PAdb;
class PFixBlkStream;
class PFixedBlocks;
class PLoadObserver;
class PObjectIO;

class PSrStream final : public PObjStream {
  public:
    // lower must not be null. The extra word is kept for the caller; every caller passes 0.
    PSrStream(PStream* lower, PObjectIO* objectIo, PLoadObserver* observer, int32_t extra);
    // Over the block stream of a save or a load: while it stays the lower stream, typed words
    // pass through it without a call of its own (PFixBlkStream::ReadThrough, WriteThrough).
    PSrStream(PFixBlkStream* blocks, PObjectIO* objectIo, PLoadObserver* observer, int32_t extra);
    // Frees a user block that ReadUserBlock read and nobody took; nothing else.
    ~PSrStream();
    PSrStream(const PSrStream&) = delete;
    PSrStream& operator=(const PSrStream&) = delete;

    // GetSource, GetInfo, Flush, Seek and Tell answer what the lower stream answers.
    PSource* GetSource() override;
    int32_t GetInfo(PStreamInfo* info) override;
    // Replaces the lower stream; answers 0.
    int32_t SetUnderlying(PStream* lower) override;
    PStream* GetUnderlying() override;
    int32_t Flush() override;
    int32_t Seek(int32_t offset, int32_t origin) override;
    int32_t Tell() override;
    // Does nothing: a typed stream is never released through the interface (debug report).
    void Release() override;

    // Every write hands all its bytes to the lower stream or fails: the lower stream's error,
    // or 210 when it stops taking bytes.
    int32_t WriteBytes(const void* data, int32_t count) override;
    int32_t WriteBool(int32_t flag) override;
    int32_t WriteChar(char c) override;
    int32_t WriteShort(int16_t v) override;
    int32_t WriteInt(int32_t v) override;
    int32_t WriteLong(int32_t v) override;
    int32_t WriteUShort(uint16_t v) override;
    int32_t WriteUInt(uint32_t v) override;
    int32_t WriteULong(uint32_t v) override;
    int32_t WriteFloat(float v) override;
    int32_t WriteStr(const PStr& s) override;

    // Every read delivers its whole value or fails: the lower stream's error, or 212 when the
    // data end first. A failed read of a typed value leaves the caller's variable untouched.
    int32_t ReadBytes(void* data, int32_t count) override;
    int32_t ReadBool(int32_t* flag) override;
    int32_t ReadChar(char* c) override;
    int32_t ReadShort(int16_t* v) override;
    int32_t ReadInt(int32_t* v) override;
    int32_t ReadLong(int32_t* v) override;
    int32_t ReadUShort(uint16_t* v) override;
    int32_t ReadUInt(uint32_t* v) override;
    int32_t ReadULong(uint32_t* v) override;
    int32_t ReadFloat(float* v) override;
    int32_t ReadStr(PStr& s) override;

    // The adb being saved or loaded; set once, never null.
    void SetRoot(PAdb* adb);
    PAdb* GetRoot() const { return root; }

    // A load sets this library's format version and the file's; a save leaves both 0.
    void SetVersions(int32_t current, int32_t file);
    void GetVersions(int32_t* current, int32_t* file) const;

    PObjectIO* GetObjectIO() const { return objectIo; }
    PLoadObserver* GetObserver() const { return observer; }
    int32_t GetExtraValue() const { return extra; }

    // 1 while saving into the adb's own store or loading a stream that becomes it.
    void SetMode(int32_t flag) { storeMode = flag; }
    void GetMode(int32_t* flag) const { *flag = storeMode; }

    // The fixed-block map read from the file; set once.
    void SetBlockMap(PFixedBlocks* map);
    PFixedBlocks* GetBlockMap() const { return blockMap; }

    // 1: 2- and 4-byte values are byte-reversed on the way in and out.
    void SetSwap(int32_t flag) { swap = flag; }
    int32_t GetSwap() const { return swap; }

    // The block WriteUserBlock writes: length above 0 with data, or 0 with null. The data stay
    // the caller's.
    void SetUserBlock(void* data, int32_t length);
    // Hands over the block ReadUserBlock read and forgets it. The receiver owns it and frees it
    // with delete[] as a uint8_t array; null and 0 when there is none.
    void TakeUserBlock(void** data, int32_t* length);

    // An Int length, then the bytes when the length is 1 or more.
    int32_t WriteUserBlock();
    // Reads the user block and, when that succeeded and there is an observer, answers its
    // UserData(block, length). A length beyond what the stream tells it holds, or data that end
    // early, answer 212; a block that cannot be allocated 100. No block is kept then.
    int32_t ReadUserBlock();

    // Reads count (0 to 1024) 4-byte words in one piece, each byte-reversed when swapping, as
    // count ReadLong calls would deliver them; the first failure as ReadBytes answers it.
    int32_t ReadWords(int32_t* words, int32_t count);

    static void Swap2(void* p);
    static void Swap4(void* p);
    static int32_t IsLittleEndianHost();

  private:
    int32_t WriteFully(const void* data, int32_t count);
    int32_t ReadFully(void* data, int32_t count);
    int32_t Write2(const void* v);
    int32_t Write4(const void* v);
    int32_t Read2(void* v);
    int32_t Read4(void* v);
    void FreeReadBlock();

    PStream* lower;
    PFixBlkStream* blocks = nullptr;
    PLoadObserver* observer;
    PObjectIO* objectIo;
    int32_t extra;
    PAdb* root = nullptr;
    int32_t currentVersion = 0;
    int32_t fileVersion = 0;
    void* userBlock = nullptr;
    int32_t userBlockLength = 0;
    int32_t storeMode = 0;
    PFixedBlocks* blockMap = nullptr;
    int32_t swap = 0;
    // 1 while userBlock was read here (and must be freed unless taken), 0 while borrowed.
    int32_t ownsUserBlock = 0;
};
