/*
 * Typed values reach bytes through two layers. Write2/Write4 and Read2/Read4 copy each value
 * through a local buffer and byte-reverse it only when the swap flag is exactly 1. WriteFully and
 * ReadFully then move all the bytes or fail, going straight through PFixBlkStream's
 * WriteThrough/ReadThrough while the block stream is still the lower stream. Stream control calls
 * go to the lower stream. The user block is either borrowed (SetUserBlock) or owned
 * (ReadUserBlock). It stays owned until TakeUserBlock hands it over, and otherwise FreeReadBlock
 * frees it.
 */
#include "srstr.h"

#include <cstring>

#include "c_readblk.h"
#include "c_str.h"
#include "fbstr.h"
#include "p_base.h"
#include "p_load.h"
#include "p_result.h"
#include "pt_ary.h"
#include "var_str.h"

// blocks stays null here, so every transfer goes through the lower stream's own Read and Write.
PSrStream::PSrStream(PStream* lower, PObjectIO* objectIo, PLoadObserver* observer, int32_t extra)
    : lower(lower), observer(observer), objectIo(objectIo), extra(extra) {
    PMR_ASSERT(lower != nullptr);
}

// lower and blocks start out equal, so transfers take the pass-through path until SetUnderlying
// installs another stream.
PSrStream::PSrStream(PFixBlkStream* blocks, PObjectIO* objectIo, PLoadObserver* observer,
                     int32_t extra)
    : PSrStream(static_cast<PStream*>(blocks), objectIo, observer, extra) {
    this->blocks = blocks;
}

PSrStream::~PSrStream() { FreeReadBlock(); }

// Unlike the calls below, this one makes no debug report for a missing lower stream.
PSource* PSrStream::GetSource() { return lower != nullptr ? lower->GetSource() : nullptr; }

int32_t PSrStream::GetInfo(PStreamInfo* info) {
    PMR_ASSERT(lower != nullptr);
    return lower != nullptr ? lower->GetInfo(info) : kAbsent;
}

// Accepts null; the forwarding calls then answer kAbsent, or -1 from Tell. Any stream other than
// blocks turns off the pass-through path, and setting blocks again turns it back on.
int32_t PSrStream::SetUnderlying(PStream* newLower) {
    lower = newLower;
    return kOk;
}

PStream* PSrStream::GetUnderlying() { return lower; }

int32_t PSrStream::Flush() {
    PMR_ASSERT(lower != nullptr);
    return lower != nullptr ? lower->Flush() : kAbsent;
}

int32_t PSrStream::Seek(int32_t offset, int32_t origin) {
    PMR_ASSERT(lower != nullptr);
    return lower != nullptr ? lower->Seek(offset, origin) : kAbsent;
}

int32_t PSrStream::Tell() {
    PMR_ASSERT(lower != nullptr);
    return lower != nullptr ? lower->Tell() : -1;
}

void PSrStream::Release() { PMR_ASSERT(false); }

// Every byte of a typed value passes or the operation fails, so no value is half written or
// half read. The first transfer is one call on the lower stream; only a short one goes on in
// the loop, which makes the same calls the loop alone would have made.
int32_t PSrStream::WriteFully(const void* data, int32_t count) {
    PMR_ASSERT(lower != nullptr);
    PMR_ASSERT(count >= 0);
    if (lower == nullptr || count < 0) return kAbsent;
    // A zero count never reaches the lower stream.
    if (count == 0) return kOk;
    int32_t taken = 0;
    const int32_t rc = lower == blocks ? blocks->WriteThrough(data, count, &taken)
                                       : lower->Write(data, count, &taken);
    if (rc != kOk || taken == count) return rc;
    // A short transfer of 0 bytes, or a claim of more bytes than were offered, means the lower
    // stream stopped taking bytes. Otherwise, for example count 4 with taken 3, WriteAll gets the
    // last byte at data+3.
    if (taken <= 0 || taken > count) return kWriteFailed;
    return WriteAll(lower, static_cast<const uint8_t*>(data) + taken, count - taken);
}

