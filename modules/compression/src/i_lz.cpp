/*
 * Implements the zlib compression module: it refuses instances and stored objects, describes
 * itself under kKindCompression and kSubkindZLib, and makes PZLibStream filters. CreateEncoder
 * takes its level from the options list, while CreateDecoder reads back the record that SaveParams
 * wrote and always builds the decompressor at the default level, since inflation does not depend
 * on it.
 */
#include "i_lz.h"

#include <new>

#include "c_val.h"
#include "lzstrem.h"
#include "p_base.h"
#include "p_result.h"

namespace {
// The first "compression" option decides; only an Int from 1 to 9 overrides zlib's default.
int LevelFromOptions(const PAry<PNamedValue>* options) {
    if (options == nullptr) return PZLibStream::kDefaultLevel;
    for (int i = 0; i < options->Count(); ++i) {
        const PNamedValue& option = options->At(i);
        // Only the first option named compression decides; later ones are never looked at.
        if (!(option.name == "compression")) continue;
        int32_t level = 0;
        // A non-Int value leaves level at 0, which falls to the default; an Int of 6 gives 6, an
        // Int of 12 gives the default.
        if (option.value.kind == PValKind::Int) option.value.GetInt(level);
        return level >= 1 && level <= 9 ? level : PZLibStream::kDefaultLevel;
    }
    return PZLibStream::kDefaultLevel;
}
}  // namespace

int PZLibCompressionImp::Release() {
    // The module object frees itself, so no pointer to it may be used afterwards.
    delete this;
    return kOk;
}

PModule* PZLibCompressionImp::CreateInstance() {
    PMR_ASSERT(!"the compression module has no instances");
    return nullptr;
}

PIoHelper* PZLibCompressionImp::CreateObject(int) {
    PMR_ASSERT(!"the compression module stores no objects");
    return nullptr;
}

PIoHelper* PZLibCompressionImp::GetIoHelper() { return nullptr; }

int PZLibCompressionImp::Describe(PModuleInfo* out) {
    *out = {kKindCompression, kSubkindZLib, kModuleFindable, 0, 0};
    return kOk;
}

int PZLibCompressionImp::CreateDecoder(PObjStream* reader, PCompStream** out) {
    int32_t version = 0;
    int result = reader->ReadLong(&version);
    if (result != kOk) return result;
    // Other versions carry no level word: the compressed data follows the version directly.
    if (version == PZLibStream::kParamVersion) {
        int32_t level = 0;  // decompression does not depend on it
        result = reader->ReadLong(&level);
        if (result != kOk) return result;
    }
    *out = PZLibStream::Create(false, PZLibStream::kDefaultLevel);
    return *out != nullptr ? kOk : kAbsent;
}

int PZLibCompressionImp::CreateEncoder(PAry<PNamedValue>* options, PCompStream** out) {
    *out = PZLibStream::Create(true, LevelFromOptions(options));
    return kOk;
}
