// The compression module's host-facing interfaces: the module (kind 7, subkind 1) that makes
// zlib filter streams, and the filter stream itself. A compressing stream deflates everything
// written through it into its lower stream; a decompressing one inflates what it draws from its
// lower stream. Neither is seekable, and neither releases its lower stream.
//
// The module's CreateInstance and CreateObject are the caller's fault (debug builds report it) and
// answer null. So are a Read of a compressing stream or a Write of a decompressing one (101), a
// negative count (100), and a stream used before it has a lower stream (GetSource null; Flush,
// Read and Write 100).
#pragma once

#include <cstdint>

#include "p_module.h"
#include "p_stream.h"
#include "pt_ary.h"

class PCompStream;
struct PNamedValue;
class PObjStream;

// The module's subkind within kKindCompression: zlib.
constexpr int32_t kSubkindZLib = 1;

class PCompModule : public PModule {
  public:
    // Reads the parameter record that SaveParams wrote (version word, then the level word when
    // the version is 1) from reader and gives a new decompressing stream in *out, which the
    // caller ends with Release. A failed read answers the reader's result and leaves *out
    // untouched; a failed allocation answers 100 with *out null.
    virtual int32_t CreateDecoder(PObjStream* reader, PCompStream** out) = 0;

    // Gives a new compressing stream in *out at the level of the first option named
    // "compression": an Int from 1 to 9, anything else meaning zlib's default. A null list counts
    // as empty. Answers 0; a failed allocation leaves *out null.
    virtual int32_t CreateEncoder(PAry<PNamedValue>* options, PCompStream** out) = 0;

  protected:
    ~PCompModule() = default;
};

class PCompStream : public PStream {
  public:
    // Writes the stream's parameter record: the version 1, then the compression level (-1 for
    // zlib's default), each with WriteLong. Answers the first non-zero write result, else 0.
    virtual int32_t SaveParams(PObjStream* writer) = 0;

    // Stores the kind and subkind of the module that rebuilds this filter ({7, 1}); answers 0.
    virtual int32_t GetModuleKind(int32_t out[2]) = 0;

  protected:
    ~PCompStream() = default;
};
