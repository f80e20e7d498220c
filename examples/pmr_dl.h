// What a host that loads the library at run time needs, in one header: the library opened with
// dlopen, its two entry points found by name, and the members of the exported classes PStr and
// PVal that such a host calls, found by their linker names (the host is not linked with the
// library, so it cannot call them directly). Text and Value wrap a PStr and a PVal whose
// construction and destruction go through those members; TextArray does the same for an array
// of strings that the library fills.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "c_str.h"
#include "c_val.h"
#include "p_engine.h"
#include "pt_ary.h"

class PmrLibrary {
  public:
    // Opens the library at path; Loaded() tells whether it and every member below were found.
    explicit PmrLibrary(const char* path) {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        initialize = Find<PVekInitializeFn>("VekInitialize");
        finalize = Find<PVekFinalizeFn>("VekFinalize");
        strFromText = Find<void (*)(PStr*, const char*)>("_ZN4PStrC1EPKc");
        strEmpty = Find<void (*)(PStr*)>("_ZN4PStrC1Ev");
        strDestroy = Find<void (*)(PStr*)>("_ZN4PStrD1Ev");
        valDestroy = Find<void (*)(PVal*)>("_ZN4PValD1Ev");
        valSetInt = Find<void (*)(PVal*, int32_t)>("_ZN4PVal6SetIntEi");
        valSetString = Find<void (*)(PVal*, const PStr&)>("_ZN4PVal9SetStringERK4PStr");
        valGetInt = Find<void (*)(const PVal*, int32_t&)>("_ZNK4PVal6GetIntERi");
        valGetString = Find<void (*)(const PVal*, PStr&)>("_ZNK4PVal9GetStringER4PStr");
    }
    ~PmrLibrary() {
        if (handle != nullptr) dlclose(handle);
    }
    PmrLibrary(const PmrLibrary&) = delete;
    PmrLibrary& operator=(const PmrLibrary&) = delete;

    bool Loaded() const {
        return initialize && finalize && strFromText && strEmpty && strDestroy && valDestroy &&
               valSetInt && valSetString && valGetInt && valGetString;
    }
    // dlopen's or dlsym's complaint after a failed load.
    static std::string Error() {
        const char* text = dlerror();
        return text != nullptr ? text : "a member of PStr or PVal was not found";
    }

    PVekInitializeFn initialize = nullptr;
    PVekFinalizeFn finalize = nullptr;
    void (*strFromText)(PStr*, const char*) = nullptr;
    void (*strEmpty)(PStr*) = nullptr;
    void (*strDestroy)(PStr*) = nullptr;
    void (*valDestroy)(PVal*) = nullptr;
    void (*valSetInt)(PVal*, int32_t) = nullptr;
    void (*valSetString)(PVal*, const PStr&) = nullptr;
    void (*valGetInt)(const PVal*, int32_t&) = nullptr;
    void (*valGetString)(const PVal*, PStr&) = nullptr;

  private:
    template <class Fn>
    Fn Find(const char* name) {
        return reinterpret_cast<Fn>(dlsym(handle, name));
    }

    void* handle = nullptr;
};

// A PStr made and ended by the loaded library.
class Text {
  public:
    Text(PmrLibrary& library, const char* text) : lib(library) { lib.strFromText(&Get(), text); }
    explicit Text(PmrLibrary& library) : lib(library) { lib.strEmpty(&Get()); }
    ~Text() { lib.strDestroy(&Get()); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    PStr& Get() { return *std::launder(reinterpret_cast<PStr*>(storage)); }
    std::string String() { return Get().Text() != nullptr ? Get().Text() : ""; }

  private:
    PmrLibrary& lib;
    alignas(PStr) unsigned char storage[sizeof(PStr)];
};

// A PVal ended by the loaded library. Its constructor is inline, so the host runs it itself; its
// destructor is not, so the value lives in raw storage that the compiler never destroys.
class Value {
  public:
    explicit Value(PmrLibrary& library) : lib(library) { new (storage) PVal(); }
    ~Value() { lib.valDestroy(&Get()); }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    PVal& Get() { return *std::launder(reinterpret_cast<PVal*>(storage)); }
    void SetInt(int32_t v) { lib.valSetInt(&Get(), v); }
    void SetString(const char* text) {
        Text s(lib, text);
        lib.valSetString(&Get(), s.Get());
    }
    int32_t Int() {
        int32_t v = 0;
        lib.valGetInt(&Get(), v);
        return v;
    }
    std::string String() {
        Text s(lib);
        lib.valGetString(&Get(), s.Get());
        return s.String();
    }

  private:
    PmrLibrary& lib;
    alignas(PVal) unsigned char storage[sizeof(PVal)];
};

// A PAry<PStr> that the library fills, such as PNode::GetPropertyNames. Its own destructor would
// call ~PStr by its linker name, which such a host cannot link, so the array lives in raw
// storage and is ended as delete[] would end the block the library made with new[]: every string
// in it through ~PStr, last first, then the block itself. The Itanium C++ ABI keeps the count
// of strings in a cookie just before the first one.
class TextArray {
  public:
    explicit TextArray(PmrLibrary& library) : lib(library) { new (storage) PAry<PStr>(); }
    ~TextArray() {
        PStr* strings = Get().data;
        if (strings == nullptr) return;
        constexpr size_t kCookie = sizeof(size_t) > alignof(PStr) ? sizeof(size_t) : alignof(PStr);
        unsigned char* block = reinterpret_cast<unsigned char*>(strings) - kCookie;
        size_t made = 0;
        std::memcpy(&made, reinterpret_cast<unsigned char*>(strings) - sizeof made, sizeof made);
        while (made > 0) lib.strDestroy(&strings[--made]);
        ::operator delete[](block);
    }
    TextArray(const TextArray&) = delete;
    TextArray& operator=(const TextArray&) = delete;

    PAry<PStr>& Get() { return *std::launder(reinterpret_cast<PAry<PStr>*>(storage)); }
    int Count() { return Get().Count(); }
    std::string String(int i) {
        const char* text = Get()[i].Text();
        return text != nullptr ? text : "";
    }

  private:
    PmrLibrary& lib;
    alignas(PAry<PStr>) unsigned char storage[sizeof(PAry<PStr>)];
};
