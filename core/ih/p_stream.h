// The byte-stream interfaces (PBaseStream, PStream), the typed object stream (PObjStream) and the
// persistence helper that every stored object has (PIoHelper).
//
// Streams form chains: a filter stream forwards to, or draws from, its lower stream; a leaf
// stream (memory, temporary file, file, loader input) has none. Every operation that can fail
// answers a result code from p_result.h, 0 for success. Slot order is declaration order.
#pragma once

#include <cstdint>

#include "pt_ary.h"

class PAdb;
class PSource;
class PStr;
class PStream;

// Filled by PBaseStream::GetInfo.
struct PStreamInfo {
    int32_t writable;  // 1 when the stream accepts writes
    int32_t seekable;  // 1 when Seek gives random access
    int32_t size;      // current size in bytes; -1 when the stream cannot tell
};

// Filled by PIoHelper::Describe: the module {kind, subkind} that recreates the object and the
// type its CreateObject is given. {0, 0, 0} ends an object pass in a stored file.
struct PIoInfo {
    int32_t kind;
    int32_t subkind;
    int32_t type;
};

class PBaseStream {
  public:
    // The source the bottom stream of the chain was opened from; null for a leaf without one.
    // Filters answer what their lower stream answers.
    virtual PSource* GetSource() = 0;

    // Fills *info and answers 0 (a filter may answer its lower stream's error).
    virtual int32_t GetInfo(PStreamInfo* info) = 0;

    // A filter takes lower as its lower stream and answers 0; a leaf answers 100 and changes
    // nothing.
    virtual int32_t SetUnderlying(PStream* lower) = 0;

    // The lower stream; null for a leaf.
    virtual PStream* GetUnderlying() = 0;

    // Writes out what the stream buffers.
    virtual int32_t Flush() = 0;

    // Moves the position: origin 0 counts offset from the start, 1 from the end, 2 from the
    // current position. Memory streams answer 0; streams over an OS file pass the file's answer
    // (1 success, 0 failure); filters pass on their lower stream's answer.
    virtual int32_t Seek(int32_t offset, int32_t origin) = 0;

    // The current position in bytes from the start.
    virtual int32_t Tell() = 0;

    // Ends the caller's use. Memory and temporary-file streams destroy themselves and what they
    // hold; a filter destroys itself and releases its lower stream only when it owns it.
    virtual void Release() = 0;

  protected:
    ~PBaseStream() = default;
};

class PStream : public PBaseStream {
  public:
    // Reads up to count bytes; *delivered receives the number read. Answers 0 when at least one
    // byte came or none was asked for (the count may be short), 212 when count is above 0 and
    // nothing was left, or the error of the layer below (211 for a failed OS read).
    virtual int32_t Read(void* buffer, int32_t count, int32_t* delivered) = 0;

    // Writes up to count bytes; *taken receives the number accepted. A bounded stream may take
    // fewer than offered; 210 reports a failed OS write, 101 a stream that cannot be written.
    virtual int32_t Write(const void* buffer, int32_t count, int32_t* taken) = 0;

  protected:
    ~PStream() = default;
};

// Typed writes and reads of the stored formats. Reads take a pointer to where the value goes.
// 2- and 4-byte values (and a string's length) are byte-reversed when the implementing stream
// swaps; bytes, chars and bools never are. Each answers the first non-zero result of the byte
// operations it performs. A read delivers its whole value or fails: 212 when the data end first.
// The library's typed stream, handed to a persistent object's Write and Read, belongs to the save
// or load: its Release is the caller's fault (debug builds report it) and does nothing, and so
// are null data with a non-zero count in WriteBytes and ReadBytes, and a negative count: 100.
class PObjStream : public PBaseStream {
  public:
    virtual int32_t WriteBytes(const void* data, int32_t count) = 0;
    // Four bytes holding 1 for a non-zero flag, else 0.
    virtual int32_t WriteBool(int32_t flag) = 0;
    virtual int32_t WriteChar(char c) = 0;
    virtual int32_t WriteShort(int16_t v) = 0;
    // Counts, lengths and record kinds.
    virtual int32_t WriteInt(int32_t v) = 0;
    // Magic numbers, versions, flags, ids, references, subkinds, types and integer values.
    virtual int32_t WriteLong(int32_t v) = 0;
    virtual int32_t WriteUShort(uint16_t v) = 0;
    virtual int32_t WriteUInt(uint32_t v) = 0;
    virtual int32_t WriteULong(uint32_t v) = 0;
    virtual int32_t WriteFloat(float v) = 0;
    // A 16-bit length, then the characters without terminator.
    virtual int32_t WriteStr(const PStr& s) = 0;

    // Reads exactly count bytes; 212 when fewer are left.
    virtual int32_t ReadBytes(void* data, int32_t count) = 0;
    // 1 for any non-zero stored word, else 0.
    virtual int32_t ReadBool(int32_t* flag) = 0;
    virtual int32_t ReadChar(char* c) = 0;
    virtual int32_t ReadShort(int16_t* v) = 0;
    virtual int32_t ReadInt(int32_t* v) = 0;
    virtual int32_t ReadLong(int32_t* v) = 0;
    virtual int32_t ReadUShort(uint16_t* v) = 0;
    virtual int32_t ReadUInt(uint32_t* v) = 0;
    virtual int32_t ReadULong(uint32_t* v) = 0;
    virtual int32_t ReadFloat(float* v) = 0;
    // Reads into a string without buffer; on failure the string is left empty or, when the
    // characters failed, holding what the buffer got.
    virtual int32_t ReadStr(PStr& s) = 0;

  protected:
    ~PObjStream() = default;
};

// The persistence helper of a stored object: describes it, numbers it and writes and reads its
// record body. Record bodies refer to other objects only through PAdb::WriteObjectRef and
// PAdb::ReadObjectRef.
class PIoHelper {
  public:
    // Fills *info with the module and type that recreate the object; answers 0.
    virtual int32_t Describe(PIoInfo* info) = 0;

    // The object the helper stands for; null for a helper that is only a record.
    virtual void* GetObject() = 0;

    // The id in the save or load under way; -1 while unnumbered.
    virtual int32_t GetId() = 0;

    // Stores the id and answers it.
    virtual int32_t SetId(int32_t id) = 0;

    // Writes the object's record body.
    virtual int32_t Write(PAdb* adb, PObjStream* w) = 0;

    // Reads the record body into the freshly created object; 1004 asks the load to stop.
    virtual int32_t Read(PAdb* adb, PObjStream* r) = 0;

    // Appends the helper of every object this object refers to.
    virtual int32_t GetReferences(PAry<PIoHelper*>* out) = 0;

    // Destroys the persistent object.
    virtual int32_t DestroyObject() = 0;

    // A one-byte flag of the helper; 0 unless the helper gives one of its own.
    virtual char GetFlag() = 0;

    // Ends the helper's use after a write or a load: one made for the occasion deletes itself,
    // one embedded in its object does nothing.
    virtual void Release() = 0;

  protected:
    ~PIoHelper() = default;
};