int32_t PSrStream::ReadFully(void* data, int32_t count) {
    PMR_ASSERT(lower != nullptr);
    PMR_ASSERT(count >= 0);
    if (lower == nullptr || count < 0) return kAbsent;
    if (count == 0) return kOk;
    int32_t delivered = 0;
    const int32_t rc = lower == blocks ? blocks->ReadThrough(data, count, &delivered)
                                       : lower->Read(data, count, &delivered);
    if (rc != kOk || delivered == count) return rc;
    // With 0 bytes delivered the data have ended; a partial read goes on for the remaining count -
    // delivered bytes.
    if (delivered <= 0 || delivered > count) return kEndOfData;
    return ReadAll(lower, static_cast<uint8_t*>(data) + delivered, count - delivered);
}

// The caller's value is copied before any swap, so it is never changed. With swap 1, the two bytes
// 34 12 go out as 12 34.
int32_t PSrStream::Write2(const void* v) {
    uint8_t bytes[2];
    std::memcpy(bytes, v, 2);
    if (swap == 1) Swap2(bytes);
    return WriteFully(bytes, 2);
}

int32_t PSrStream::Write4(const void* v) {
    uint8_t bytes[4];
    std::memcpy(bytes, v, 4);
    if (swap == 1) Swap4(bytes);
    return WriteFully(bytes, 4);
}

// The swap and the copy happen only after all bytes have arrived, so a failed read leaves *v
// untouched.
int32_t PSrStream::Read2(void* v) {
    uint8_t bytes[2];
    const int32_t rc = ReadFully(bytes, 2);
    if (rc != kOk) return rc;
    if (swap == 1) Swap2(bytes);
    std::memcpy(v, bytes, 2);
    return kOk;
}

int32_t PSrStream::Read4(void* v) {
    uint8_t bytes[4];
    const int32_t rc = ReadFully(bytes, 4);
    if (rc != kOk) return rc;
    if (swap == 1) Swap4(bytes);
    std::memcpy(v, bytes, 4);
    return kOk;
}

int32_t PSrStream::WriteBytes(const void* data, int32_t count) {
    PMR_ASSERT(data != nullptr || count == 0);
    if (data == nullptr && count != 0) return kAbsent;
    return WriteFully(data, count);
}

// Goes out unswapped: a word of 1 is nonzero in either byte order, and ReadBool tests only for
// nonzero.
int32_t PSrStream::WriteBool(int32_t flag) {
    const int32_t word = flag != 0 ? 1 : 0;
    return WriteFully(&word, 4);
}

int32_t PSrStream::WriteChar(char c) { return WriteFully(&c, 1); }
int32_t PSrStream::WriteShort(int16_t v) { return Write2(&v); }
int32_t PSrStream::WriteInt(int32_t v) { return Write4(&v); }
int32_t PSrStream::WriteLong(int32_t v) { return Write4(&v); }
int32_t PSrStream::WriteUShort(uint16_t v) { return Write2(&v); }
int32_t PSrStream::WriteUInt(uint32_t v) { return Write4(&v); }
int32_t PSrStream::WriteULong(uint32_t v) { return Write4(&v); }
// The float's 4 bytes are reversed like an Int's.
int32_t PSrStream::WriteFloat(float v) { return Write4(&v); }
// The string writes itself through this stream's typed calls.
int32_t PSrStream::WriteStr(const PStr& s) { return s.Write(this); }

int32_t PSrStream::ReadBytes(void* data, int32_t count) {
    PMR_ASSERT(data != nullptr || count == 0);
    if (data == nullptr && count != 0) return kAbsent;
    return ReadFully(data, count);
}

int32_t PSrStream::ReadBool(int32_t* flag) {
    int32_t word = 0;
    const int32_t rc = ReadFully(&word, 4);
    if (rc == kOk) *flag = word != 0 ? 1 : 0;
    return rc;
}

int32_t PSrStream::ReadChar(char* c) { return ReadFully(c, 1); }
int32_t PSrStream::ReadShort(int16_t* v) { return Read2(v); }
// The cap of 1024 keeps 4 * count within 4096 bytes. All bytes come in one ReadFully, and each
// word is then reversed in place.
int32_t PSrStream::ReadWords(int32_t* words, int32_t count) {
    PMR_ASSERT(count >= 0 && count <= 1024);
    if (count < 0 || count > 1024) return kAbsent;
    const int32_t rc = ReadFully(words, 4 * count);
    if (rc != kOk || swap != 1) return rc;
    for (int32_t i = 0; i < count; ++i) Swap4(words + i);
    return kOk;
}

