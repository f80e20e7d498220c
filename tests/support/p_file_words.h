// FileWords: builds the expected bytes of an object file word by word, in either byte order, so
// that tests can write golden files and craft damaged ones by hand; and the compressing filter
// that a filtered save takes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "c_val.h"
#include "objio.h"
#include "p_comp.h"
#include "p_engine.h"

class FileWords {
  public:
    explicit FileWords(bool bigEndian = false) : big(bigEndian) {}

    FileWords& Int(int32_t v) { return Put(&v, 4); }
    FileWords& Float(float v) { return Put(&v, 4); }
    FileWords& Short(int16_t v) { return Put(&v, 2); }
    FileWords& Text(const std::string& s) {
        Short(static_cast<int16_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    FileWords& Raw(const std::vector<uint8_t>& raw) {
        bytes.insert(bytes.end(), raw.begin(), raw.end());
        return *this;
    }
    // A record's marker and its {kind, subkind, type}.
    FileWords& Record(int32_t kind, int32_t subkind, int32_t type) {
        return Int(kRecordMarker).Int(kind).Int(subkind).Int(type);
    }
    FileWords& End() { return Record(0, 0, 0); }
    // The header a save writes: always little-endian, whatever the body's order.
    FileWords& Header(int32_t version, int32_t flags) {
        const bool body = big;
        big = false;
        Int(kObjectFileMagic).Int(version);
        if (version > 2) {
            Int(flags != 0 ? 4 : 0);
            if (flags != 0) Int(flags);
        }
        big = body;
        return *this;
    }
    // The name table of a new adb: slot 0 only, every bucket empty.
    FileWords& EmptyNames() { return Int(1).Short(0).Int(0).Int(0).Int(131).Int(-131); }
    // An adb root record of a file of this version with these references as root nodes, root
    // objects and semantics instances, the empty name table and no domain.
    FileWords& Root(int32_t version, const std::vector<int32_t>& roots,
                    const std::vector<int32_t>& objects = {},
                    const std::vector<int32_t>& semantics = {}) {
        Record(1, 0, 1);
        if (version > 1) Int(0).Int(0);
        Ids(roots);
        if (version > 3) Ids(objects);
        EmptyNames().Int(0);
        if (version > 2) Ids(semantics).Int(0).Int(0).Int(0).Int(0);
        return *this;
    }
    // A counted list of references.
    FileWords& Ids(const std::vector<int32_t>& ids) {
        Int(static_cast<int32_t>(ids.size()));
        for (int32_t id : ids) Int(id);
        return *this;
    }

    std::vector<uint8_t> bytes;

  private:
    FileWords& Put(const void* v, int n) {
        uint8_t b[4];
        std::memcpy(b, v, n);
        for (int i = 0; i < n; ++i) bytes.push_back(big ? b[n - 1 - i] : b[i]);
        return *this;
    }

    bool big;
};

// A compressing stream of the engine's compression module at the level (1 to 9), or null.
inline PCompStream* NewEncoder(PEngine* engine, int32_t level) {
    PAry<PModule*> found;
    engine->FindModules(kKindCompression, 1, &found);
    if (found.Count() != 1) return nullptr;
    PAry<PNamedValue> options;
    PNamedValue option;
    option.name = "compression";
    option.value.SetInt(level);
    options.Append(option);
    PCompStream* encoder = nullptr;
    static_cast<PCompModule*>(found[0])->CreateEncoder(&options, &encoder);
    return encoder;
}