int32_t PSrStream::ReadInt(int32_t* v) { return Read4(v); }
int32_t PSrStream::ReadLong(int32_t* v) { return Read4(v); }
int32_t PSrStream::ReadUShort(uint16_t* v) { return Read2(v); }
int32_t PSrStream::ReadUInt(uint32_t* v) { return Read4(v); }
int32_t PSrStream::ReadULong(uint32_t* v) { return Read4(v); }
int32_t PSrStream::ReadFloat(float* v) { return Read4(v); }
int32_t PSrStream::ReadStr(PStr& s) { return s.Read(this); }

void PSrStream::SetRoot(PAdb* adb) {
    PMR_ASSERT(adb != nullptr);
    PMR_ASSERT(root == nullptr);
    root = adb;
}

void PSrStream::SetVersions(int32_t current, int32_t file) {
    currentVersion = current;
    fileVersion = file;
}

void PSrStream::GetVersions(int32_t* current, int32_t* file) const {
    *current = currentVersion;
    *file = fileVersion;
}

void PSrStream::SetBlockMap(PFixedBlocks* map) {
    PMR_ASSERT(blockMap == nullptr);
    blockMap = map;
}

// Any block read earlier and not taken is freed first. The new block is borrowed, since
// FreeReadBlock clears ownership.
void PSrStream::SetUserBlock(void* data, int32_t length) {
    PMR_ASSERT((length > 0 && data != nullptr) || (length == 0 && data == nullptr));
    FreeReadBlock();
    userBlock = data;
    userBlockLength = length;
}

// Clearing ownership keeps the destructor from freeing a block that now belongs to the receiver. A
// borrowed block is handed back as well.
void PSrStream::TakeUserBlock(void** data, int32_t* length) {
    *data = userBlock;
    *length = userBlockLength;
    userBlock = nullptr;
    userBlockLength = 0;
    ownsUserBlock = 0;
}

// The length goes out as a swapped Int, while the bytes go out raw. A length of 0 writes only that
// word.
int32_t PSrStream::WriteUserBlock() {
    int32_t rc = WriteInt(userBlockLength);
    if (rc == kOk && userBlockLength >= 1) rc = WriteBytes(userBlock, userBlockLength);
    return rc;
}

int32_t PSrStream::ReadUserBlock() {
    // Frees an owned block from a previous read, so that reading twice leaks nothing.
    FreeReadBlock();
    int32_t length = 0;
    int32_t rc = ReadInt(&length);
    if (rc != kOk) return rc;
    if (length > 0) {
        // Nothing is allocated for a length the stream cannot hold: the data end first.
        if (MayHold(this, length) == 0) return kEndOfData;
        uint8_t* block = nullptr;
        // On failure nothing is stored, so the fields stay null and 0 from FreeReadBlock.
        rc = ReadNewBlock(this, length, &block);
        if (rc != kOk) return rc;
        userBlock = block;
        userBlockLength = length;
        ownsUserBlock = 1;
    }
    if (observer == nullptr) return kOk;
    // A length below 1 is an empty block, which the observer hears of as null and 0.
    return observer->UserData(userBlock, userBlockLength);
}

// A borrowed block is forgotten but not freed.
void PSrStream::FreeReadBlock() {
    if (ownsUserBlock != 0) delete[] static_cast<uint8_t*>(userBlock);
    ownsUserBlock = 0;
    userBlock = nullptr;
    userBlockLength = 0;
}

void PSrStream::Swap2(void* p) {
    uint8_t* b = static_cast<uint8_t*>(p);
    const uint8_t t = b[0];
    b[0] = b[1];
    b[1] = t;
}

// Reverses in place: 01 02 03 04 becomes 04 03 02 01.
void PSrStream::Swap4(void* p) {
    uint8_t* b = static_cast<uint8_t*>(p);
    uint8_t t = b[0];
    b[0] = b[3];
    b[3] = t;
    t = b[1];
    b[1] = b[2];
    b[2] = t;
}

// The byte at the lowest address of the int 1 is 1 only on a little-endian host.
int32_t PSrStream::IsLittleEndianHost() {
    const int32_t one = 1;
    uint8_t first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1 ? 1 : 0;
}
